/*
 * Follows dictated text through a TextInjector on a virtual clock: recorded in the history,
 * written to the clipboard, target activated, keystroke sent after 0.18 s, previous clipboard put
 * back 0.45 s after the keystroke is answered. The fixture joins one injector to fakes that count
 * calls or hold back answers, and the tests advance the clock to either side of each deadline. The
 * other tests break one stage, such as permission, target, answer or the injector's own lifetime,
 * and check what remains on the clipboard and in the history.
 */
#include "FakeInput.h"
#include "FakePasteboard.h"
#include "FakeShell.h"
#include "FakeWorkspace.h"
#include "VirtualScheduler.h"

#include "delivery/TextInjector.h"
#include "history/DictationHistoryManager.h"
#include "platform/FocusedWindowWorkspace.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <gtest/gtest.h>

namespace kelto::test {
namespace {

class TextInjectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs while the keystroke is being sent, so it notes what the target would paste at that
        // moment. The later restore would hide a wrong value from a check made afterwards.
        keystroke.onPaste = [this] { clipboardAtPaste << pasteboard.string().value_or("<none>"); };
        recordInHistory(injector);
    }

    // As the application wires it.
    void recordInHistory(TextInjector& anInjector)
    {
        QObject::connect(&anInjector, &TextInjector::delivering, &history, &DictationHistoryManager::addEntry);
    }

    QStringList historyTexts() const
    {
        // Keeps the order of history.items(), which is newest first, so expectations over several
        // dictations list the last one first.
        QStringList t;
        for (const auto& item : history.items())
            t << item.text;
        return t;
    }

    // Declaration order matters: the history and the injector are built from the members above
    // them. Destruction runs in reverse, so the injector goes before the clock, the workspace and
    // the pasteboard it works with.
    VirtualScheduler clock;
    PreferencesStore prefs;
    DictationHistoryManager history{prefs, clock};
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakePasteKeystroke keystroke;
    FakeAccessibilityTrust trust;
    TextInjector injector{clock, workspace, &pasteboard, keystroke, trust};
    std::shared_ptr<FakeApplication> editor = FakeWorkspace::makeApp(100, "org.example.Editor");
    QStringList clipboardAtPaste;
};

TEST_F(TextInjectorTest, PastesThenRestoresEveryItemAndTypeInOrder)
{
    // Two items, each with two types, one of them binary, so that a restore which kept just the
    // text, just the first item or another order would fail the final comparison.
    const QList<PasteboardItem> before = {
        {{"image/png", QByteArray("\x89PNG\r\n", 6)}, {kPlainTextPasteboardType, "caption"}},
        {{"text/html", "<b>second</b>"}, {"text/uri-list", "file:///tmp/a"}},
    };
    pasteboard.contents = before;

    injector.injectText(" \n hello there \t\n", editor);

    EXPECT_EQ(historyTexts(), QStringList{"hello there"}) << "recorded before the paste";
    EXPECT_EQ(pasteboard.string(), QStringLiteral("hello there"));
    EXPECT_EQ(pasteboard.contents.size(), 1);
    EXPECT_EQ(pasteboard.contents.first().keys(), QStringList{kPlainTextPasteboardType});
    EXPECT_EQ(workspace.activations, QStringList{"org.example.Editor"});

    // The paste is due at 0.180 s. One millisecond earlier nothing has been sent, and the next
    // millisecond sends it.
    clock.advance(0.179);
    EXPECT_EQ(keystroke.count, 0);
    clock.advance(0.001);
    EXPECT_EQ(clipboardAtPaste, QStringList{"hello there"});

    // The clock now stands at 0.628 s, short of the restore due at 0.18 + 0.45 = 0.63 s. The
    // following step reaches 0.638 s and passes it.
    clock.advance(0.448);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("hello there"));
    clock.advance(0.01);
    EXPECT_EQ(pasteboard.contents, before);
    EXPECT_EQ(clock.pendingDelayedCount(), 0);
}

TEST_F(TextInjectorTest, ACopyMadeBeforeTheRestoreWins)
{
    pasteboard.contents = {{{kPlainTextPasteboardType, "old"}}};
    injector.injectText("dictated", editor);
    // 0.5 s lies between the paste at 0.18 s and the restore at 0.63 s, so the user's copy lands
    // while the restore is still pending and has to cancel its effect.
    clock.advance(0.5);
    pasteboard.copyByUser("copied meanwhile");
    clock.advance(1.0);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("copied meanwhile"));

    // Also when the other copy holds no text at all.
    injector.injectText("dictated again", editor);
    clock.advance(0.3);
    pasteboard.contents = {{{"image/png", "png"}}};
    clock.advance(1.0);
    EXPECT_EQ(pasteboard.contents, (QList<PasteboardItem>{{{"image/png", "png"}}}));
}

TEST_F(TextInjectorTest, NothingToRestoreKeepsTheDictatedText)
{
    for (bool reportsNoItems : {false, true}) {
        // Emptied on each pass, because the text left by the first pass would otherwise be
        // something to restore in the second.
        pasteboard.contents.clear();
        pasteboard.reportsNoItems = reportsNoItems;
        injector.injectText(reportsNoItems ? "second" : "first", editor);
        clock.advance(1.0);
        pasteboard.reportsNoItems = false;
        EXPECT_EQ(pasteboard.string(), reportsNoItems ? QStringLiteral("second") : QStringLiteral("first"));
        EXPECT_EQ(pasteboard.contents.size(), 1);
    }
}

TEST_F(TextInjectorTest, BlankTextDoesNothing)
{
    pasteboard.contents = {{{kPlainTextPasteboardType, "keep"}}};
    injector.injectText(" \n\t ", editor);
    clock.advance(1.0);
    EXPECT_TRUE(history.items().isEmpty());
    // The direct assignment to contents above is not counted as a write, so zero means that the
    // injector left the clipboard alone.
    EXPECT_EQ(pasteboard.writes, 0);
    EXPECT_EQ(keystroke.count, 0);
    EXPECT_TRUE(workspace.activations.isEmpty());
}

TEST_F(TextInjectorTest, ActivatesOnlyAnotherApplication)
{
    struct Case {
        std::optional<QString> bundleId;
        bool activated;
    } cases[] = {
        {FakeWorkspace::kOwnBundleId, false},
        {QStringLiteral("org.example.Editor"), true},
        {std::nullopt, true}, // a window without WM_CLASS is not this application
    };
    for (const auto& c : cases) {
        // Cleared for each case and checked before the clock moves, so activation has to happen
        // inside injectText and not together with the delayed keystroke.
        workspace.activations.clear();
        injector.injectText("text " + c.bundleId.value_or("none"), std::make_shared<FakeApplication>(7, c.bundleId));
        EXPECT_EQ(!workspace.activations.isEmpty(), c.activated) << c.bundleId.value_or("none").toStdString();
    }
    clock.advance(1.0);
    // The three injections start at the same virtual time and none cancels another, so three
    // keystrokes fall due at 0.18 s.
    EXPECT_EQ(keystroke.count, 3) << "the keystroke is sent in every case";
}

// Whatever stops the keystroke, the words stay on the clipboard (the previous contents are not
// put back over them), stay in the history, and the failure names the target.
TEST_F(TextInjectorTest, AKeystrokeThatCannotBeSentLeavesTheTextOnTheClipboardAndSaysSo)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int keystrokes;
        const char* reason;
    } cases[] = {
        {"the method fails", [this] { keystroke.failure = "no paste method"; }, 1, "no paste method"},
        {"the method's answer comes later, a refusal",
         [this] {
             keystroke.failure = "the portal refused a key";
             keystroke.answerLater = true;
         },
         1, "the portal refused a key"},
        {"no permission to type", [this] { trust.trusted = false; }, 0, "may not type"},
        {"the target's window closed", [this] { editor->terminate(); }, 0, "closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the counter, the failure and the late-answer flag left by the case before. It
        // also drops the onPaste callback from SetUp, so clipboardAtPaste stays unused here.
        keystroke = {};
        trust.trusted = true;
        editor = FakeWorkspace::makeApp(100, "org.example.Editor");
        editor->name = QStringLiteral("Text Editor");
        history.clearAll();
        QList<std::pair<RunningApplicationRef, QString>> failures;
        const auto connection = QObject::connect(&injector, &TextInjector::pasteFailed,
                                                 [&](const RunningApplicationRef& app, const QString& reason) {
                                                     failures.append({app, reason});
                                                 });
        pasteboard.contents = {{{kPlainTextPasteboardType, "previous"}}};

        injector.injectText("words", editor);
        // Arranged after injectText on purpose: the trouble begins during the 0.18 s wait, so
        // permission and the target's window must be examined when the paste is due, not when the
        // injection starts.
        c.arrange();
        clock.advance(0.18);
        // Called in every case. Where the failure was already known or no keystroke was sent, it
        // must not produce a second report, as the single entry expected below shows.
        keystroke.answer();
        clock.advance(1.0);
        QObject::disconnect(connection);

        EXPECT_EQ(keystroke.count, c.keystrokes);
        EXPECT_EQ(pasteboard.string(), QStringLiteral("words")) << "not restored over the words";
        EXPECT_EQ(historyTexts(), QStringList{"words"});
        // Stops the test here when the count is wrong, since the next lines index the first entry.
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures[0].first, editor);
        EXPECT_TRUE(failures[0].second.contains(QLatin1String(c.reason))) << failures[0].second.toStdString();
        EXPECT_EQ(clock.pendingDelayedCount(), 0);
    }
}

TEST_F(TextInjectorTest, UntrustedPromptsOnce)
{
    trust.trusted = false;
    injector.injectText("words", editor);
    clock.advance(1.0);
    // The whole second passes the times for both paste and restore, so neither of them prompts
    // again.
    EXPECT_EQ(trust.prompts, 1);
    EXPECT_EQ(keystroke.count, 0);
}

// A method that answers later (a desktop portal): the clipboard is put back 0.45 s after the
// answer, not before the keys have arrived.
TEST_F(TextInjectorTest, TheRestoreWaitsForALateAnswer)
{
    keystroke.answerLater = true;
    pasteboard.contents = {{{kPlainTextPasteboardType, "previous"}}};
    prefs.setBool(prefkey::HistoryIncognitoMode, true);
    injector.injectText("words", editor);
    // Two seconds is far past 0.63 s, when the restore would come if it were timed from the
    // injection. With the answer still open, the words must stay.
    clock.advance(2.0);
    EXPECT_EQ(keystroke.count, 1);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("words"));
    // The answer comes at 2.0 s, so the restore is due at 2.45 s: the checks look at 2.449 s and
    // 2.451 s.
    keystroke.answer();
    clock.advance(0.449);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("words"));
    clock.advance(0.002);
    EXPECT_EQ(pasteboard.string(), QStringLiteral("previous"));
    EXPECT_TRUE(history.items().isEmpty()) << "incognito skips only the history";
}

TEST_F(TextInjectorTest, PendingStepsEndWithTheInjector)
{
    FakePasteboard other;
    other.contents = {{{kPlainTextPasteboardType, "previous"}}};
    {
        // Leaves its scope before the clock moves, so the delayed paste is still pending when its
        // injector is destroyed and must not run.
        TextInjector shortLived(clock, workspace, &other, keystroke, trust);
        recordInHistory(shortLived);
        shortLived.injectText("words", editor);
    }
    clock.advance(1.0);
    EXPECT_EQ(keystroke.count, 0);

    // Gone while the keystroke's answer is on its way: the answer reaches nobody.
    keystroke.answerLater = true;
    keystroke.failure = "refused";
    int failures = 0;
    {
        TextInjector shortLived(clock, workspace, &other, keystroke, trust);
        recordInHistory(shortLived);
        QObject::connect(&shortLived, &TextInjector::pasteFailed, [&failures] { ++failures; });
        shortLived.injectText("words", editor);
        // At 0.2 s the keystroke has been requested but not answered, which is the moment at which
        // the injector disappears.
        clock.advance(0.2);
        EXPECT_EQ(keystroke.count, 1);
    }
    keystroke.answer();
    clock.advance(1.0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(other.string(), QStringLiteral("words"));
}

// A session without a window list (GNOME and KDE on Wayland): every dictation has a target, the
// focused window at paste time, which is pasted into without any activation, also while one of
// Kelto's own windows was in front when the dictation began.
TEST_F(TextInjectorTest, WithoutAWindowListTheFocusedWindowTakesTheText)
{
    FocusedWindowWorkspace focusedOnly(QStringLiteral("no window list"));
    FakePasteboard clipboard;
    clipboard.contents = {{{kPlainTextPasteboardType, "previous"}}};
    TextInjector focusedInjector(clock, focusedOnly, &clipboard, keystroke, trust);
    recordInHistory(focusedInjector);
    for (int dictation = 1; dictation <= 2; ++dictation) {
        SCOPED_TRACE(dictation);
        const RunningApplicationRef target = focusedInjector.captureTarget();
        ASSERT_NE(target, nullptr);
        focusedInjector.injectText(QStringLiteral("words %1").arg(dictation), target);
        // Advancing by exactly the two delays is enough for both steps. The second pass starts
        // from the clipboard which the first one restored, so "previous" must survive two rounds.
        clock.advance(TextInjector::kPasteDelay);
        EXPECT_EQ(keystroke.count, dictation);
        clock.advance(TextInjector::kRestoreDelay);
        EXPECT_EQ(clipboard.string(), QStringLiteral("previous"));
    }
    EXPECT_EQ(historyTexts(), QStringList({"words 2", "words 1"})) << "newest first";
}

} // namespace
} // namespace kelto::test
