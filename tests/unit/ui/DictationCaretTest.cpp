// Editing while dictating, through the controller and the real pill: the recogniser's text and
// caret reach the transcript in the controller's order (text, then caret), and what the user
// types lands at the caret the recogniser just set.
#include "FakeInput.h"
#include "FakePasteboard.h"
#include "FakeRecorder.h"
#include "FakeShell.h"
#include "FakeWorkspace.h"
#include "TestEnvironment.h"
#include "UiFakes.h"
#include "VirtualScheduler.h"

#include "app/AppDelegate.h"
#include "delivery/AccessibilityPermissions.h"
#include "history/DictationHistoryManager.h"
#include "shortcuts/HotkeyManager.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"
#include "ui/EditableTextView.h"
#include "ui/FloatingPanel.h"
#include "ui/FloatingPillWidget.h"
#include "ui/QtDesktopShell.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

class DictationCaretTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.install();
        AccessibilityPermissions::setBackend(&trust);
        prefs.setBool(prefkey::DidShowSpeechModelSetupV1, true);
        shell = std::make_unique<QtDesktopShell>(core.servicesAround(prefs, recorder, history));
        AppServices services;
        services.recorder = &recorder;
        services.workspace = &workspace;
        services.pasteboard = &pasteboard;
        services.pasteKeystroke = &keystroke;
        services.hotKeyRegistrar = &registrar;
        services.eventMonitors = &monitors;
        services.alerts = &alerts;
        services.history = &history;
        services.polisher = [](const QString& text) { return text; };
        app = std::make_unique<AppDelegate>(prefs, clock, shell.get(), services);
        shell->setAppState(app->appState());
        QObject::connect(shell.get(), &QtDesktopShell::pasteAndCloseRequested, app.get(),
                         [this] { app->handlePasteAndClose(); });
        QObject::connect(shell.get(), &QtDesktopShell::cancelAndCloseRequested, app.get(),
                         [this] { app->handleCancelAndClose(); });
        app->applicationDidFinishLaunching();
        clock.advance(1.0);
        workspace.bringToFront(editor);
    }
    void TearDown() override
    {
        app.reset();
        shell.reset();
        AccessibilityPermissions::setBackend(nullptr);
    }

    // Starts a dictation and clicks into the transcript, as the user does to edit it.
    EditableTextView* startAndFocusTheTranscript(const QString& firstText)
    {
        registrar.press(HotkeyManager::kHotKeyIdentifier);
        clock.runPending();
        FloatingPanel* panel = shell->floatingPillPanel();
        EXPECT_NE(panel, nullptr);
        if (!panel || !QTest::qWaitForWindowExposed(panel))
            return nullptr;
        recorder.becomeRecording();
        recorder.deliverLive(firstText, int(firstText.size()));
        EditableTextView* view = shell->pillWidget()->transcriptView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
        if (!QTest::qWaitFor([&] { return view->hasFocus(); }, test::kEventDeadlineMs))
            return nullptr;
        return view;
    }
    QString lastCall() const { return recorder.calls.isEmpty() ? QString() : recorder.calls.last(); }

    VirtualScheduler clock;
    PreferencesStore prefs;
    DictationHistoryManager history{prefs};
    FakeRecorder recorder;
    WindowCore core{clock};
    FakeWorkspace workspace;
    FakePasteboard pasteboard;
    FakePasteKeystroke keystroke;
    FakeHotKeyRegistrar registrar;
    FakeEventMonitors monitors;
    FakeAlerts alerts;
    FakeAccessibilityTrust trust;
    std::unique_ptr<QtDesktopShell> shell;
    std::shared_ptr<FakeApplication> editor = FakeWorkspace::makeApp(100, "org.example.Editor");
    std::unique_ptr<AppDelegate> app;
};

TEST_F(DictationCaretTest, TheCaretFollowsEachUpdateAndTypingLandsThere)
{
    EditableTextView* view = startAndFocusTheTranscript(QStringLiteral("hello world"));
    ASSERT_NE(view, nullptr) << "the transcript did not take the focus";

    // The user puts the caret after "hello" and goes on speaking.
    QTextCursor c = view->textCursor();
    c.setPosition(5);
    view->setTextCursor(c);
    EXPECT_EQ(lastCall().toStdString(), std::string("setCursor:hello world:5:0"));

    // Each result arrives with the caret after the inserted words.
    struct Step {
        QString text;
        int cursor;
    };
    const Step steps[] = {
        {QStringLiteral("hello big world"), 9},
        {QStringLiteral("hello big brown world"), 15},
        {QStringLiteral("hello big brown world"), 15}, // the same again changes nothing
        {QStringLiteral("hello big brown fox world"), 19},
    };
    const int callsBefore = int(recorder.calls.size());
    for (const Step& step : steps) {
        recorder.deliverLive(step.text, step.cursor);
        EXPECT_EQ(view->toPlainText().toStdString(), step.text.toStdString());
        EXPECT_EQ(view->textCursor().position(), step.cursor) << step.text.toStdString();
        EXPECT_FALSE(view->textCursor().hasSelection());
    }
    EXPECT_EQ(recorder.calls.size(), callsBefore) << "the recogniser's text came back as an edit: " << lastCall().toStdString();

    // The user types at the caret.
    QTest::keyClicks(view, QStringLiteral("X"));
    EXPECT_EQ(view->toPlainText().toStdString(), std::string("hello big brown foxX world"));
    EXPECT_EQ(lastCall().toStdString(), std::string("syncManualEdit:hello big brown foxX world:20"));
    EXPECT_EQ(app->appState().text().toStdString(), std::string("hello big brown foxX world"));
    EXPECT_EQ(app->appState().cursorPosition(), 20);

    // The recogniser composes around the edit; the caret moves on with its words.
    recorder.deliverLive(QStringLiteral("hello big brown foxX jumps world"), 26);
    EXPECT_EQ(view->textCursor().position(), 26);
    QTest::keyClicks(view, QStringLiteral("Y"));
    EXPECT_EQ(lastCall().toStdString(), std::string("syncManualEdit:hello big brown foxX jumpsY world:27"));

    // A caret move by the recogniser alone (same text) moves the caret too; a selection the user
    // makes is reported once and kept.
    recorder.deliverLive(QStringLiteral("hello big brown foxX jumpsY world"), 5);
    EXPECT_EQ(view->textCursor().position(), 5);
    c = view->textCursor();
    c.setPosition(6);
    c.setPosition(9, QTextCursor::KeepAnchor);
    view->setTextCursor(c);
    EXPECT_EQ(lastCall().toStdString(), std::string("setCursor:hello big brown foxX jumpsY world:6:3"));
    EXPECT_EQ(view->textCursor().selectedText().toStdString(), std::string("big"));
}

} // namespace
} // namespace kelto::test
