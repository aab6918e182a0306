// Spoken commands through the real recorder, the controller and the real pill: "scratch that"
// removes the last utterances as the pill shows them, never what the user typed there, and the
// line breaks said reach the paste.
#include "unit/recorder/RecorderFixture.h"

#include "FakeInput.h"
#include "FakePasteboard.h"
#include "FakeShell.h"
#include "FakeWorkspace.h"

#include "app/AppDelegate.h"
#include "history/DictationHistoryManager.h"
#include "text/LanguageDetectorService.h"
#include "ui/EditableTextView.h"
#include "ui/FloatingPillWidget.h"

#include <QTest>

namespace kelto::test {
namespace {

class SpokenPillTest : public RecorderTest {
protected:
    void SetUp() override
    {
        prefs.setBool(prefkey::DidShowSpeechModelSetupV1, true);
        make();
        AppServices services;
        services.recorder = recorder.get();
        services.workspace = &workspace;
        services.pasteboard = &pasteboard;
        services.pasteKeystroke = &keystroke;
        services.hotKeyRegistrar = &registrar;
        services.eventMonitors = &monitors;
        services.pillPanel = &panel;
        services.history = &history;
        services.accessibilityTrust = &trust;
        keystroke.onPaste = [this] { pasted << pasteboard.string().value_or(QStringLiteral("<none>")); };
        app = std::make_unique<AppDelegate>(prefs, scheduler, nullptr, services);
        app->applicationDidFinishLaunching();
        scheduler.advance(1);
        pill = std::make_unique<FloatingPillWidget>(scheduler, *recorder, app->appState(), languages);
        workspace.bringToFront(editor);
    }
    void TearDown() override
    {
        pill.reset();
        app.reset();
        recorder.reset();
    }

    // One utterance of the system recogniser, ended by its final result; the next request
    // starts after the restart delay.
    void say(const QString& words)
    {
        task()->partial(words);
        task()->final(words);
        scheduler.runPending();
        scheduler.advance(AudioRecorderManager::kRestartDelaySeconds);
    }
    QString shown() const { return pill->transcriptView()->toPlainText(); }

    FakeAccessibilityTrust trust;
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakePasteKeystroke keystroke;
    FakeHotKeyRegistrar registrar;
    FakeEventMonitors monitors;
    FakePillPanel panel;
    DictationHistoryManager history{prefs, scheduler};
    LanguageDetectorService languages{prefs, {QStringLiteral("en_US"), QStringLiteral("US")}};
    std::shared_ptr<FakeApplication> editor = FakeWorkspace::makeApp(100, QStringLiteral("org.example.Editor"));
    std::unique_ptr<AppDelegate> app;
    std::unique_ptr<FloatingPillWidget> pill;
    QStringList pasted;
};

TEST_F(SpokenPillTest, ScratchThatRemovesUtterancesButNotTypedText)
{
    app->controller().toggleDictationSession();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    say(QStringLiteral("first part"));
    EXPECT_EQ(shown(), QStringLiteral("first part"));

    // The user types at the end of the transcript, then goes on speaking.
    EditableTextView* view = pill->transcriptView();
    QTextCursor end = view->textCursor();
    end.movePosition(QTextCursor::End);
    view->setTextCursor(end);
    QTest::keyClicks(view, QStringLiteral(" typed"));
    EXPECT_EQ(shown(), QStringLiteral("first part typed"));
    scheduler.advance(AudioRecorderManager::kEditRestartDelaySeconds);

    say(QStringLiteral("second part"));
    EXPECT_EQ(shown(), QStringLiteral("first part typed second part"));
    // Shown at once, while it is still being said.
    task()->partial(QStringLiteral("scratch that"));
    scheduler.runPending();
    EXPECT_EQ(shown(), QStringLiteral("first part typed"));
    task()->final(QStringLiteral("scratch that"));
    scheduler.runPending();
    scheduler.advance(AudioRecorderManager::kRestartDelaySeconds);
    EXPECT_EQ(shown(), QStringLiteral("first part typed"));
    say(QStringLiteral("scratch that"));
    EXPECT_EQ(shown(), QStringLiteral("typed"));
    say(QStringLiteral("scratch that"));
    EXPECT_EQ(shown(), QStringLiteral("typed"));

    say(QStringLiteral("and more period new line"));
    EXPECT_EQ(shown(), QStringLiteral("typed and more.\n"));
    app->controller().toggleDictationSession();
    ASSERT_TRUE(waitUntil([this] {
        scheduler.advance(0.125);
        return !pasted.isEmpty();
    }));
    // Polished, and the line break said at the end is pasted.
    EXPECT_EQ(pasted, QStringList{QStringLiteral("Typed and more.\n")});
}

TEST_F(SpokenPillTest, CommandWordsAreWordsWhenSwitchedOff)
{
    prefs.setBool(prefkey::SpokenFormattingCommands, false);
    app->controller().toggleDictationSession();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    say(QStringLiteral("one comma two"));
    say(QStringLiteral("scratch that"));
    EXPECT_EQ(shown(), QStringLiteral("one comma two scratch that"));
}

} // namespace
} // namespace kelto::test
