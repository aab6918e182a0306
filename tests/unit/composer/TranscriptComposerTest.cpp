#include "unit/text/QtPrinters.h"

#include "VirtualScheduler.h"
#include "recording/TranscriptComposer.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kelto::test {
namespace {

// Stands in for the recorder: its session ID, recording flags and recognition requests.
struct FakeRecorder {
    QUuid activeSessionID = QUuid::createUuid();
    bool isRecording = false;
    bool isFlushingFinalResult = false;
    bool hasProducedRecognitionText = false;
    int endedRequests = 0;
    int startedRequests = 0;

    struct Publication {
        QString text;
        int cursor;
    };
    std::vector<Publication> published;
    std::vector<QString> plainPublished;

    void attach(TranscriptComposer& composer)
    {
        composer.hooks.activeSessionID = [this] { return activeSessionID; };
        composer.hooks.renewActiveSessionID = [this] { activeSessionID = QUuid::createUuid(); };
        composer.hooks.isRecording = [this] { return isRecording; };
        composer.hooks.isFlushingFinalResult = [this] { return isFlushingFinalResult; };
        composer.hooks.markRecognitionTextProduced = [this] { hasProducedRecognitionText = true; };
        composer.hooks.endRecognitionRequest = [this] { ++endedRequests; };
        composer.hooks.startSpeechRecognitionRequest = [this] { ++startedRequests; };
        composer.onLiveTranscriptWithCursorUpdated = [this](const QString& text, int cursor) {
            published.push_back({text, cursor});
        };
        composer.onLiveTranscriptUpdated = [this](const QString& text) { plainPublished.push_back(text); };
    }
};

class ComposerTest : public ::testing::Test {
protected:
    ComposerTest() : composer(scheduler) { recorder.attach(composer); }

    // Prefix and suffix as the pill would leave them, then the utterance from the recogniser.
    void compose(const QString& prefix, const QString& utterance, const QString& suffix)
    {
        composer.syncManualEdit(prefix + suffix, prefix.size());
        if (!utterance.isEmpty())
            composer.feedSystemRecognizerResult(utterance, recorder.activeSessionID);
    }

    void feed(const QString& text) { composer.feedSystemRecognizerResult(text, recorder.activeSessionID); }

    VirtualScheduler scheduler;
    FakeRecorder recorder;
    TranscriptComposer composer;
};

// --- buildFullTranscriptWithCursor ----------------------------------------------------------

struct BuildCase {
    const char* prefix;
    const char* utterance;
    const char* suffix;
    const char* text;
    int cursor;
};

void PrintTo(const BuildCase& c, std::ostream* os)
{
    *os << '"' << c.prefix << "\" + \"" << c.utterance << "\" + \"" << c.suffix << '"';
}

class BuildTranscript : public ComposerTest, public ::testing::WithParamInterface<BuildCase> {};

TEST_P(BuildTranscript, TextAndCursor)
{
    const BuildCase& c = GetParam();
    compose(QString::fromUtf8(c.prefix), QString::fromUtf8(c.utterance), QString::fromUtf8(c.suffix));
    const auto [text, cursor] = composer.buildFullTranscriptWithCursor();
    EXPECT_EQ(text, QString::fromUtf8(c.text));
    EXPECT_EQ(cursor, c.cursor);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildTranscript, ::testing::Values(
    BuildCase{"Hello", "world", "", "Hello world", 11},
    BuildCase{"Hello", ", world", "", "Hello, world", 12},
    BuildCase{"Hello", "; then", "", "Hello; then", 11},
    BuildCase{"Hello\n", "world", "", "Hello\nworld", 11},
    BuildCase{"", "", "again", "again", 0},
    BuildCase{"", "world", "", "world", 5},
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

void PrintTo(const CommitCase& c, std::ostream* os)
{
    *os << '"' << c.prefix << "\" + \"" << c.utterance << '"';
}

class CommitUtterance : public ComposerTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(CommitUtterance, FoldsIntoPrefixAsItLooked)
{
    const CommitCase& c = GetParam();
    compose(QString::fromUtf8(c.prefix), QString::fromUtf8(c.utterance), QString());
    const QString shownBefore = composer.buildFullTranscriptWithCursor().first;
    composer.commitCurrentUtteranceIntoPrefix();
    EXPECT_EQ(composer.insertionPrefix(), QString::fromUtf8(c.committed));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    EXPECT_EQ(composer.buildFullTranscriptWithCursor().first, shownBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitUtterance, ::testing::Values(
    CommitCase{"Hello", "world", "Hello world"},
    CommitCase{"Hello ", "world", "Hello world"},
    CommitCase{"", "world", "world"},
    CommitCase{"Hello", ", world", "Hello, world"},
    CommitCase{"Hello", "the the api", "Hello the API"},
    CommitCase{"Hello", "", "Hello"}));

TEST_F(ComposerTest, CommitChangesTheNormalisedPrefix)
{
    // "java" + "script" becomes one technical term only once both are in the prefix.
    compose(QStringLiteral("I like java"), QStringLiteral("script"), QString());
    EXPECT_EQ(composer.buildFullTranscriptWithCursor().first, QStringLiteral("I like java script"));
    composer.commitCurrentUtteranceIntoPrefix();
    EXPECT_EQ(composer.buildFullTranscriptWithCursor().first, QStringLiteral("I like JavaScript"));
}

// --- System-recogniser feed -----------------------------------------------------------------

TEST_F(ComposerTest, ShorterResultWithOtherFirstWordsStartsANewUtterance)
{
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
    for (const Step& step : {Step{"send the report", "send the"}, Step{"send the report", "Send THE"},
                             Step{"send the report", "send"}, Step{"send", "please send it"}}) {
        composer.resetTextBuffer();
        feed(QString::fromUtf8(step.first));
        feed(QString::fromUtf8(step.second));
        EXPECT_TRUE(composer.insertionPrefix().isEmpty()) << step.first << " -> " << step.second;
        EXPECT_EQ(composer.currentActiveUtterance(), QString::fromUtf8(step.second));
    }
}

TEST_F(ComposerTest, PublicationSetsTheTextThenCallsBothCallbacks)
{
    QSignalSpy changed(&composer, &TranscriptComposer::liveTranscriptionChanged);
    compose(QStringLiteral("Hello"), QString(), QStringLiteral("again"));
    recorder.published.clear();
    composer.onLiveTranscriptUpdated = [this](const QString& text) {
        // The first callback has already run and the observable field is up to date.
        EXPECT_EQ(recorder.published.size(), 1u);
        EXPECT_EQ(composer.liveTranscription(), text);
        recorder.plainPublished.push_back(text);
    };
    feed(QStringLiteral("world"));
    ASSERT_EQ(recorder.published.size(), 1u);
    EXPECT_EQ(recorder.published[0].text, QStringLiteral("Hello world again"));
    EXPECT_EQ(recorder.published[0].cursor, 11);
    EXPECT_EQ(recorder.plainPublished.back(), QStringLiteral("Hello world again"));
    EXPECT_EQ(changed.count(), 2); // the manual edit, then the publication
}

TEST_F(ComposerTest, EmptyOrStaleSystemResultsChangeNothing)
{
    const QUuid oldSession = recorder.activeSessionID;
    feed(QStringLiteral("hello"));
    composer.setCursor(QStringLiteral("hello"), 5, 0);
    recorder.published.clear();

    composer.feedSystemRecognizerResult(QStringLiteral("hello there"), oldSession);
    feed(QString());
    EXPECT_TRUE(recorder.published.empty());
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    EXPECT_EQ(composer.buildFullTranscriptWithCursor().first, QStringLiteral("hello"));
}

// --- Offline feed ---------------------------------------------------------------------------

TEST_F(ComposerTest, OfflineUpdatesOnlyWhileRecordingOrFlushing)
{
    composer.feedOfflineUpdate(QStringLiteral("ignored"), false, recorder.activeSessionID);
    EXPECT_TRUE(recorder.published.empty());

    recorder.isFlushingFinalResult = true;
    composer.feedOfflineUpdate(QStringLiteral(" hello"), false, recorder.activeSessionID);
    EXPECT_EQ(composer.currentActiveUtterance(), QStringLiteral(" hello")); // not trimmed
    EXPECT_TRUE(recorder.hasProducedRecognitionText);
    ASSERT_EQ(recorder.published.size(), 1u);
}

TEST_F(ComposerTest, OfflineFinalSegmentIsCommittedBeforePublication)
{
    recorder.isRecording = true;
    composer.feedOfflineUpdate(QStringLiteral("the the api works"), true, recorder.activeSessionID);
    EXPECT_EQ(composer.insertionPrefix(), QStringLiteral("the API works"));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    composer.feedOfflineUpdate(QStringLiteral("next"), false, recorder.activeSessionID);
    ASSERT_EQ(recorder.published.size(), 2u);
    EXPECT_EQ(recorder.published[0].text, QStringLiteral("the API works"));
    EXPECT_EQ(recorder.published[1].text, QStringLiteral("the API works next"));

    // An empty final delivery withdraws the provisional text and commits nothing.
    recorder.hasProducedRecognitionText = false;
    composer.feedOfflineUpdate(QString(), true, recorder.activeSessionID);
    EXPECT_FALSE(recorder.hasProducedRecognitionText);
    EXPECT_EQ(composer.insertionPrefix(), QStringLiteral("the API works"));
    EXPECT_EQ(recorder.published.back().text, QStringLiteral("the API works"));

    // A stale session is dropped.
    composer.feedOfflineUpdate(QStringLiteral("late"), true, QUuid::createUuid());
    EXPECT_EQ(recorder.published.size(), 3u);
}

// --- setCursor and syncManualEdit -----------------------------------------------------------

struct SplitCase {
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
    feed(QStringLiteral("pending"));
    const QString shown = composer.liveTranscription();
    const QUuid before = recorder.activeSessionID;
    recorder.published.clear();
    composer.setCursor(QString::fromUtf8(c.text), c.location, c.selection);
    EXPECT_EQ(composer.insertionPrefix(), QString::fromUtf8(c.prefix));
    EXPECT_EQ(composer.insertionSuffix(), QString::fromUtf8(c.suffix));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    EXPECT_NE(recorder.activeSessionID, before);
    EXPECT_EQ(composer.liveTranscription(), shown);
    EXPECT_TRUE(recorder.published.empty());
}

constexpr qsizetype kMax = std::numeric_limits<qsizetype>::max();
constexpr qsizetype kMin = std::numeric_limits<qsizetype>::min();

INSTANTIATE_TEST_SUITE_P(Cases, SetCursor, ::testing::Values(
    SplitCase{"the brown fox", 4, 5, "the ", " fox"},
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
    recorder.published.clear();
    std::optional<qsizetype> location;
    if (c.selection >= 0)
        location = c.location; // a negative selection stands for "no caret given"
    composer.syncManualEdit(QString::fromUtf8(c.text), location);
    EXPECT_EQ(composer.insertionPrefix(), QString::fromUtf8(c.prefix));
    EXPECT_EQ(composer.insertionSuffix(), QString::fromUtf8(c.suffix));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    EXPECT_EQ(composer.liveTranscription(), QString::fromUtf8(c.text));
    EXPECT_TRUE(recorder.published.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, SyncManualEdit, ::testing::Values(
    SplitCase{"edited text", 0, -1, "edited text", ""},
    SplitCase{"edited text", 7, 0, "edited ", "text"},
    SplitCase{"edited text", -5, 0, "", "edited text"},
    SplitCase{"edited text", 500, 0, "edited text", ""},
    SplitCase{"", 0, -1, "", ""}));

TEST_F(ComposerTest, LateResultAfterACursorMoveIsIgnored)
{
    const QUuid oldSession = recorder.activeSessionID;
    feed(QStringLiteral("hello world"));
    composer.setCursor(QStringLiteral("hello world"), 5, 0);
    composer.feedSystemRecognizerResult(QStringLiteral("hello world again"), oldSession);
    composer.feedOfflineUpdate(QStringLiteral("hello world again"), true, oldSession);
    EXPECT_EQ(composer.insertionPrefix(), QStringLiteral("hello"));
    EXPECT_EQ(composer.insertionSuffix(), QStringLiteral(" world"));
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());

    // New speech lands at the caret.
    feed(QStringLiteral("big"));
    EXPECT_EQ(recorder.published.back().text, QStringLiteral("hello big world"));
    EXPECT_EQ(recorder.published.back().cursor, 9);
}

// --- Debounced restart ----------------------------------------------------------------------

TEST_F(ComposerTest, CursorMovesWithin200msRestartRecognitionOnce)
{
    recorder.isRecording = true;
    const QString text = QStringLiteral("one two three");
    for (int i = 0; i < 5; ++i) {
        composer.setCursor(text, i, 0);
        scheduler.advance(0.04);
    }
    EXPECT_EQ(recorder.endedRequests, 5);
    EXPECT_EQ(recorder.startedRequests, 0);
    scheduler.advance(0.159);
    EXPECT_EQ(recorder.startedRequests, 0);
    scheduler.advance(0.002);
    EXPECT_EQ(recorder.startedRequests, 1);
    scheduler.advance(5);
    EXPECT_EQ(recorder.startedRequests, 1);
}

TEST_F(ComposerTest, EditsRestartOnlyWhileRecording)
{
    composer.syncManualEdit(QStringLiteral("typed"));
    scheduler.advance(1);
    EXPECT_EQ(recorder.endedRequests, 0);
    EXPECT_EQ(recorder.startedRequests, 0);

    // Recording stops during the delay: the restart gives up.
    recorder.isRecording = true;
    composer.syncManualEdit(QStringLiteral("typed more"), 5);
    recorder.isRecording = false;
    scheduler.advance(1);
    EXPECT_EQ(recorder.endedRequests, 1);
    EXPECT_EQ(recorder.startedRequests, 0);
}

TEST_F(ComposerTest, RecorderCanReplaceThePendingRestart)
{
    recorder.isRecording = true;
    composer.setCursor(QStringLiteral("abc"), 1, 0);
    int recorderRestarts = 0;
    // The recorder's own restart shares the handle: replacing it drops the edit restart.
    composer.restartRecognitionDebounceTask().cancel();
    composer.restartRecognitionDebounceTask() = scheduler.postAfter(0.12, [&] { ++recorderRestarts; });
    scheduler.advance(1);
    EXPECT_EQ(recorderRestarts, 1);
    EXPECT_EQ(recorder.startedRequests, 0);
}

TEST(ComposerLifetime, PendingRestartDiesWithTheComposer)
{
    VirtualScheduler scheduler;
    int started = 0;
    {
        TranscriptComposer composer(scheduler);
        composer.hooks.isRecording = [] { return true; };
        composer.hooks.startSpeechRecognitionRequest = [&] { ++started; };
        composer.setCursor(QStringLiteral("abc"), 1, 0);
    }
    scheduler.advance(1);
    EXPECT_EQ(started, 0);
}

// --- Reset and final text -------------------------------------------------------------------

TEST_F(ComposerTest, ResetEmptiesEverythingAndPublishesEmptyText)
{
    compose(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    const QUuid before = recorder.activeSessionID;
    recorder.published.clear();
    recorder.plainPublished.clear();
    composer.resetTextBuffer();
    EXPECT_TRUE(composer.insertionPrefix().isEmpty());
    EXPECT_TRUE(composer.insertionSuffix().isEmpty());
    EXPECT_TRUE(composer.currentActiveUtterance().isEmpty());
    EXPECT_TRUE(composer.liveTranscription().isEmpty());
    EXPECT_NE(recorder.activeSessionID, before);
    ASSERT_EQ(recorder.published.size(), 1u);
    EXPECT_EQ(recorder.published[0].text, QString());
    EXPECT_EQ(recorder.published[0].cursor, 0);
    EXPECT_EQ(recorder.plainPublished, std::vector<QString>{QString()});
}

TEST_F(ComposerTest, ClearWithoutPublishingCallsNoCallback)
{
    compose(QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"));
    recorder.published.clear();
    composer.clearWithoutPublishing();
    EXPECT_TRUE(composer.liveTranscription().isEmpty());
    EXPECT_TRUE(composer.buildFullTranscriptWithCursor().first.isEmpty());
    EXPECT_TRUE(recorder.published.empty());
}

TEST_F(ComposerTest, FinalTextCleansTheWholeTranscript)
{
    // Duplicate removal runs across prefix, utterance and suffix.
    compose(QStringLiteral("I want to go"), QStringLiteral("the the api"), QStringLiteral(" I want to go\n"));
    EXPECT_EQ(composer.finalText(), QStringLiteral("I want to go the API I want to go"));
    compose(QStringLiteral("  I want to go "), QString(), QStringLiteral("I want to go  "));
    EXPECT_EQ(composer.finalText(), QStringLiteral("I want to go"));
}

TEST_F(ComposerTest, FinalTextFallsBackToTheShownText)
{
    // Selecting everything leaves both pieces empty while the pill still shows the text.
    const QString shown = QStringLiteral("hello hello hello world");
    composer.syncManualEdit(shown);
    composer.setCursor(shown, 0, shown.size());
    EXPECT_EQ(composer.finalText(), QStringLiteral("hello world"));

    composer.resetTextBuffer();
    EXPECT_EQ(composer.finalText(), QString());
}

} // namespace
} // namespace kelto::test
