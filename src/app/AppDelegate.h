#pragma once

#include "app/DictationController.h"
#include "platform/DesktopShell.h"
#include "support/Scheduler.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace kelto {

class AccessibilityPermissions;
class Alerts;
class DictationHistoryManager;
class DictationRecorder;
class HotKeyRegistrar;
class Pasteboard;
class PasteKeystroke;
class PillPanel;
class PreferencesStore;

// The delegate's collaborators, made by the composition root (or a test), owned by the caller
// and outliving the delegate. The desktop services (workspace, paste keystroke, hot keys, key
// monitors) a session lacks come as null objects (NullPlatformServices.h) that say why; left
// unset, the delegate puts in its own. Any other may be null: the feature it serves is then
// unavailable (no recorder: nothing starts; no alerts: alerts are not shown; no pill panel: the
// shell's is used).
struct AppServices {
    DictationRecorder* recorder = nullptr;
    Workspace* workspace = nullptr;
    Pasteboard* pasteboard = nullptr;
    PasteKeystroke* pasteKeystroke = nullptr;
    HotKeyRegistrar* hotKeyRegistrar = nullptr;
    EventMonitors* eventMonitors = nullptr;
    Alerts* alerts = nullptr;
    PillPanel* pillPanel = nullptr;
    // Null: a history of the delegate's own, kept in memory only.
    DictationHistoryManager* history = nullptr;
    // Whether Kelto may type into other windows. Null: it may not.
    AccessibilityPermissions* accessibilityTrust = nullptr;
    // Loads the selected offline model in the background. Null: it loads at the first dictation.
    std::function<void()> prewarmModel;
    // Turns a finished dictation into the text to paste (auto-edit, then spell-check).
    // Null: the application's text pipeline.
    std::function<QString(const QString&)> polisher;
};

// The application delegate: the launch sequence, the composition of the dictation controller
// from the services it was given, and the windows the launch opens.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `shell` may be null (no windows: tests of the launch logic).
    AppDelegate(PreferencesStore& preferences, Scheduler& scheduler, DesktopShell* shell, QObject* parent = nullptr);
    AppDelegate(PreferencesStore& preferences, Scheduler& scheduler, DesktopShell* shell, AppServices services,
                QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();

    // SettingsMigration::registerDefaultsAndMigrate.
    static void registerDefaultsAndMigrateSettings(PreferencesStore& store);
    // Hands the stored appearance to the shell.
    void applySavedAppearance();

    // The one dictation at a time, from shortcut to paste.
    DictationController& controller() { return *controller_; }
    // The pill's state, which the controller keeps.
    AppState& appState() { return controller_->appState(); }

    // Launch steps. ensureTextInjector, setupGlobalHotkey and setupSentenceIntelligencePipeline
    // wire the dictation controller; the others go to the shell and the model store.
    void ensureTextInjector();
    void setupStandardEditMenu();
    void setupFloatingPillWidget();
    void setupStatusItem();
    void setupGlobalHotkey();
    void setupSentenceIntelligencePipeline();
    void prewarmSelectedModel();
    void showSettings(SettingsTab initialTab);
    void showAccessibilityModal();
    // The windows ask for the onboarding window (the settings' permission check). Heard from
    // the end of launch on; the window opens once the caller's step is done.
    void requestAccessibilityModal();

private:
    void runFirstRunCheck();

    PreferencesStore& preferences_;
    Scheduler& scheduler_;
    DesktopShell* shell_;
    struct UnsetServices;
    std::unique_ptr<UnsetServices> unsetServices_;
    AppServices services_;
    // After the services it uses, so that it goes first.
    std::unique_ptr<DictationController> controller_;
    bool listensForAccessibilityModal_ = false;
    TaskHandle firstRunCheck_;
};

} // namespace kelto
