// The desktop shell: menus in order, the settings and onboarding windows reused and rebuilt, the
// permission check and the pill panel's hit test against the controller's state.
#include "TestEnvironment.h"
#include "TextFit.h"
#include "UiFakes.h"
#include "VirtualScheduler.h"

#include "recording/AppState.h"
#include "support/Messages.h"
#include "support/PreferencesStore.h"
#include "ui/AccessibilityModalView.h"
#include "ui/EditableTextView.h"
#include "ui/FloatingPanel.h"
#include "ui/FloatingPillWidget.h"
#include "ui/GeneralSettingsPage.h"
#include "ui/HistorySettingsPage.h"
#include "ui/QtDesktopShell.h"
#include "ui/SettingsView.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace kelto::test {
namespace {

QStringList titles(const QMenu* menu)
{
    QStringList result;
    for (QAction* a : menu->actions())
        result << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return result;
}

// Quit steps that write down what ran; each continuation runs as the test says.
struct ScriptedQuitSteps final : QuitSteps {
    QStringList order;
    // Called with the continuation; empty: at once.
    std::function<void(std::function<void()>)> onPause;
    std::function<void(std::function<void()>)> onUnload;

    void cancelRecording() override { order << QStringLiteral("cancel"); }
    void pauseDownload(std::function<void()> settled) override
    {
        order << QStringLiteral("pause");
        onPause ? onPause(std::move(settled)) : settled();
    }
    void unloadEngine(std::function<void()> done) override
    {
        order << QStringLiteral("unload");
        onUnload ? onUnload(std::move(done)) : done();
    }
    void quit() override { order << QStringLiteral("quit"); }
};

class DesktopShellTest : public ::testing::Test {
protected:
    DesktopShellTest() : shell(core.services())
    {
        shell.setAppState(appState);
        quitSteps.onUnload = [this](std::function<void()> done) { unloadDone = std::move(done); };
        shell.setQuitSteps(quitSteps);
        QObject::connect(&shell, &QtDesktopShell::toggleDictationRequested, [this] { ++toggles; });
    }

    VirtualScheduler scheduler;
    WindowCore core{scheduler};
    PreferencesStore& prefs = core.prefs;
    FakeTrust& trust = core.trust;
    AppState appState;
    ScriptedQuitSteps quitSteps;
    QStringList& steps = quitSteps.order;
    QtDesktopShell shell;
    int toggles = 0;
    std::function<void()> unloadDone;
};

TEST_F(DesktopShellTest, MenusInOrder)
{
    shell.setupStatusItem();
    ASSERT_NE(shell.statusMenu(), nullptr);
    EXPECT_EQ(titles(shell.statusMenu()),
              (QStringList{"Toggle Dictation", "History", "-", "Settings", "-", "Check Accessibility Permissions", "-",
                           "Quit Kelto"}));
    std::unique_ptr<QMenu> dock(shell.applicationDockMenu());
    EXPECT_EQ(titles(dock.get()), (QStringList{"Toggle Dictation", "History", "-", "Settings"}));

    shell.statusMenu()->actions().at(0)->trigger();
    EXPECT_EQ(toggles, 1);
    shell.statusMenu()->actions().at(7)->trigger();
    EXPECT_EQ(steps, (QStringList{"cancel", "pause", "unload"})); // quits only once the engine let go

    shell.setupStandardEditMenu();
    shell.showSettings(SettingsTab::general);
    ASSERT_NE(shell.mainMenu(), nullptr);
    const auto menus = shell.mainMenu()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(titles(menus[0]->menu()), (QStringList{"About Kelto", "-", "Settings...", "-", "Quit Kelto"}));
    EXPECT_EQ(titles(menus[1]->menu()), (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
    EXPECT_EQ(menus[1]->menu()->actions().at(1)->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    EXPECT_EQ(menus[0]->menu()->actions().at(2)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
}

TEST_F(DesktopShellTest, QuitWaitsForTheEngineToUnload)
{
    shell.applicationShouldTerminate();
    EXPECT_EQ(steps, (QStringList{"cancel", "pause", "unload"}));
    ASSERT_TRUE(unloadDone);
    unloadDone();
    EXPECT_EQ(steps.last(), QStringLiteral("quit"));
}

// A running download is paused and the quit goes on once its resume data is on disk, or after
// the bound if the download never settles; a second request while quitting (a signal, the
// session ending) joins the quit under way.
TEST_F(DesktopShellTest, QuitWaitsBoundedForTheDownloadToKeepItsResumeData)
{
    struct Case {
        const char* name;
        bool settles;
    };
    for (const Case c : {Case{"settles", true}, Case{"never settles", false}}) {
        SCOPED_TRACE(c.name);
        QtDesktopShell quitting(core.services());
        ScriptedQuitSteps scripted;
        QStringList& order = scripted.order;
        std::function<void()> settled;
        scripted.onPause = [&](std::function<void()> done) { settled = std::move(done); };
        quitting.setQuitSteps(scripted);

        quitting.applicationShouldTerminate();
        scheduler.advance(QtDesktopShell::kDownloadPauseWaitSeconds - 0.1);
        quitting.applicationShouldTerminate(); // SIGTERM on top of "Quit Kelto"
        EXPECT_EQ(order, (QStringList{"cancel", "pause"})) << "still waiting for the resume data";
        if (c.settles)
            settled();
        else
            scheduler.advance(0.1);
        EXPECT_EQ(order, (QStringList{"cancel", "pause", "unload", "quit"}));
        settled(); // late, or a second time: the quit has gone on already
        scheduler.advance(10);
        EXPECT_EQ(order, (QStringList{"cancel", "pause", "unload", "quit"}));
    }
}

TEST_F(DesktopShellTest, SettingsWindowIsReusedWithFreshContent)
{
    shell.setupStatusItem();
    shell.statusMenu()->actions().at(1)->trigger(); // History
    QWidget* window = shell.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kelto — Settings"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(shell.settingsView()->selectedTab(), SettingsTab::history);
    shell.settingsView()->historyPage()->searchField()->setText(QStringLiteral("query"));
    window->move(40, 50);

    shell.statusMenu()->actions().at(3)->trigger(); // Settings
    EXPECT_EQ(shell.settingsWindow(), window);
    EXPECT_EQ(shell.settingsView()->selectedTab(), SettingsTab::general);
    EXPECT_TRUE(shell.settingsView()->historyPage()->searchField()->text().isEmpty());
    EXPECT_EQ(window->pos(), QPoint(40, 50));

    window->close(); // only hidden
    shell.showSettings(SettingsTab::models);
    EXPECT_EQ(shell.settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(DesktopShellTest, OnboardingWindowOpensDeferredOnceAndRebuilt)
{
    shell.showAccessibilityModal();
    EXPECT_EQ(shell.accessibilityWindow(), nullptr); // deferred to the main queue
    shell.showAccessibilityModal();
    scheduler.runPending();
    QWidget* window = shell.accessibilityWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kelto"));
    EXPECT_EQ(window->width(), 480);
    EXPECT_GE(window->height(), 430);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
    const auto views = window->findChildren<AccessibilityModalView*>();
    ASSERT_EQ(views.size(), 1);
    views[0]->laterButton()->click();
    EXPECT_FALSE(window->isVisible());
}

// The width stays 480; the height follows the content, so no text is cut off at larger fonts or
// with the longer steps of a session without an X server.
TEST_F(DesktopShellTest, OnboardingWindowFitsItsTextAtEachFontSize)
{
    const QFont original = QApplication::font();
    for (int points : {9, 10, 11, 12})
        for (InputAccessRoute route : {InputAccessRoute::x11Extensions, InputAccessRoute::uinput}) {
            QFont font = original;
            font.setPointSize(points);
            QApplication::setFont(font);
            trust.access = route;
            shell.showAccessibilityModal();
            scheduler.runPending();
            QWidget* window = shell.accessibilityWindow();
            ASSERT_NE(window, nullptr);
            // A window manager answers a new size of a shown window later, sometimes first with
            // the old one: wait until the window has the size the content asked for.
            EXPECT_TRUE(QTest::qWaitFor(
                [window] {
                    QApplication::processEvents();
                    return window->height() == window->minimumHeight() && window->width() == 480;
                },
                test::kEventDeadlineMs))
                << points << " pt: window " << window->height() << " for content " << window->minimumHeight();
            EXPECT_EQ(window->width(), 480);
            EXPECT_GE(window->height(), 430);
            const QStringList clipped = clippedTexts(window);
            EXPECT_TRUE(clipped.isEmpty()) << points << " pt, route " << int(route) << ":\n"
                                           << clipped.join(QLatin1Char('\n')).toStdString();
        }
    QApplication::setFont(original);
}

TEST_F(DesktopShellTest, CheckPermissions)
{
    shell.checkPermissions();
    scheduler.runPending();
    ASSERT_NE(shell.accessibilityWindow(), nullptr);
    EXPECT_TRUE(shell.accessibilityWindow()->isVisible());
    shell.accessibilityWindow()->hide();

    trust.trusted = true;
    shell.checkPermissions();
    scheduler.runPending();
    EXPECT_FALSE(shell.accessibilityWindow()->isVisible());
    auto* alert = qApp->findChild<QMessageBox*>(QStringLiteral("accessibilityGrantedAlert"));
    if (!alert)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("accessibilityGrantedAlert"))
                alert = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), msg::windows::accessibilityGrantedAlertTitle);
    // The title is in the content too: some window managers draw no title bar on dialogs.
    EXPECT_EQ(alert->text(), msg::windows::accessibilityGrantedAlertTitle);
    EXPECT_EQ(alert->informativeText(), msg::windows::accessibilityGrantedAlert);
    EXPECT_EQ(trust.prompts, 0);
    alert->close();
}

TEST_F(DesktopShellTest, PillPanelHitTestFollowsTheMode)
{
    shell.setupFloatingPillWidget();
    FloatingPanel* panel = shell.floatingPillPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->isVisible()); // shown only when a dictation starts
    panel->setFrame(QRectF(0, 0, 480, 260));
    EXPECT_FALSE(panel->hitTest(QPointF(50, 230)));
    EXPECT_TRUE(panel->hitTest(QPointF(240, 230)));
    appState.setIsQuickMode(true);
    panel->setFrame(QRectF(0, 0, 120, 50));
    EXPECT_FALSE(panel->inputRegion().contains(QPoint(5, 25)));
    EXPECT_TRUE(panel->inputRegion().contains(QPoint(60, 25)));
    panel->showPillAtBottom();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->acceptsFocus());
}

TEST_F(DesktopShellTest, PanelTakesTheFocusOnlyForTheTranscript)
{
    shell.setupFloatingPillWidget();
    FloatingPanel* panel = shell.floatingPillPanel();
    panel->setFrame(QRectF(0, 0, 480, 260));
    panel->showPillAtBottom();
    FloatingPillWidget* pill = shell.pillWidget();
    QTest::mouseClick(pill->closeButton(), Qt::LeftButton);
    QTest::mouseClick(pill, Qt::LeftButton, {}, QPoint(100, 200)); // the bubble's footer
    EXPECT_FALSE(panel->acceptsFocus());
    QTest::mouseClick(pill->transcriptView()->viewport(), Qt::LeftButton);
    EXPECT_TRUE(panel->acceptsFocus());
    panel->orderOut();
    EXPECT_FALSE(panel->acceptsFocus()); // the next dictation starts without the focus
}

// What the windows announce reaches the controller through the shell, from each new settings
// view too; the pill goes with the controller's state it shows.
TEST_F(DesktopShellTest, WindowsAnnounceThroughTheShell)
{
    QSignalSpy shortcuts(&shell, &QtDesktopShell::shortcutsChanged);
    QSignalSpy language(&shell, &QtDesktopShell::dictationLanguageChosen);
    QSignalSpy paste(&shell, &QtDesktopShell::pasteAndCloseRequested);
    QSignalSpy cancel(&shell, &QtDesktopShell::cancelAndCloseRequested);
    for (int view = 1; view <= 2; ++view) {
        shell.showSettings(SettingsTab::general);
        emit shell.settingsView()->generalPage()->holdShortcutPicker()->activated(1);
        EXPECT_EQ(shortcuts.count(), view);
    }
    shell.setupFloatingPillWidget();
    FloatingPillWidget* pill = shell.pillWidget();
    pill->pasteButton()->click();
    pill->closeButton()->click();
    pill->languageMenu()->actions().at(1)->trigger();
    EXPECT_EQ(paste.count(), 1);
    EXPECT_EQ(cancel.count(), 1);
    EXPECT_EQ(language.count(), 1);
    EXPECT_EQ(core.languages.selectedLanguageLocale(), LanguageDetectorService::supportedLanguages().at(1).id);

    QtDesktopShell other(core.services());
    auto state = std::make_unique<AppState>();
    other.setAppState(*state);
    other.setupFloatingPillWidget();
    ASSERT_NE(other.pillWidget(), nullptr);
    state.reset();
    EXPECT_EQ(other.pillWidget(), nullptr);
    EXPECT_EQ(other.floatingPillPanel(), nullptr);
}

} // namespace
} // namespace kelto::test
