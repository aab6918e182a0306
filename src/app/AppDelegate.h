#pragma once

#include "platform/DesktopShell.h"
#include "platform/EventMonitors.h"
#include "platform/Workspace.h"
#include "recording/AppState.h"
#include "support/Scheduler.h"

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace kelto {

class AccessibilityPermissions;
class Alerts;
class CustomWordsStore;
class DictationHistoryManager;
class DictationRecorder;
class HotKeyRegistrar;
class HotkeyManager;
class Pasteboard;
class PasteKeystroke;
class PillPanel;
class PreferencesStore;
class TextCommand;
class TextInjector;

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

// The application delegate: the launch sequence, and (with the controller) the one dictation
// at a time from shortcut to paste.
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

    AppState& appState() { return appState_; }
    Scheduler& scheduler() const { return scheduler_; }
    AccessibilityPermissions& accessibilityTrust() const { return *services_.accessibilityTrust; }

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
    void showNotificationBanner(const QString& message, bool isError);

    // The dictation controller.
    static constexpr double kQuickDictateGracePeriod = 0.5;
    static constexpr double kNotificationBannerDuration = 2.0;
    static constexpr QSizeF kNormalPillSize{480, 260};
    static constexpr QSizeF kQuickPillSize{120, 50};
    static constexpr double kPillBottomMargin = 60;

    void toggleDictationSession();
    void startRealtimeDictation();
    void processAndInjectText(const QString& text, const QUuid& sessionID, const RunningApplicationRef& targetApp);
    void finishProcessingWithoutPaste(const QUuid& sessionID);
    void handlePasteAndClose();
    void handleCancelAndClose();
    void handleQuickDictatePress();
    void handleQuickDictateRelease();
    // The local key-down monitor's test: true when the event was Escape and was handled.
    bool handleKeyDown(const KeyDownEvent& event);

    std::optional<QUuid> activeDictationSessionID() const { return activeDictationSessionID_; }
    RunningApplicationRef activeSessionTargetApp() const { return activeSessionTargetApp_; }
    bool hasProcessingTask() const { return static_cast<bool>(processingTask_); }
    // From the stop of a recording until its text is pasted or dropped.
    bool isProcessing() const { return isAwaitingFinalText_ || processingTask_.isPending() || isRunningTextCommand(); }
    // The user's text command is working on the finished text.
    bool isRunningTextCommand() const;
    // The run of the user's text command, once one has started.
    TextCommand* textCommand() const { return textCommand_.get(); }
    bool hasQuickDictateGraceTask() const { return quickDictateGraceTask_.isPending(); }
    // Made by ensureTextInjector().
    TextInjector* textInjector() const { return textInjector_.get(); }
    // Made by setupGlobalHotkey().
    HotkeyManager* hotkeyManager() const { return hotkeyManager_.get(); }
    PillPanel* pillPanel() const;
    // The user's word list as the controller applies it (live and to the finished text).
    CustomWordsStore& customWords() const { return *customWords_; }
    // For the pill: manual edits and caret moves go to the recorder.
    DictationRecorder* recorder() const { return services_.recorder; }

signals:
    // Emitted before the alert opens (alerts are modal).
    void warningShown(const QString& title, const QString& message);
    void processingChanged(bool processing);

private:
    // Emits processingChanged when isProcessing() differs from what was last announced.
    void updateProcessing();
    void runFirstRunCheck();
    void leaveQuickMode();
    void cancelGraceAndLeaveQuickMode();
    // Stops a recording or cancels a start, and hides the pill; false when the recorder is idle.
    bool stopOrCancelRecording();
    void hidePanel();
    void showWarning(const QString& title, const QString& message);
    bool isRecording() const;
    bool isEscapeActive() const;
    // Stops the recorder; its final text is then on its way.
    void stopRecording();
    bool isPreparingToRecord() const;
    QString polish(const QString& text) const;
    // Passes the finished text through the user's command, then pastes what it printed (or,
    // when it failed, the text itself and why in the banner).
    void runTextCommand(const QString& text, const QUuid& sessionID, const RunningApplicationRef& targetApp);
    // Stops the text command, if it runs, and what the pill shows of it.
    void abandonTextCommand();
    // The pill's frame for the current mode on the main screen, if there is one.
    std::optional<QRectF> pillFrame(const QSizeF& size) const;
    void resizePanel(const QSizeF& size);

    PreferencesStore& preferences_;
    Scheduler& scheduler_;
    DesktopShell* shell_;
    struct UnsetServices;
    std::unique_ptr<UnsetServices> unsetServices_;
    AppServices services_;
    AppState appState_;
    bool listensForAccessibilityModal_ = false;
    TaskHandle firstRunCheck_;

    std::unique_ptr<CustomWordsStore> customWords_;
    std::unique_ptr<TextInjector> textInjector_;
    std::unique_ptr<HotkeyManager> hotkeyManager_;
    EventMonitors::Handle localKeyMonitor_ = 0;
    EventMonitors::Handle globalKeyMonitor_ = 0;
    TaskHandle notificationClearTask_;
    TaskHandle quickDictateGraceTask_;
    TaskHandle processingTask_;
    std::unique_ptr<TextCommand> textCommand_;
    // Hides the pill once a text command's failure has been shown.
    TaskHandle pillHideTask_;
    std::optional<QUuid> activeDictationSessionID_;
    RunningApplicationRef activeSessionTargetApp_;
    bool isAwaitingFinalText_ = false;
    bool announcedProcessing_ = false;
};

} // namespace kelto
