// The user's text command between the finished dictation and the paste, with real scripts: what
// is pasted and kept, what the pill shows meanwhile, Escape, and the failures.
#include "ProcessGroups.h"
#include "TestComposition.h"
#include "TestEnvironment.h"
#include "Wait.h"

#include "shortcuts/HotkeyManager.h"
#include "support/Messages.h"
#include "text/TextCommand.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

// Runs whole dictations through fake services while the user's text command is a real shell
// process. A test writes its script with useScript, then dictate takes the text as far as the
// command's start, and the test waits for the process before checking paste, history and pill. Two
// kinds of time are involved: the process runs in real time and reports through Qt events, while
// time limits, the paste delay and the banner follow the virtual clock and move only when a test
// advances it. A script must therefore be in place before dictate is called.
class TextCommandControllerTest : public ::testing::Test, protected TestComposition {
protected:
    void SetUp() override
    {
        prefs.setBool(prefkey::TextCommandEnabled, true);
        launch(&fakeShell, services());
        workspace.bringToFront(editor);
    }

    void useScript(const char* body)
    {
        const QString path = dir.filePath(QStringLiteral("command.sh"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
        // Run through sh, the script needs neither a shebang line nor the executable bit. The file
        // closes when this helper returns, so its content is written out before a dictation
        // starts.
        prefs.setString(prefkey::TextCommandLine, QStringLiteral("sh ") + path);
    }

    void toggle()
    {
        registrar.press(HotkeyManager::kHotKeyIdentifier);
        clock.runPending();
    }
    // A whole dictation up to its final text; the command then starts.
    void dictate(const QString& text)
    {
        toggle();
        // Needed between the two toggles: a toggle while the recorder is still starting cancels
        // the dictation instead of stopping it.
        recorder.becomeRecording();
        toggle();
        recorder.finish(text);
        // The final text only queues the processing; this runs it.
        clock.runPending();
    }

    // Qt's events (the command's pipes) and the clock's due work, until `done`.
    template <typename Pred>
    bool waitUntil(Pred done)
    {
        return test::waitUntil(done, [this] {
            test::runThisThreadsEvents();
            clock.runPending();
        });
    }
    bool commandStarted()
    {
        // The pointer is tested first because it is null when no command has been created.
        return waitUntil(
            [this] { return app->controller().textCommand() && app->controller().textCommand()->processGroup() > 0; });
    }
    bool commandEnded()
    {
        return waitUntil([this] { return !app->controller().isRunningTextCommand(); });
    }
    // The paste keystroke comes 0.18 s after the text is on the clipboard.
    void letThePasteHappen() { clock.advance(0.5); }

    QTemporaryDir dir;
};

TEST_F(TextCommandControllerTest, PastesAndKeepsWhatTheCommandPrinted)
{
    // Only the dictated text passes through tr, so the prefix keeps its lower-case letters and
    // shows that it came from the environment variable.
    useScript("printf '%s: ' \"$KELTO_TARGET_APP\"; tr a-z A-Z\n");
    dictate(QStringLiteral("hello there"));
    ASSERT_TRUE(commandStarted());
    // The pill shows the work, and the dictation still counts as processing.
    EXPECT_TRUE(panel.visible);
    EXPECT_TRUE(app->appState().isProcessingText());
    EXPECT_TRUE(app->controller().isProcessing());

    ASSERT_TRUE(commandEnded());
    letThePasteHappen();
    EXPECT_EQ(pasted, QStringList{QStringLiteral("org.example.Editor: HELLO THERE")});
    ASSERT_FALSE(history.items().isEmpty());
    EXPECT_EQ(history.items().first().text, QStringLiteral("org.example.Editor: HELLO THERE"));
    EXPECT_FALSE(app->appState().isProcessingText());
    EXPECT_FALSE(app->controller().isProcessing());
    EXPECT_FALSE(panel.visible);
    EXPECT_TRUE(app->appState().notificationMessage().isEmpty());
}

TEST_F(TextCommandControllerTest, AFailurePastesTheTextAndSaysWhy)
{
    useScript("exit 1\n");
    dictate(QStringLiteral("hello there"));
    ASSERT_TRUE(commandEnded());
    letThePasteHappen();
    EXPECT_EQ(pasted, QStringList{QStringLiteral("hello there")});
    EXPECT_EQ(history.items().first().text, QStringLiteral("hello there"));
    EXPECT_EQ(app->appState().notificationMessage(),
              msg::dictation::textCommandFailed(msg::textCommand::exited(1, QString())));
    EXPECT_TRUE(app->appState().notificationIsError());
    // The pill stays for the banner, then goes with it.
    EXPECT_TRUE(panel.visible);
    // The paste wait already used 0.5 s of the banner's time, so a full duration more is sure to
    // pass its end.
    clock.advance(DictationController::kNotificationBannerDuration);
    EXPECT_FALSE(panel.visible);
    EXPECT_TRUE(app->appState().notificationMessage().isEmpty());
}

TEST_F(TextCommandControllerTest, TheTimeLimitIsTheUsers)
{
    prefs.setReal(prefkey::TextCommandTimeoutSeconds, 3);
    useScript("sleep 600\n");
    dictate(QStringLiteral("hello there"));
    ASSERT_TRUE(commandStarted());
    // With a limit of 3 s, the command still runs at 2.9 s and is gone at 3.1 s, with no real
    // waiting.
    clock.advance(2.9);
    EXPECT_TRUE(app->controller().isRunningTextCommand());
    clock.advance(0.2);
    EXPECT_FALSE(app->controller().isRunningTextCommand());
    letThePasteHappen();
    EXPECT_EQ(pasted, QStringList{QStringLiteral("hello there")});
    EXPECT_TRUE(app->appState().notificationMessage().startsWith(msg::textCommand::tookTooLong(3)));
}

TEST_F(TextCommandControllerTest, EscapeCancelsAndPastesNothing)
{
    // cat prints the text before the sleep, so output already exists when Escape comes and must
    // still not be pasted.
    useScript("cat; sleep 600\n");
    dictate(QStringLiteral("hello there"));
    ASSERT_TRUE(commandStarted());
    // Taken before the cancel, to check afterwards that the shell and its sleep are both gone.
    const qint64 group = app->controller().textCommand()->processGroup();
    // Escape pressed in the target application, where the user works.
    monitors.globalKeyDownEvent(keycode::escape);
    clock.runPending();
    EXPECT_FALSE(app->controller().isRunningTextCommand());
    EXPECT_FALSE(app->controller().isProcessing());
    EXPECT_FALSE(panel.visible);
    EXPECT_FALSE(app->appState().isProcessingText());
    // Real processes end in real time, so this has to be waited for.
    EXPECT_TRUE(waitUntil([group] { return livingInGroup(group) == 0; }));
    // Gives any paste or timer left behind the chance to show itself.
    clock.advance(60);
    QCoreApplication::processEvents();
    EXPECT_TRUE(pasted.isEmpty());
    EXPECT_TRUE(history.items().isEmpty());
}

TEST_F(TextCommandControllerTest, SwitchedOffNoCommandRuns)
{
    prefs.setBool(prefkey::TextCommandEnabled, false);
    // Would upper-case the text, so a lower-case paste shows that it did not run.
    useScript("tr a-z A-Z\n");
    dictate(QStringLiteral("hello there"));
    letThePasteHappen();
    EXPECT_EQ(app->controller().textCommand(), nullptr);
    EXPECT_EQ(pasted, QStringList{QStringLiteral("hello there")});
}

} // namespace
} // namespace kelto::test
