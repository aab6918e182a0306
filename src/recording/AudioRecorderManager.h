#pragma once

#include "audio/AudioCaptureBridge.h"
#include "audio/AudioEngineController.h"
#include "models/ModelSelection.h"
#include "platform/PlatformError.h"
#include "platform/RecordingPermissions.h"
#include "platform/SpeechRecognition.h"
#include "recording/DictationRecorder.h"
#include "recording/OfflineRecognitionSession.h"
#include "recording/TranscriptComposer.h"
#include "support/NotificationHub.h"
#include "support/Scheduler.h"

#include <QDateTime>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace kelto {

class AudioDeviceManager;
class ModelEngine;
class PreferencesStore;

// When the current start attempt began, and when buffers and signal last arrived while recording
// (seconds of uptime).
struct AudioInputHealth {
    double startedAt = 0.0;
    std::optional<double> lastBufferAt;
    std::optional<double> lastSignalAt;
};

// Runs one dictation at a time: permissions, the engine choice, the microphone, the recognition
// request and its restarts, the start-up watchdog, and one final text per stop.
//
// Main thread only, except the tap callback (audio thread) and the recogniser's result handler
// (its own thread), which only hand work to the main thread. Late work of an abandoned attempt
// or request is recognised by `captureID` and `activeSessionID` and dropped.
class AudioRecorderManager final : public DictationRecorder {
    Q_OBJECT
public:
    struct Services {
        Scheduler& scheduler;
        PreferencesStore& defaults;
        NotificationHub& notifications;
        AudioDeviceManager& devices;
        std::unique_ptr<AudioEngineDriving> driver;
        SpeechRecognitionService& speech;
        RecordingPermissions& permissions;
        ModelSelection& models;
        ModelEngine& modelEngine;
        OfflineSessionFactory& offlineSessions;
        // The dictation language, e.g. "en-US".
        std::function<QString()> selectedLanguageLocale;
    };

    explicit AudioRecorderManager(Services services, QObject* parent = nullptr);
    ~AudioRecorderManager() override;

    // Commands.
    void startRecording() override;
    void stopRecording() override;
    void cancelRecording() override;
    void failRecording(const QString& message);
    void finalizeRecordingIfNeeded(const QUuid& sessionID);
    // Whether every permission the selected engine needs is granted; concurrent callers share
    // one request. `done` runs on the main thread.
    void requestPermissions(std::function<void(bool granted)> done);
    // Applies a changed dictation language to the running recording.
    void switchLanguageLive();

    // Transcript buffer.
    void resetTextBuffer() override;
    void syncManualEdit(const QString& text, std::optional<int> cursorLocation) override;
    void setCursor(const QString& text, int cursorLocation, int selectionLength) override;

    // Observable state.
    bool isRecording() const override { return isRecording_; }
    bool isPreparingToRecord() const override { return isPreparingToRecord_; }
    QString statusText() const override { return statusText_; }
    QString liveTranscription() const override { return composer_.liveTranscription(); }
    float audioLevel() const override { return audioLevel_; }
    QVector<float> frequencyBands() const override { return frequencyBands_; }

    static QString userFacingAudioError(const PlatformError& error);
    // The message of a start refused for want of microphone access.
    static QString microphoneAccessMessage(MicrophoneAccessProblem problem);

    // Console lines about recogniser problems; printed to standard output unless replaced.
    std::function<void(const QString& line)> consoleLine;

    // Read-only views for diagnostics and tests.
    const TranscriptComposer& composer() const { return composer_; }
    const QUuid& captureID() const { return captureID_; }
    const QUuid& activeSessionID() const { return activeSessionID_; }
    const AudioInputHealth& inputHealth() const { return inputHealth_; }
    bool isFlushingFinalResult() const { return isFlushingFinalResult_; }
    int consecutiveErrorCount() const { return consecutiveErrorCount_; }
    bool hasRetriedMicrophone() const { return hasRetriedMicrophone_; }
    bool hasRetriedInitialRecognition() const { return hasRetriedInitialRecognition_; }
    QString recognizerLocale() const;

private:
    // A cancellable unit of work held in an optional field.
    struct Task {
        bool cancelled = false;
        TaskHandle timer;
        void cancel()
        {
            cancelled = true;
            timer.cancel();
        }
    };
    using TaskRef = std::shared_ptr<Task>;
    static void cancelTask(TaskRef& task);
    // userFacingAudioError, unless the sound server is out of reach, which says so instead.
    QString audioFailureMessage(const PlatformError& error);

    // Wraps main-thread work so it does nothing once this object is gone.
    template <typename F>
    auto guarded(F work)
    {
        return [alive = std::weak_ptr<int>(alive_), work = std::move(work)](auto&&... args) mutable {
            if (!alive.expired())
                work(std::forward<decltype(args)>(args)...);
        };
    }

    // Lifecycle.
    bool permissionsPresent() const;
    void runStartSequence(const TaskRef& task, const QUuid& attemptID);
    void continueStartAfterModel(const TaskRef& task, const QUuid& attemptID);
    bool isCurrentAttempt(const TaskRef& task, const QUuid& attemptID) const;
    void endRecognitionRequest(bool cancelTask);
    void dropWhisperSession();

    // Recogniser driver.
    void updateRecognizerLocale();
    void startSpeechRecognitionRequest();
    void restartRecognitionSafely();
    void handleRecognitionCallback(const std::optional<SpeechRecognitionResult>& result,
                                   const std::optional<PlatformError>& error,
                                   const std::shared_ptr<SpeechRecognizer>& recognizer, const QUuid& sessionID);
    void retryInitialRecognition();

    // Microphone start-up and health.
    void ensureEngineRunning(const QUuid& attemptID, bool standardInput, const TaskRef& task,
                             std::function<void(std::optional<PlatformError>)> done);
    void handleMeasuredBuffer(const QUuid& attemptID, const CaptureMeasurement& m, double duration);
    void startStartupWatchdog(const QUuid& attemptID);
    void scheduleWatchdogTick(const TaskRef& watchdog, const QUuid& attemptID);
    bool watchdogTick();
    void recoverMicrophone();
    void setupDeviceChangeObserver();
    void resetForDeviceChange();
    void resetInputHealth();

    // Observable setters (emit stateChanged on change).
    void setIsRecording(bool value);
    void setIsPreparingToRecord(bool value);
    void setStatusText(const QString& value);
    void setLevels(float level, const QVector<float>& bands);

    void print(const QString& line);

    Scheduler& scheduler_;
    PreferencesStore& defaults_;
    NotificationHub& notifications_;
    AudioDeviceManager& devices_;
    SpeechRecognitionService& speech_;
    RecordingPermissions& permissions_;
    ModelSelection& models_;
    ModelEngine& modelEngine_;
    OfflineSessionFactory& offlineSessions_;
    std::function<QString()> selectedLanguageLocale_;

    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    bool isRecording_ = false;
    float audioLevel_ = 0.0f;
    QVector<float> frequencyBands_ = QVector<float>(6, 0.0f);
    QString statusText_ = QStringLiteral("Ready");
    bool isPreparingToRecord_ = false;
    AudioEngineController engineController_;
    QUuid captureID_ = QUuid::createUuid();
    TaskRef startupWatchdog_;
    double captureStartedAt_ = 0.0;
    std::optional<double> firstAudioAt_;
    double audibleAudioDuration_ = 0.0;
    AudioInputHealth inputHealth_;
    bool hasRetriedMicrophone_ = false;
    // Shared with the tap callback on the audio thread.
    std::shared_ptr<AudioCaptureBridge> audioBridge_ = std::make_shared<AudioCaptureBridge>();
    std::shared_ptr<SpeechRecognizer> speechRecognizer_;
    std::shared_ptr<SpeechRecognitionRequest> recognitionRequest_;
    std::unique_ptr<SpeechRecognitionTask> recognitionTask_;
    std::shared_ptr<OfflineRecognitionSession> whisperSession_;
    std::optional<SelectedWhisperModel> sessionWhisperModel_;
    TranscriptComposer composer_;
    bool isFlushingFinalResult_ = false;
    bool isRestartingRecognition_ = false;
    bool hasProducedRecognitionText_ = false;
    bool hasRetriedInitialRecognition_ = false;
    int consecutiveErrorCount_ = 0;
    std::optional<QDateTime> lastErrorTimestamp_; // none: the distant past
    QUuid activeSessionID_ = QUuid::createUuid();
    TaskRef finalizationTask_;
    // Waiters of the permission request in flight, if one is.
    std::optional<std::vector<std::function<void(bool)>>> permissionRequestTask_;
    TaskRef pendingStartTask_;
    bool hasReportedVoiceProcessingBypass_ = false;

    NotificationHub::Token deviceChangedObserver_;
    NotificationHub::Token audioProcessingObserver_;
};

} // namespace kelto
