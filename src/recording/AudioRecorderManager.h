#pragma once

#include "audio/AudioEngineController.h"
#include "platform/RecordingPermissions.h"
#include "platform/SpeechRecognition.h"
#include "recording/DictationRecorder.h"
#include "recording/MicrophoneSession.h"
#include "recording/ModelSelection.h"
#include "recording/OfflineEngine.h"
#include "recording/OfflineRecognizerDriver.h"
#include "recording/RecognitionDriver.h"
#include "recording/RecordingStateMachine.h"
#include "recording/StartupWatchdog.h"
#include "recording/SystemRecognizerDriver.h"
#include "recording/TranscriptComposer.h"
#include "support/Messages.h"
#include "support/Scheduler.h"

#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelto {

class AudioDeviceManager;
class CustomWordReplacer;
class PreferencesStore;

// Runs one dictation at a time: permissions, the engine choice, the order of start, stop,
// cancel and failure, the restarts of the recognition request, the start-up watchdog's
// decisions, and one final text per stop.
//
// It owns the pieces that do the work: the microphone (MicrophoneSession: engine start,
// measured buffers, the watchdog's timer, the one reconnection), one driver per recogniser
// (SystemRecognizerDriver, OfflineRecognizerDriver) behind RecognitionDriver, and the live
// transcript (TranscriptComposer). The recorder decides which deliveries reach the transcript
// (the current session's, while recording or flushing) and restarts the request after the
// user's edits. Error classification and the watchdog's decision are free functions
// (RecognitionErrors.h, StartupWatchdog.h); the recorder carries out what they decide.
//
// Main thread only; the pieces hand their threads' work to the main thread. Every delay and
// hand-over goes through the scheduler with an object of this recorder as context, so none runs
// once it is gone. Work of a superseded attempt or request is recognised by `captureID` and
// `activeSessionID` and dropped.
class AudioRecorderManager final : public DictationRecorder, private RecognitionHost {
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
    void failRecording(const QString& message) override;
    void finalizeRecordingIfNeeded(const QUuid& sessionID) override;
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
    bool isRecording() const override { return state_.isRecording(); }
    bool isPreparingToRecord() const override { return state_.isPreparingToRecord(); }
    QString statusText() const override { return statusText_; }
    QString liveTranscription() const override { return composer_.liveTranscription(); }
    float audioLevel() const override { return microphone_.audioLevel(); }
    QVector<float> frequencyBands() const override { return microphone_.frequencyBands(); }

    // Delay between the last edit or cursor move and the new recognition request.
    static constexpr double kEditRestartDelaySeconds = 0.2;
    // Delay between a final result and the next request.
    static constexpr double kRestartDelaySeconds = 0.12;
    // Time after a dictation ends before the system recogniser's models are freed.
    static constexpr double kRecognizerIdleRelease = 60.0;

    // Read-only views for diagnostics and tests.
    const TranscriptComposer& composer() const { return composer_; }
    const QUuid& captureID() const { return microphone_.captureID(); }
    const QUuid& activeSessionID() const override { return activeSessionID_; }
    const AudioInputHealth& inputHealth() const { return microphone_.inputHealth(); }
    bool isFlushingFinalResult() const override { return state_.flushing; }
    int consecutiveErrorCount() const { return systemRecognizer_.consecutiveErrorCount(); }
    bool hasRetriedMicrophone() const { return microphone_.hasRetriedMicrophone(); }
    bool hasRetriedInitialRecognition() const override { return hasRetriedInitialRecognition_; }
    bool hasProducedRecognitionText() const override { return hasProducedRecognitionText_; }
    QString recognizerLocale() const { return systemRecognizer_.recognizerLocale(); }

signals:
    // Lines about recogniser problems, also printed to standard output.
    void consoleLine(const QString& line);

private:
    // The driver of this recording's recogniser.
    RecognitionDriver& recognizer();
    bool usesOfflineEngine() const { return offlineRecognizer_.sessionWhisperModel().has_value(); }

    // Lifecycle.
    bool permissionsPresent() const;
    void runStartSequence(const QUuid& attemptID);
    void continueStartAfterModel(const QUuid& attemptID);
    // What follows the engine start of `attemptID`: a failure fails the recording; otherwise the
    // recording listens, `onReady` runs and the recognition request starts.
    void microphoneStarted(const QUuid& attemptID, const std::optional<PlatformError>& error,
                           const std::function<void()>& onReady);
    // The microphone of the current attempt runs: the recording starts listening.
    void becomeRecording();
    QUuid renewSession() override
    {
        activeSessionID_ = QUuid::createUuid();
        return activeSessionID_;
    }

    // Teardown steps, each named for what it ends.
    // A start in progress: its deferred steps and late answers are dropped.
    void abandonAttempt();
    // The recognition request of either recogniser: its task, its audio, the bridge's feed.
    void endRecognitionRequest(bool cancelTask);
    // The offline session and the model store's "in a recording" mark.
    void endModelSession();

    // The spoken commands of the dictation language, when switched on.
    void configureSpokenCommands();

    // Recognition requests.
    void startSpeechRecognitionRequest();
    void restartRecognitionSafely();
    // Ends the request now and starts a new one after `delay`, replacing any pending restart;
    // `restart` runs only if it still applies.
    void scheduleRestart(double delay, std::function<void()> restart);
    void restartAfterEdit();
    void publishLiveTranscript(const QString& text, int cursor);

    // RecognitionHost: what the drivers ask of the recording.
    TranscriptComposer& transcript() override { return composer_; }
    void recognitionTextArrived(bool endsStartup) override;
    void utteranceEnded() override;
    void retryInitialRecognition() override;
    void pauseListening() override;
    void printConsoleLine(const QString& line) override;
    void setStatusText(const QString& value) override;

    // Microphone health.
    bool watchdogTick();
    void recoverMicrophone();
    void setupDeviceChangeObserver();
    void resetForDeviceChange();

    // Moves the recording on by `event`, if it applies there; stateChanged follows when what
    // the user sees changed. Returns whether it applied.
    bool apply(RecordingEvent event);

    Scheduler& scheduler_;
    PreferencesStore& defaults_;
    AudioDeviceManager& devices_;
    RecordingPermissions& permissions_;
    ModelSelection& models_;
    std::function<QString()> selectedLanguageLocale_;
    std::function<std::shared_ptr<const CustomWordReplacer>()> customWordsSource_;

    RecordingState state_;
    QString statusText_ = msg::recording::ready;
    // When a watchdog tick last found the system recogniser loading its models (uptime).
    double recognizerLoadedAt_ = 0.0;
    bool isRestartingRecognition_ = false;
    bool hasProducedRecognitionText_ = false;
    bool hasRetriedInitialRecognition_ = false;
    QUuid activeSessionID_ = QUuid::createUuid();

    TranscriptComposer composer_;
    // Declared before the drivers, which feed its bridge: it goes after them.
    MicrophoneSession microphone_;
    SystemRecognizerDriver systemRecognizer_;
    OfflineRecognizerDriver offlineRecognizer_;

    // The one pending restart of the recognition request, after an edit or a final result.
    TaskHandle restartRecognitionDebounceTask_;
    // Waiters of the permission request in flight, if one is.
    std::optional<std::vector<std::function<void(bool)>>> permissionRequestTask_;
    // The deferred first step of a start.
    TaskHandle pendingStartTask_;
    // The system recogniser's models go a while after the last dictation: idle, Kelto keeps
    // no speech model in memory.
    TaskHandle recognizerRelease_;
    void scheduleRecognizerRelease();
};

} // namespace kelto
