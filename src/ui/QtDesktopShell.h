#pragma once

#include "platform/DesktopShell.h"
#include "support/Scheduler.h"
#include "ui/WindowServices.h"

#include <QObject>

#include <functional>
#include <memory>

class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QWidget;

namespace kelto {

class AppState;
class FloatingPanel;
class FloatingPillWidget;
class PreferencesStore;
class SettingsView;

// The steps quitting takes, in this order. Each continuation runs on the main thread.
class QuitSteps {
public:
    virtual ~QuitSteps() = default;
    // Abandons a running dictation (nothing is pasted).
    virtual void cancelRecording() = 0;
    // Pauses a running download and calls `settled` once its resume data is on disk, at once
    // when none runs.
    virtual void pauseDownload(std::function<void()> settled) = 0;
    // Releases the offline model and then calls `done`.
    virtual void unloadEngine(std::function<void()> done) = 0;
    // Ends the event loop.
    virtual void quit() = 0;
};

// The window-system side of the delegate on Qt Widgets: the tray icon and its menu, the main
// menu on the settings window, the pill panel, the settings and onboarding windows.
class QtDesktopShell final : public QObject, public DesktopShell {
    Q_OBJECT
public:
    explicit QtDesktopShell(const WindowServices& services, QObject* parent = nullptr);
    ~QtDesktopShell() override;

    // The controller's state, which the pill shows; set before the launch sequence runs (the
    // controller is made after the shell). Until then the shell keeps a state of its own.
    void setAppState(AppState& appState) { appState_ = &appState; }
    // What quitting does; until set, nothing runs but the end of the event loop.
    void setQuitSteps(QuitSteps& steps) { quitSteps_ = &steps; }

    void applyAppearance(Appearance appearance) override;
    void setRegularActivationPolicy() override;
    void setApplicationIcon() override;
    void setupStandardEditMenu() override;
    void setupFloatingPillWidget() override;
    void setupStatusItem() override;
    void showSettings(SettingsTab initialTab) override;
    void showAccessibilityModal() override;
    PillPanel* pillPanel() override;

    // Menu commands.
    void handleToggleDictation();
    void openSettingsWindow() { showSettings(SettingsTab::general); }
    void openHistoryWindow() { showSettings(SettingsTab::history); }
    void checkPermissions();
    void handleQuit() { applicationShouldTerminate(); }
    // Cancels a running dictation (nothing is pasted), pauses a running download and waits (at
    // most kDownloadPauseWaitSeconds) until its resume data is on disk, and quits once the engine
    // has let go of its model. The menu, termination signals and the session's end all come here;
    // a request while quitting joins the quit under way.
    void applicationShouldTerminate();
    bool isTerminating() const { return isTerminating_; }
    static constexpr double kDownloadPauseWaitSeconds = 5.0;

    // A new menu for the dock, where the desktop has one.
    QMenu* applicationDockMenu();

    FloatingPanel* floatingPillPanel() const { return panel_; }
    FloatingPillWidget* pillWidget() const { return pill_; }
    QSystemTrayIcon* statusItem() const { return statusItem_; }
    QMenu* statusMenu() const { return statusMenu_; }
    QWidget* settingsWindow() const { return settingsWindow_; }
    SettingsView* settingsView() const { return settingsView_; }
    QMenuBar* mainMenu() const { return mainMenu_; }
    QWidget* accessibilityWindow() const { return accessibilityWindow_; }

    static constexpr int kAccessibilityWindowWidth = 480;
    // The designed height; the window grows when its content needs more.
    static constexpr int kAccessibilityWindowHeight = 430;

signals:
    // The menus' command and the pill's buttons, for the controller.
    void toggleDictationRequested();
    void pasteAndCloseRequested();
    void cancelAndCloseRequested();
    // The pill's language menu changed the dictation language.
    void dictationLanguageChosen();
    // The settings window stored a shortcut choice.
    void shortcutsChanged();
    // The settings window changed the voice isolation: the audio route is built afresh.
    void audioProcessingChanged();
    // The settings window's permission check asks for the onboarding window.
    void accessibilityModalRequested();

private:
    void fillMainMenu(QMenuBar* bar);
    // The settings window's announcements become the shell's.
    void forwardSettingsSignals(SettingsView* view);
    AppState& appState();

    WindowServices services_;
    AppState* appState_ = nullptr;
    QuitSteps* quitSteps_;
    FloatingPanel* panel_ = nullptr;
    FloatingPillWidget* pill_ = nullptr;
    QSystemTrayIcon* statusItem_ = nullptr;
    QMenu* statusMenu_ = nullptr;
    QWidget* settingsWindow_ = nullptr;
    SettingsView* settingsView_ = nullptr;
    QMenuBar* mainMenu_ = nullptr;
    QWidget* accessibilityWindow_ = nullptr;
    bool wantsMainMenu_ = false;
    bool isTerminating_ = false;
    TaskHandle downloadPauseBound_;
};

} // namespace kelto
