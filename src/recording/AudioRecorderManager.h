#pragma once

#include "audio/AudioCaptureBridge.h"
#include "audio/AudioEngineController.h"
#include "platform/PlatformError.h"
#include "platform/RecordingPermissions.h"
#include "platform/SpeechRecognition.h"
#include "recording/DictationRecorder.h"
#include "recording/ModelSelection.h"
#include "recording/OfflineEngine.h"
#include "recording/StartupWatchdog.h"
#include "recording/TranscriptComposer.h"
#include "support/Scheduler.h"

#include <QDateTime>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelto {

class AudioDeviceManager;
class CustomWordReplacer;
class PreferencesStore;

// Runs one dictation at a time: permissions, the engine choice, the microphone, the recognition
// request and its restarts, the start-up watchdog, and one final text per stop.
//
// The live transcript itself is the composer's; the recorder decides which deliveries reach it
// (the current session's, while recording or flushing) and restarts the request after the
// user's edits. Error classification and the watchdog's decision are free functions
// (RecognitionErrors.h, StartupWatchdog.h); the recorder carries out what they decide.
//
// Main thread only, except the tap callback (audio thread) and the recogniser's result handler
// (its own thread), which only hand work to the main thread. Every delay and hand-over goes
// through the scheduler with this object as context, so none runs once it is gone. Work of a
// superseded attempt or request is recognised by `captureID` and `activeSessionID` and dropped.
class AudioRecorderManager final : public DictationRecorder {
    Q_OBJECT
public:
    struct Services {
        Scheduler& scheduler;
        PreferencesStore& defaults;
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
    // The microphone choice or the voice processing changed: recording activity and the engine
    // route are dropped once the caller's step is done.
    void audioRouteChanged();
    // The user's own words, read at every start: spoken commands never take them apart.
    void setCustomWordsSource(std::function<std::shared_ptr<const CustomWordReplacer>()> source)
    {
        customWordsSource_ = std::move(source);
    }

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

    // Delay between the last edit or cursor move and the new recognition request.
    static constexpr double kEditRestartDelaySeconds = 0.2;
    // Delay between a final result and the next request.
    static constexpr double kRestartDelaySeconds = 0.12;
    // Time after a dictation ends before the system recogniser's models are freed.
    static constexpr double kRecognizerIdleRelease = 60.0;

    // Read-only views for diagnostics and tests.
    const TranscriptComposer& composer() const { return composer_; }
    const QUuid& captureID() const { return captureID_; }
    const QUuid& activeSessionID() const { return activeSessionID_; }
    const AudioInputHealth& inputHealth() const { return inputHealth_; }
    bool isFlushingFinalResult() const { return isFlushingFinalResult_; }
    int consecutiveErrorCount() const { return consecutiveErrorCount_; }
    bool hasRetriedMicrophone() const { return hasRetriedMicrophone_; }
    bool hasRetriedInitialRecognition() const { return hasRetriedInitialRecognition_; }
    bool hasProducedRecognitionText() const { return hasProducedRecognitionText_; }
    QString recognizerLocale() const;

signals:
    // Lines about recogniser problems, also printed to standard output.
    void consoleLine(const QString& line);

private:
    // Lifecycle.
    bool permissionsPresent() const;
    void runStartSequence(const QUuid& attemptID);
    void continueStartAfterModel(const QUuid& attemptID);
    // The selected offline model's file.
    QString sessionModelPath() const;
    // Starts the microphone of `attemptID` (voice processing left out with `standardInput`); once
    // it runs, the recording listens, `onReady` runs and the recognition request starts. A
    // failure to start fails the recording.
    void startMicrophone(const QUuid& attemptID, bool standardInput, std::function<void()> onReady);
    bool isCurrentAttempt(const QUuid& attemptID) const { return captureID_ == attemptID; }
    // The microphone of the current attempt runs: the recording starts listening.
    void becomeRecording();
    void renewSession() { activeSessionID_ = QUuid::createUuid(); }

    // Teardown steps, each named for what it ends.
    // A start in progress: its deferred steps and late answers are dropped.
    void abandonAttempt();
    // The recognition request: the task, the request's audio, the bridge's feed.
    void endRecognitionRequest(bool cancelTask);
    // The offline session, without a result.
    void dropWhisperSession();
    // The offline session and the model store's "in a recording" mark.
    void endModelSession();
    // The microphone and the watchdog that guards it.
    void tearDownCapture(bool resetRoute);
    void clearLevels();

    // The spoken commands of the dictation language, when switched on.
    void configureSpokenCommands();

    // Recogniser driver.
    void updateRecognizerLocale();
    void startSpeechRecognitionRequest();
    void restartRecognitionSafely();
    // Ends the request now and starts a new one after `delay`, replacing any pending restart;
    // `restart` runs only if it still applies.
    void scheduleRestart(double delay, std::function<void()> restart);
    void restartAfterEdit();
    void handleOfflineUpdate(const QString& text, bool commit, const QUuid& sessionID);
    void publishLiveTranscript(const QString& text, int cursor);
    void handleRecognitionCallback(const std::optional<SpeechRecognitionResult>& result,
                                   const std::optional<PlatformError>& error,
                                   const std::shared_ptr<SpeechRecognizer>& recognizer, const QUuid& sessionID);
    void retryInitialRecognition();

    // Microphone start-up and health.
    void ensureEngineRunning(const QUuid& attemptID, bool standardInput,
                             std::function<void(std::optional<PlatformError>)> done);
    void handleMeasuredBuffer(const QUuid& attemptID, const CaptureMeasurement& m, double duration);
    void startStartupWatchdog(const QUuid& attemptID);
    void scheduleWatchdogTick(const QUuid& attemptID);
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
    AudioDeviceManager& devices_;
    SpeechRecognitionService& speech_;
    RecordingPermissions& permissions_;
    ModelSelection& models_;
    ModelEngine& modelEngine_;
    OfflineSessionFactory& offlineSessions_;
    std::function<QString()> selectedLanguageLocale_;
    std::function<std::shared_ptr<const CustomWordReplacer>()> customWordsSource_;

    bool isRecording_ = false;
    float audioLevel_ = 0.0f;
    QVector<float> frequencyBands_ = QVector<float>(6, 0.0f);
    QString statusText_ = QStringLiteral("Ready");
    bool isPreparingToRecord_ = false;
    AudioEngineController engineController_;
    QUuid captureID_ = QUuid::createUuid();
    // The next tick of the start-up watchdog.
    TaskHandle startupWatchdog_;
    double captureStartedAt_ = 0.0;
    std::optional<double> firstAudioAt_;
    double audibleAudioDuration_ = 0.0;
    // When a watchdog tick last found the system recogniser loading its models (uptime).
    double recognizerLoadedAt_ = 0.0;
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
    // The one pending restart of the recognition request, after an edit or a final result.
    TaskHandle restartRecognitionDebounceTask_;
    bool isFlushingFinalResult_ = false;
    bool isRestartingRecognition_ = false;
    bool hasProducedRecognitionText_ = false;
    bool hasRetriedInitialRecognition_ = false;
    int consecutiveErrorCount_ = 0;
    std::optional<QDateTime> lastErrorTimestamp_; // none: the distant past
    QUuid activeSessionID_ = QUuid::createUuid();
    // The wait for the system recogniser's final result after a stop.
    TaskHandle finalizationTask_;
    // Waiters of the permission request in flight, if one is.
    std::optional<std::vector<std::function<void(bool)>>> permissionRequestTask_;
    // The deferred first step of a start.
    TaskHandle pendingStartTask_;
    // The system recogniser's models go a while after the last dictation: idle, Kelto keeps
    // no speech model in memory.
    TaskHandle recognizerRelease_;
    void scheduleRecognizerRelease();
    bool hasReportedVoiceProcessingBypass_ = false;
};

} // namespace kelto
