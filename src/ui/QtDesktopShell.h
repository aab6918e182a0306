#pragma once

#include "platform/DesktopShell.h"
#include "support/Scheduler.h"
#include "ui/UiServices.h"

#include <QObject>
#include <QPointer>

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

// The window-system side of the delegate on Qt Widgets: the tray icon and its menu, the main
// menu on the settings window, the pill panel, the settings and onboarding windows.
class QtDesktopShell final : public QObject, public DesktopShell {
    Q_OBJECT
public:
    // What the shell calls back into: the controller's commands and the shared state. Set before
    // the launch sequence runs.
    struct Host {
        QPointer<AppState> appState;
        std::function<void()> toggleDictation;
        std::function<void()> pasteAndClose;
        std::function<void()> cancelAndClose;
        // The steps before quitting, in this order; any may be null.
        std::function<void()> cancelRecording;
        // Pauses a running download and calls `settled` (on the main thread) once its resume
        // data is on disk, at once when none runs.
        std::function<void(std::function<void()> settled)> pauseDownload;
        // Releases the offline model and then calls `done` (on the main thread).
        std::function<void(std::function<void()> done)> unloadEngine;
        // Ends the event loop. Null: QCoreApplication::exit(0).
        std::function<void()> quit;
    };

    explicit QtDesktopShell(PreferencesStore& preferences = defaultPreferences(), QObject* parent = nullptr);
    static PreferencesStore& defaultPreferences();
    ~QtDesktopShell() override;

    void setHost(Host host) { host_ = std::move(host); }
    void setServices(const ui::UiServices& services) { services_ = services; }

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

private:
    void fillMainMenu(QMenuBar* bar);

    PreferencesStore& preferences_;
    Host host_;
    ui::UiServices services_;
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
