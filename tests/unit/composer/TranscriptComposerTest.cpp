/*
 * Checks how a transcript is built from a prefix before the caret, an utterance still being
 * recognised and a suffix after the caret. The fixtures drive a composer through its two
 * recogniser feeds, caret moves, manual edits and resets, while a recorder connected to its signal
 * keeps the published texts and cursors in order. Several tests empty that recorder after their
 * setup, so that they count only what the step under test publishes. Tables of cases cover
 * joining, committing and splitting; the last fixture turns on spoken commands and follows how
 * "scratch that" takes back dictated text but leaves typed text alone.
 */
#include "unit/text/QtPrinters.h"

#include "recording/TranscriptComposer.h"
#include "text/CustomWords.h"
#include "text/SpokenCommands.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kelto::test {
namespace {

// What the composer published, in order.
struct Publications {
    struct Publication {
        QString text;
        int cursor;
    };
    std::vector<Publication> published;

    void attach(TranscriptComposer& composer)
    {
        // The lambda keeps a plain pointer to this recorder and no context object ends the
        // connection early, so the recorder must stay at its address for as long as the composer
        // can emit.
        QObject::connect(&composer, &TranscriptComposer::published, [this](const QString& text, int cursor) {
            published.push_back({text, cursor});
        });
    }
};

class ComposerTest : public ::testing::Test {
protected:
    // Connecting in the constructor means that the recorder already listens when a test body or a
    // derived fixture takes its first step.
    ComposerTest() { seen.attach(composer); }

    // Prefix and suffix as the pill would leave them, then the utterance from the recogniser.
    void compose(const QString& prefix, const QString& utterance, const QString& suffix)
    {
        // Hands over both pieces as one text with the caret between them. This also drops any
        // utterance left from before and publishes nothing, so a publication seen after compose()
        // comes from the feed below.
        composer.syncManualEdit(prefix + suffix, prefix.size());
        // Without an utterance the feed is not called at all, and the composer stays just as the
        // manual edit left it.
        if (!utterance.isEmpty())
            composer.feedSystemRecognizerResult(utterance);
    }

    void feed(const QString& text) { composer.feedSystemRecognizerResult(text); }

    // Declared before the composer and therefore destroyed after it, which keeps the pointer held
    // by the connection valid for the composer's whole life.
    Publications seen;
    TranscriptComposer composer;
};

// --- buildFullTranscriptWithCursor ----------------------------------------------------------

struct BuildCase {
    const char* prefix;
    const char* utterance;
    const char* suffix;
    const char* text;
    // Counted in the finished text, after terms and duplicates are dealt with. It is the end of
    // the utterance, or the end of the prefix when there is no utterance.
    int cursor;
};

// GoogleTest finds this overload through the namespace of the type, so it has to stay beside the
// struct. Failures then show the case as readable text.
void PrintTo(const BuildCase& c, std::ostream* os)
{
    *os << '"' << c.prefix << "\" + \"" << c.utterance << "\" + \"" << c.suffix << '"';
}

// Each row runs as a test of its own with a fresh composer, so no text carries over between rows.
class BuildTranscript : public ComposerTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(BuildTranscript, TextAndCursor)
{
    const BuildCase& c = GetParam();
    // The table is decoded as UTF-8 because one of its rows holds an emoji.
    compose(QString::fromUtf8(c.prefix), QString::fromUtf8(c.utterance), QString::fromUtf8(c.suffix));
    const auto [text, cursor] = composer.buildFullTranscriptWithCursor();
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    EXPECT_EQ(cursor, c.cursor);
}

// A separator space is added between pieces unless the text already provides the break: "Hello"
// and "world" give 5 + 1 + 5 = 11, while "Hello\n" and "world" need no space and give 6 + 5 = 11.
// A comma or semicolon at the start of a piece attaches directly. In the row with technical terms,
// "the the API" is 11 long, the space 1 and "JavaScript" 10, so the cursor is 22.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildTranscript,
    ::testing::Values(
        BuildCase{"Hello", "world", "", "Hello world", 11}, BuildCase{"Hello", ", world", "", "Hello, world", 12},
        BuildCase{"Hello", "; then", "", "Hello; then", 11}, BuildCase{"Hello\n", "world", "", "Hello\nworld", 11},
        BuildCase{"", "", "again", "again", 0}, BuildCase{"", "world", "", "world", 5},
        // The cursor sits before the separator space ahead of the suffix.
        BuildCase{"Hello", "world", "again", "Hello world again", 11},
        BuildCase{"Hello", "world", ", again", "Hello world, again", 11},
        // A colon at the start of the suffix still gets a separator space.
        BuildCase{"Hello world", "", ": x", "Hello world : x", 11},
        BuildCase{"Hello world", "", "\nx", "Hello world\nx", 11},
        // Technical terms on the prefix and the utterance; duplicate removal on the utterance only;
        // the suffix stays as typed.
        BuildCase{"the the api", "java script java script", "the the api", "the the API JavaScript the the api", 22},
        // UTF-16 units: an emoji counts two.
        BuildCase{"\U0001F600", "ok", "", "\U0001F600 ok", 5}));

// --- commitCurrentUtteranceIntoPrefix -------------------------------------------------------

struct CommitCase {
    const char* prefix;
    const char* utterance;
    const char* committed;
};

void PrintTo(const CommitCase& c, std::ostream* os) { *os << '"' << c.prefix << "\" + \"" << c.utterance << '"'; }

class CommitUtterance : public ComposerTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommitUtterance, FoldsIntoPrefixAsItLooked)
{
    const CommitCase& c = GetParam();
    compose(QString::fromUtf8(c.prefix), QString::fromUtf8(c.utterance), QString());
    // Taken before the commit, to be compared with the text built after it.
    const QString shownBefore = composer.buildFullTranscriptWithCursor().first;
    composer.commitCurrentUtteranceIntoPrefix();
    // The prefix receives the cleaned utterance, not the raw one: "the the api" is stored as "the
    // API", with the separator space already in place.
    EXPECT_EQ(composer.insertionPrefix(), QString::fromUtf8(c.committed));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    // For these rows a commit only moves text from one piece to another, so the user sees no
    // change. The next test shows an input where the text does change.
    EXPECT_EQ(composer.buildFullTranscriptWithCursor().first, shownBefore);
}

// "Hello" gains a separator space and "Hello " does not gain a second one, so both end as "Hello
// world". With an empty utterance the prefix stays as it was, without a trailing space.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommitUtterance,
    ::testing::Values(CommitCase{"Hello", "world", "Hello world"}, CommitCase{"Hello ", "world", "Hello world"},
                      CommitCase{"", "world", "world"}, CommitCase{"Hello", ", world", "Hello, world"},
                      CommitCase{"Hello", "the the api", "Hello the API"}, CommitCase{"Hello", "", "Hello"}));

TEST_F(ComposerTest, CommitChangesTheNormalisedPrefix)
{
    // "java" + "script" becomes one technical term only once both are in the prefix.
    compose(QStringLiteral("I like java"), QStringLiteral("script"), QString());
    // Prefix and utterance are searched for terms separately, so neither "java" nor "script"
    // matches yet.
    EXPECT_EQ(composer.buildFullTranscriptWithCursor().first, QStringLiteral("I like java script"));
    composer.commitCurrentUtteranceIntoPrefix();
    EXPECT_EQ(composer.buildFullTranscriptWithCursor().first, QStringLiteral("I like JavaScript"));
}

// --- System-recogniser feed -----------------------------------------------------------------

TEST_F(ComposerTest, ShorterResultWithOtherFirstWordsStartsANewUtterance)
{
    // "please" has 6 characters against 15 and begins with another word, so the earlier result is
    // folded into the prefix. Plain replacement would lose "send the report".
    feed(QStringLiteral("send the report"));
    feed(QStringLiteral("please"));
    EXPECT_EQ(composer.insertionPrefix(), QStringLiteral("send the report"));
    EXPECT_EQ(composer.currentActiveUtterance(), QStringLiteral("please"));
    EXPECT_EQ(composer.liveTranscription(), QStringLiteral("send the report please"));
}

TEST_F(ComposerTest, ShorterResultWithTheSameFirstWordsReplacesTheUtterance)
{
    struct Step {
        const char* first;
        const char* second;
    };
    // The first words are compared without regard to case, as "Send THE" shows. In the last row
    // the words differ, but the second result is longer than the first, so it still replaces the
    // utterance.
    for (const Step& step : {Step{"send the report", "send the"}, Step{"send the report", "Send THE"},
                             Step{"send the report", "send"}, Step{"send", "please send it"}}) {
        // Clears the pieces left by the previous row; otherwise its words would be part of the
        // next comparison.
        composer.resetTextBuffer();
        feed(QString::fromUtf8(step.first));
        feed(QString::fromUtf8(step.second));
        EXPECT_TRUE(composer.insertionPrefix().isEmpty()) << step.first << " -> " << step.second;
        EXPECT_EQ(composer.currentActiveUtterance(), QString::fromUtf8(step.second));
    }
}

TEST_F(ComposerTest, PublicationSetsTheTextThenSignalsTextAndCursor)
{
    QSignalSpy changed(&composer, &TranscriptComposer::liveTranscriptionChanged);
    compose(QStringLiteral("Hello"), QString(), QStringLiteral("again"));
    seen.published.clear();
    // The comparison has to run inside the slot. After feed() returns, a field that was set too
    // late would look right as well.
    QObject::connect(&composer, &TranscriptComposer::published, [this](const QString& text, int) {
        // The observable field is up to date when the signal arrives.
        EXPECT_EQ(composer.liveTranscription(), text);
    });
    feed(QStringLiteral("world"));
    ASSERT_EQ(seen.published.size(), 1u);
    EXPECT_EQ(seen.published[0].text, QStringLiteral("Hello world again"));
    // The cursor ends after "Hello world", 5 + 1 + 5, and not after the suffix.
    EXPECT_EQ(seen.published[0].cursor, 11);
    EXPECT_EQ(changed.count(), 2); // the manual edit, then the publication
}

TEST_F(ComposerTest, EmptySystemResultsChangeNothing)
{
    feed(QStringLiteral("hello"));
    // A caret at 5 is the end of the text, so "hello" becomes the prefix and no utterance is
    // active when the empty result arrives.
    composer.setCursor(QStringLiteral("hello"), 5, 0);
    seen.published.clear();

    feed(QString());
    EXPECT_TRUE(seen.published.empty());
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    EXPECT_EQ(composer.buildFullTranscriptWithCursor().first, QStringLiteral("hello"));
}

// --- Offline feed ---------------------------------------------------------------------------

TEST_F(ComposerTest, OfflineUpdatesAreTakenAsDelivered)
{
    composer.feedOfflineUpdate(QStringLiteral(" hello"), false);
    EXPECT_EQ(composer.currentActiveUtterance(), QStringLiteral(" hello")); // not trimmed
    EXPECT_EQ(seen.published.size(), 1u);
}

TEST_F(ComposerTest, OfflineFinalSegmentIsCommittedBeforePublication)
{
    // A final segment goes through the same cleaning as any other commit, so "the the api" enters
    // the prefix as "the API".
    composer.feedOfflineUpdate(QStringLiteral("the the api works"), true);
    EXPECT_EQ(composer.insertionPrefix(), QStringLiteral("the API works"));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    composer.feedOfflineUpdate(QStringLiteral("next"), false);
    // One publication for each delivery: the commit inside the final one does not add another.
    ASSERT_EQ(seen.published.size(), 2u);
    EXPECT_EQ(seen.published[0].text, QStringLiteral("the API works"));
    EXPECT_EQ(seen.published[1].text, QStringLiteral("the API works next"));

    // An empty final delivery withdraws the provisional text and commits nothing.
    composer.feedOfflineUpdate(QString(), true);
    EXPECT_EQ(composer.insertionPrefix(), QStringLiteral("the API works"));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    // An empty final delivery still publishes, unlike the empty system result tested above.
    ASSERT_EQ(seen.published.size(), 3u);
    EXPECT_EQ(seen.published.back().text, QStringLiteral("the API works"));
}

// --- setCursor and syncManualEdit -----------------------------------------------------------

struct SplitCase {
    // Two suites share this struct. SetCursor uses location and selection as they stand, while
    // SyncManualEdit looks only at whether the selection is negative.
    const char* text;
    qsizetype location;
    qsizetype selection;
    const char* prefix;
    const char* suffix;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << '"' << c.text << "\" at " << c.location << " selecting " << c.selection;
}

class SetCursor : public ComposerTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SetCursor, SplitsAroundTheSelection)
{
    const SplitCase& c = GetParam();
    // Leaves an utterance in progress, so that the test can see the caret move drop it.
    feed(QStringLiteral("pending"));
    const QString shown = composer.liveTranscription();
    seen.published.clear();
    composer.setCursor(QString::fromUtf8(c.text), c.location, c.selection);
    EXPECT_EQ(composer.insertionPrefix(), QString::fromUtf8(c.prefix));
    EXPECT_EQ(composer.insertionSuffix(), QString::fromUtf8(c.suffix));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    // Moving the caret changes only the pieces. The shown text stays "pending", although the text
    // passed in is a different one.
    EXPECT_EQ(composer.liveTranscription(), shown);
    EXPECT_TRUE(seen.published.empty());
}

// With these limits, adding the location to the selection would overflow a qsizetype, yet the
// split must still land on one end of the text.
constexpr qsizetype kMax = std::numeric_limits<qsizetype>::max();
constexpr qsizetype kMin = std::numeric_limits<qsizetype>::min();

// Start and end are each limited to the text. Location 4 with 5 selected removes "brown" and
// resumes at 9. Location -3 with 5 selected starts at 0 but ends at -3 + 5 = 2, so the suffix is
// "e brown fox". A negative selection counts as none: 4 with -2 resumes at 4.
INSTANTIATE_TEST_SUITE_P(Cases, SetCursor,
                         ::testing::Values(SplitCase{"the brown fox", 4, 5, "the ", " fox"},
                                           SplitCase{"the brown fox", 4, 0, "the ", "brown fox"},
                                           SplitCase{"the brown fox", 99, 0, "the brown fox", ""},
                                           SplitCase{"the brown fox", 4, 99, "the ", ""},
                                           SplitCase{"the brown fox", -3, 5, "", "e brown fox"},
                                           SplitCase{"the brown fox", 4, -2, "the ", "brown fox"},
                                           SplitCase{"the brown fox", kMax, kMax, "the brown fox", ""},
                                           SplitCase{"the brown fox", kMin, kMin, "", "the brown fox"},
                                           SplitCase{"", 3, 1, "", ""}));

class SyncManualEdit : public ComposerTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SyncManualEdit, SplitsAtTheCaretAndShowsTheText)
{
    const SplitCase& c = GetParam();
    feed(QStringLiteral("pending"));
    seen.published.clear();
    // Left empty, it stands for an unknown caret; the whole text then becomes the prefix and new
    // speech goes to the end.
    std::optional<qsizetype> location;
    if (c.selection >= 0)
        location = c.location; // a negative selection stands for "no caret given"
    composer.syncManualEdit(QString::fromUtf8(c.text), location);
    EXPECT_EQ(composer.insertionPrefix(), QString::fromUtf8(c.prefix));
    EXPECT_EQ(composer.insertionSuffix(), QString::fromUtf8(c.suffix));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    // Unlike setCursor(), a manual edit also replaces the shown text. It does so without the
    // published signal; only the change signal of that field reports it.
    EXPECT_EQ(composer.liveTranscription(), QString::fromUtf8(c.text));
    EXPECT_TRUE(seen.published.empty());
}

// Position 7 falls right after "edited ", and positions outside the text move to the nearer end:
// -5 to 0 and 500 to 11.
INSTANTIATE_TEST_SUITE_P(Cases, SyncManualEdit,
                         ::testing::Values(SplitCase{"edited text", 0, -1, "edited text", ""},
                                           SplitCase{"edited text", 7, 0, "edited ", "text"},
                                           SplitCase{"edited text", -5, 0, "", "edited text"},
                                           SplitCase{"edited text", 500, 0, "edited text", ""},
                                           SplitCase{"", 0, -1, "", ""}));

TEST_F(ComposerTest, NewSpeechAfterACursorMoveLandsAtTheCaret)
{
    feed(QStringLiteral("hello world"));
    composer.setCursor(QStringLiteral("hello world"), 5, 0);
    EXPECT_EQ(composer.insertionPrefix(), QStringLiteral("hello"));
    EXPECT_EQ(composer.insertionSuffix(), QStringLiteral(" world"));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());

    feed(QStringLiteral("big"));
    // The suffix already begins with a space, so none is added before it. The cursor is 5 for
    // "hello", 1 for the separator and 3 for "big", which makes 9.
    EXPECT_EQ(seen.published.back().text, QStringLiteral("hello big world"));
    EXPECT_EQ(seen.published.back().cursor, 9);
}

// --- Reset and final text -------------------------------------------------------------------

TEST_F(ComposerTest, ResetEmptiesEverythingAndPublishesEmptyText)
{
    compose(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    seen.published.clear();
    // All three pieces are filled beforehand, yet the reset gives a single publication and not one
    // for each piece.
    composer.resetTextBuffer();
    EXPECT_TRUE(composer.insertionPrefix().isEmpty());
    EXPECT_TRUE(composer.insertionSuffix().isEmpty());
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    EXPECT_TRUE(composer.liveTranscription().isEmpty());
    ASSERT_EQ(seen.published.size(), 1u);
    EXPECT_EQ(seen.published[0].text, QString());
    EXPECT_EQ(seen.published[0].cursor, 0);
}

TEST_F(ComposerTest, ClearWithoutPublishingPublishesNothing)
{
    compose(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    seen.published.clear();
    // Empties the pieces and the shown text just as a reset does, but listeners of the published
    // signal hear nothing of it.
    composer.clearWithoutPublishing();
    EXPECT_TRUE(composer.liveTranscription().isEmpty());
    EXPECT_TRUE(composer.buildFullTranscriptWithCursor().first.isEmpty());
    EXPECT_TRUE(seen.published.empty());
}

TEST_F(ComposerTest, FinalTextCleansTheWholeTranscript)
{
    // Duplicate removal runs across prefix, utterance and suffix.
    compose(QStringLiteral("I want to go"), QStringLiteral("the the api"), QStringLiteral(" I want to go\n"));
    // The two phrases are kept because "the API" stands between them; only the doubled "the" goes.
    // The line break at the end is trimmed.
    EXPECT_EQ(composer.finalText(), QStringLiteral("I want to go the API I want to go"));
    // Now the two phrases meet directly, one from the prefix and one from the suffix, and only one
    // is left. Cleaning each piece by itself would miss this.
    compose(QStringLiteral("  I want to go "), QString(), QStringLiteral("I want to go  "));
    EXPECT_EQ(composer.finalText(), QStringLiteral("I want to go"));
}

TEST_F(ComposerTest, FinalTextFallsBackToTheShownText)
{
    // Selecting everything leaves both pieces empty while the pill still shows the text.
    const QString shown = QStringLiteral("hello hello hello world");
    composer.syncManualEdit(shown);
    // The selection runs from 0 to the end, so nothing is left before or after it, while the shown
    // text is not touched.
    composer.setCursor(shown, 0, shown.size());
    // The fallback text is cleaned too: three times "hello" becomes one.
    EXPECT_EQ(composer.finalText(), QStringLiteral("hello world"));

    // A reset also empties the shown text, so there is nothing left to fall back on.
    composer.resetTextBuffer();
    EXPECT_EQ(composer.finalText(), QString());
}

// --- spoken commands and "scratch that" ------------------------------------------------------

class SpokenComposerTest : public ComposerTest {
protected:
    SpokenComposerTest() { composer.setSpokenCommands(&SpokenCommandTable::forLocale(QStringLiteral("en-US"))); }

    // One utterance of the offline recogniser, committed at its pause.
    void say(const QString& text) { composer.feedOfflineUpdate(text, true); }
    // Builds the text from the pieces as they are now, so it does not depend on what was last
    // published.
    QString shown() const { return composer.buildFullTranscriptWithCursor().first; }
};

TEST_F(SpokenComposerTest, CommandsShowInTheLiveTranscript)
{
    composer.feedOfflineUpdate(QStringLiteral("Hello, comma, world. New line."), false);
    // The punctuation that the recogniser put around the command words goes with them: the commas
    // around "comma" leave one comma, and the full stop after "New line" disappears.
    EXPECT_EQ(composer.liveTranscription(), QStringLiteral("Hello, world.\n"));
    // "Hello, world." has 13 characters, and the line break makes 14.
    EXPECT_EQ(seen.published.back().cursor, 14);
    composer.commitCurrentUtteranceIntoPrefix();
    composer.feedOfflineUpdate(QStringLiteral("Next"), false);
    EXPECT_EQ(composer.liveTranscription(), QStringLiteral("Hello, world.\nNext"));
}

TEST_F(SpokenComposerTest, MarksAttachAcrossUtterances)
{
    // A mark at the start of an utterance attaches to the text before it, one at the end to the
    // text after it.
    say(QStringLiteral("see open paren"));
    say(QStringLiteral("below close paren"));
    say(QStringLiteral("well hyphen"));
    say(QStringLiteral("known"));
    // The opening bracket takes no space after it and the closing one none before it, but "well"
    // is still set apart from the bracket. The hyphen closes up on both sides, even though its
    // neighbours come from two utterances.
    EXPECT_EQ(shown(), QStringLiteral("see (below) well-known"));
}

TEST_F(SpokenComposerTest, DuplicateRemovalKeepsSpokenLineBreaks)
{
    say(QStringLiteral("first line of the letter new line second line of it new line"));
    EXPECT_EQ(shown(), QStringLiteral("first line of the letter\nsecond line of it\n"));
    // Line breaks said at the ends are part of the final text.
    EXPECT_EQ(composer.finalText(), QStringLiteral("first line of the letter\nsecond line of it\n"));
}

TEST_F(SpokenComposerTest, CustomWordsAreNotTakenAsCommands)
{
    composer.setSpokenCommands(&SpokenCommandTable::forLocale(QStringLiteral("en-US")),
                               std::make_shared<CustomWordReplacer>(QList<CustomWord>{
                                   {QStringLiteral("full stop cafe"), QStringLiteral("Full Stop Café")}}));
    say(QStringLiteral("meet at the full stop cafe full stop"));
    // The first "full stop" belongs to the custom phrase and stays as words, the second becomes
    // the mark. The phrase keeps its spoken spelling here, so the composer uses the replacer to
    // recognise it and not to rewrite it.
    EXPECT_EQ(shown(), QStringLiteral("meet at the full stop cafe."));
}

TEST_F(SpokenComposerTest, ScratchThatRemovesTheLastUtterances)
{
    say(QStringLiteral("first part"));
    say(QStringLiteral("second part"));
    // While it is the utterance in progress, the removal is only shown.
    composer.feedOfflineUpdate(QStringLiteral(" Scratch that."), false);
    // The command is recognised despite the leading space, the capital letter and the full stop.
    EXPECT_EQ(composer.liveTranscription(), QStringLiteral("first part"));
    EXPECT_EQ(composer.insertionPrefix(), QStringLiteral("first part second part"));
    composer.commitCurrentUtteranceIntoPrefix();
    // Only the commit takes the second utterance out of the prefix. Until then a revised result
    // could still bring it back.
    EXPECT_EQ(composer.insertionPrefix(), QStringLiteral("first part"));
    say(QStringLiteral("third"));
    // Each command removes one utterance, the latest first: "third", then "first part".
    say(QStringLiteral("scratch that scratch that"));
    EXPECT_EQ(shown(), QString());
    // Nothing left to remove: nothing happens.
    say(QStringLiteral("scratch that"));
    say(QStringLiteral("again"));
    EXPECT_EQ(shown(), QStringLiteral("again"));
}

TEST_F(SpokenComposerTest, ScratchThatInTheSameUtteranceDropsWhatCameBefore)
{
    say(QStringLiteral("kept"));
    say(QStringLiteral("not this scratch that but this"));
    // The command takes only "not this", the words before it in its own utterance. The earlier
    // utterance "kept" is not reached.
    EXPECT_EQ(shown(), QStringLiteral("kept but this"));
}

TEST_F(SpokenComposerTest, ScratchThatNeverRemovesTypedText)
{
    say(QStringLiteral("first part"));
    // The user types after it, then dictates more.
    composer.syncManualEdit(QStringLiteral("first part typed"));
    say(QStringLiteral("second part"));
    // The edit left "first part" unchanged, so that stretch still counts as dictated, while
    // "typed" belongs to the user.
    EXPECT_EQ(shown(), QStringLiteral("first part typed second part"));
    say(QStringLiteral("scratch that"));
    EXPECT_EQ(shown(), QStringLiteral("first part typed"));
    say(QStringLiteral("scratch that"));
    // The command reaches past the typed word to the older dictated text and also takes the space
    // that followed it.
    EXPECT_EQ(shown(), QStringLiteral("typed"));
    say(QStringLiteral("scratch that"));
    EXPECT_EQ(shown(), QStringLiteral("typed"));
}

TEST_F(SpokenComposerTest, AnEditedUtteranceIsTheUsers)
{
    say(QStringLiteral("one"));
    say(QStringLiteral("two three"));
    // "two three" edited to "two four": it is the user's text now; "one" is still dictated.
    composer.syncManualEdit(QStringLiteral("one two four"));
    say(QStringLiteral("scratch that"));
    // One changed word is enough to make the whole utterance "two three" the user's, so "two"
    // stays as well and the command falls on "one".
    EXPECT_EQ(shown(), QStringLiteral("two four"));
}

TEST_F(SpokenComposerTest, ScratchThatFollowsTheCaret)
{
    say(QStringLiteral("end"));
    // The caret moves to the start; the next utterance lands there and is the last one.
    composer.setCursor(QStringLiteral("end"), 0, 0);
    say(QStringLiteral("start"));
    EXPECT_EQ(shown(), QStringLiteral("start end"));
    say(QStringLiteral("scratch that"));
    // The order of speaking decides, not the place in the text: "start" was said last and goes
    // first.
    EXPECT_EQ(shown(), QStringLiteral("end"));
    say(QStringLiteral("scratch that"));
    // "end" now lies after the caret, in the suffix, and can still be taken back.
    EXPECT_EQ(shown(), QString());
}

TEST_F(SpokenComposerTest, SwitchedOffCommandsAreWords)
{
    // A null table turns the commands off, so "comma" and "new line" stay in the text as ordinary
    // words.
    composer.setSpokenCommands(nullptr);
    say(QStringLiteral("hello comma world new line"));
    EXPECT_EQ(shown(), QStringLiteral("hello comma world new line"));
}

} // namespace
} // namespace kelto::test
