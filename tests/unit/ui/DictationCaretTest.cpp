// Editing while dictating, through the controller and the real pill: the recogniser's text and
// caret reach the transcript in the controller's order (text, then caret), and what the user
// types lands at the caret the recogniser just set.
#include "TestComposition.h"
#include "TestEnvironment.h"
#include "UiFakes.h"

#include "shortcuts/HotkeyManager.h"
#include "ui/EditableTextView.h"
#include "ui/FloatingPanel.h"
#include "ui/FloatingPillWidget.h"
#include "ui/QtDesktopShell.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

class DictationCaretTest : public ::testing::Test, protected TestComposition {
protected:
    void SetUp() override
    {
        shell = launchWithWindows(
            std::make_unique<QtDesktopShell>(core.servicesAround(prefs, recorder, history, trust)), services());
        workspace.bringToFront(editor);
    }
    void TearDown() override { close(); } // while the pill's recorder is there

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

    WindowCore core{clock};
    QtDesktopShell* shell = nullptr;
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
    EXPECT_EQ(recorder.calls.size(), callsBefore)
        << "the recogniser's text came back as an edit: " << lastCall().toStdString();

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
