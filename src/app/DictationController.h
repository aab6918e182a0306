#pragma once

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

// The one dictation at a time, from shortcut to paste: it decides which window receives the
// text, shows and hides the pill, starts, stops and cancels the recorder, mirrors the live
// transcript into the pill's state, and hands the polished final text to the injector. A
// dictation identifier guards every late result against a cancelled or superseded dictation.
class DictationController : public QObject {
    Q_OBJECT
public:
    // What the controller works with, owned by the caller and outliving the controller. The
    // desktop services a session lacks are null objects that say why.
    struct Collaborators {
        // Null: nothing starts.
        DictationRecorder* recorder = nullptr;
        Workspace& workspace;
        Pasteboard* pasteboard = nullptr;
        PasteKeystroke& pasteKeystroke;
        HotKeyRegistrar& hotKeyRegistrar;
        EventMonitors& eventMonitors;
        // Null: alerts are not shown (warningShown still is emitted).
        Alerts* alerts = nullptr;
        DictationHistoryManager& history;
        // Whether Kelto may type into other windows.
        AccessibilityPermissions& accessibilityTrust;
        // The pill's panel, asked for each time (the windows make theirs during launch); it may
        // answer null.
        std::function<PillPanel*()> pillPanel;
        // Turns a finished dictation into the text to paste. Null: the application's pipeline.
        std::function<QString(const QString&)> polisher;
    };

    static constexpr double kQuickDictateGracePeriod = 0.5;
    static constexpr double kNotificationBannerDuration = 2.0;
    static constexpr QSizeF kNormalPillSize{480, 260};
    static constexpr QSizeF kQuickPillSize{120, 50};
    static constexpr double kPillBottomMargin = 60;

    DictationController(PreferencesStore& preferences, Scheduler& scheduler, Collaborators collaborators,
                        QObject* parent = nullptr);
    ~DictationController() override;

    // Set-up at launch, each once (a second call changes nothing but the shortcuts' binding).
    // The shared text injector, so that application activations are tracked from then on.
    void ensureTextInjector();
    // The shortcuts and the Escape key monitors.
    void setupGlobalHotkey();
    // The recorder's outcomes: failures, the live transcript, the final text.
    void setupSentenceIntelligencePipeline();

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
    void showNotificationBanner(const QString& message, bool isError);

    AppState& appState() { return appState_; }
    Scheduler& scheduler() const { return scheduler_; }
    AccessibilityPermissions& accessibilityTrust() const { return services_.accessibilityTrust; }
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
    // A dictation was asked for while Kelto may not type into other windows: the onboarding
    // window explains how to allow it.
    void accessibilityModalNeeded();

private:
    // Emits processingChanged when isProcessing() differs from what was last announced.
    void updateProcessing();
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
    Collaborators services_;
    AppState appState_;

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
