/*
 * Runs a dictation from the start request to the final text, moving one recording state through
 * its events while a microphone session serves either the system or the offline recogniser. A
 * start passes through refusal checks, permissions, model preparation and engine start, and only
 * then opens a recognition request. Two ids guard the asynchronous steps: the microphone's attempt
 * id drops callbacks of an abandoned start, and activeSessionID_ drops delayed restarts and final
 * texts of an earlier session. Text gathers in the composer, whose changes are re-emitted as
 * signals here. A watchdog can retry recognition, reconnect the microphone or fail the recording.
 */
#include "recording/AudioRecorderManager.h"

#include "audio/AudioDeviceManager.h"
#include "platform/RecordingPermissions.h"
#include "recording/RecognitionErrors.h"
#include "support/Log.h"
#include "support/Messages.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "text/CustomWords.h"
#include "text/SpokenCommands.h"

#include <QLoggingCategory>

#include <cstdio>

namespace kelto {

namespace {

// Where recognition requests begin and end (with --verbose).
Q_LOGGING_CATEGORY(lcRecognition, KELTO_APP_ID ".Recognition")

} // namespace

// The recognisers receive the selectedLanguageLocale_ member, since the callable in services has
// been moved from by then, and the microphone's bridge. Members are initialised in declaration
// order, so both must be declared before the recognisers.
AudioRecorderManager::AudioRecorderManager(Services services, QObject* parent)
    : DictationRecorder(parent), scheduler_(services.scheduler), defaults_(services.defaults),
      devices_(services.devices), permissions_(services.permissions), models_(services.models),
      selectedLanguageLocale_(std::move(services.selectedLanguageLocale)),
      microphone_({services.scheduler, services.defaults, services.devices, std::move(services.driver)}),
      systemRecognizer_({services.scheduler, services.speech, microphone_.bridge(), *this, selectedLanguageLocale_}),
      offlineRecognizer_({services.models, services.modelEngine, services.offlineSessions, microphone_.bridge(), *this,
                          selectedLanguageLocale_})
{
    connect(&composer_, &TranscriptComposer::published, this, &AudioRecorderManager::publishLiveTranscript);
    connect(&composer_, &TranscriptComposer::liveTranscriptionChanged, this, &DictationRecorder::stateChanged);
    connect(&microphone_, &MicrophoneSession::levelsChanged, this, &DictationRecorder::stateChanged);
    connect(&microphone_, &MicrophoneSession::voiceProcessingUnavailable, this, &DictationRecorder::audioModeFallback);
    setupDeviceChangeObserver();
}

// The members stop the recognisers and then the microphone; work scheduled with any of them as
// context is dropped by the scheduler.
AudioRecorderManager::~AudioRecorderManager() = default;

// The engine is chosen afresh at each call; no choice is stored for the length of a recording.
RecognitionDriver& AudioRecorderManager::recognizer()
{
    if (usesOfflineEngine())
        return offlineRecognizer_;
    return systemRecognizer_;
}

// MARK: observable state

bool AudioRecorderManager::apply(RecordingEvent event)
{
    // No next state means the event does not apply in the current one. Nothing changes then, and
    // callers such as stopRecording() use the false result to do nothing either.
    const std::optional<RecordingState> next = nextRecordingState(state_, event);
    if (!next)
        return false;
    // Only a new phase is announced; a change confined to other fields of the state passes without
    // a signal.
    const bool visible = next->phase != state_.phase;
    state_ = *next;
    microphone_.setListening(state_.isRecording());
    if (visible)
        emit stateChanged();
    return true;
}

void AudioRecorderManager::setStatusText(const QString& value)
{
    if (statusText_ == value)
        return;
    statusText_ = value;
    emit stateChanged();
}

void AudioRecorderManager::printConsoleLine(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    // Output to a pipe is block-buffered, so without the flush a reader would see lines late and
    // in bursts.
    std::fflush(stdout);
    emit consoleLine(line);
}

// MARK: permissions

bool AudioRecorderManager::permissionsPresent() const
{
    if (permissions_.microphoneStatus() != AuthorizationStatus::authorized)
        return false;
    // Speech recognition permission matters only for the system recogniser; an offline model needs
    // the microphone alone.
    if (models_.selectedID() != kSystemRecognizerModelID)
        return true;
    return permissions_.speechRecognitionStatus() == AuthorizationStatus::authorized;
}

void AudioRecorderManager::requestPermissions(std::function<void(bool)> done)
{
    // A request is already running, so this caller joins its waiters and the user is not asked
    // twice.
    if (permissionRequestTask_) {
        permissionRequestTask_->push_back(std::move(done));
        return;
    }
    permissionRequestTask_.emplace();
    permissionRequestTask_->push_back(std::move(done));

    auto finish = [this](bool granted) {
        // The list is taken out and reset before the waiters run, because a waiter may call
        // requestPermissions() again, as startRecording() can, and must then open a new request
        // and not join a finished one.
        auto waiters = std::move(*permissionRequestTask_);
        permissionRequestTask_.reset();
        for (auto& waiter : waiters)
            if (waiter)
                waiter(granted);
    };
    permissions_.requestMicrophoneAccess(Scheduler::whileAlive(this, [this, finish](bool microphone) {
        // The model is read when the microphone answer arrives, so a change of model during the
        // wait decides whether speech permission is requested too.
        if (models_.selectedID() != kSystemRecognizerModelID) {
            finish(microphone);
            return;
        }
        permissions_.requestSpeechRecognitionAuthorization(
            Scheduler::whileAlive(this, [finish, microphone](AuthorizationStatus status) {
                finish(microphone && status == AuthorizationStatus::authorized);
            }));
    }));
}

// MARK: start

void AudioRecorderManager::startRecording()
{
    if (state_.phase != RecordingPhase::idle)
        return;
    // Stops the idle countdown left by the previous dictation; finalizeRecordingIfNeeded() and
    // cancelRecording() start a new one.
    recognizerRelease_.cancel();

    // Refreshed first, because the choice of engine and the session model below are read from it.
    models_.refresh();
    const bool offline = models_.selectedID() != kSystemRecognizerModelID;
    offlineRecognizer_.setSessionWhisperModel(models_.selectedModel());
    if (offline) {
        if (auto refusal = offlineRecognizer_.refusal()) {
            failRecording(*refusal);
            return;
        }
    }

    if (!permissionsPresent()) {
        apply(RecordingEvent::waitForPermission);
        setStatusText(msg::recording::preparing);
        pendingStartTask_.cancel();
        // A cancel (or a device change) meanwhile renews captureID and so drops the answer.
        const QUuid waitingAttempt = microphone_.captureID();
        requestPermissions(Scheduler::whileAlive(this, [this, waitingAttempt](bool granted) {
            if (!microphone_.isCurrentAttempt(waitingAttempt))
                return;
            // This must come before the second startRecording(), which returns at once unless the
            // phase is idle. That call runs every check again, since model and language may have
            // changed during the wait.
            apply(RecordingEvent::permissionAnswered);
            if (granted) {
                startRecording();
                return;
            }
            failRecording(microphoneAccessMessage(permissions_.microphoneAccessProblem()));
        }));
        return;
    }

    // The system recogniser is picked for the language now, after the permission wait.
    systemRecognizer_.updateRecognizerLocale();
    if (!offline) {
        if (auto refusal = systemRecognizer_.refusal()) {
            failRecording(*refusal);
            return;
        }
    }

    // Reset for a new recording. The previous request, if one is still finishing, loses its
    // audio and its task now.
    systemRecognizer_.resetErrorCount();
    offlineRecognizer_.cancel();
    // Paired with endModelSession(), which finalising, cancelling and a device change all call.
    models_.setSessionActive(true);
    isRestartingRecognition_ = false;
    restartRecognitionDebounceTask_.cancel();
    systemRecognizer_.cancel();
    hasProducedRecognitionText_ = false;
    hasRetriedInitialRecognition_ = false;
    // From here on, a delayed restart or final text carrying the previous session's id no longer
    // matches.
    renewSession();
    composer_.clearWithoutPublishing();
    configureSpokenCommands();
    apply(RecordingEvent::start);
    setStatusText(msg::recording::startingMicrophone);
    // Renewed after the permission wait, so callbacks of an earlier start fail the
    // isCurrentAttempt() checks in the steps that follow.
    const QUuid attemptID = microphone_.renewAttempt();
    microphone_.resetHealth();
    microphone_.allowReconnection();
    qCInfo(lcStartup, "Microphone startup requested");

    pendingStartTask_.cancel();
    // Posted with no delay so that startRecording() returns before model preparation begins. The
    // handle lets abandonAttempt() cancel the start before it runs.
    pendingStartTask_ = scheduler_.postAfter(this, 0.0, [this, attemptID] { runStartSequence(attemptID); });
}

void AudioRecorderManager::runStartSequence(const QUuid& attemptID)
{
    if (!microphone_.isCurrentAttempt(attemptID))
        return;
    // Preparation may take a while, so the attempt is checked again when it answers; a recording
    // cancelled meanwhile must neither start the microphone nor report a failure.
    recognizer().prepare(Scheduler::whileAlive(this, [this, attemptID](std::optional<QString> failure) {
        if (!microphone_.isCurrentAttempt(attemptID))
            return;
        if (failure) {
            failRecording(*failure);
            return;
        }
        continueStartAfterModel(attemptID);
    }));
}

void AudioRecorderManager::continueStartAfterModel(const QUuid& attemptID)
{
    // The clock restarts here so that the time spent preparing the model does not count as
    // microphone startup.
    microphone_.restartStartupClock();
    // Started before the engine, so that an engine start that never answers is still noticed.
    microphone_.startStartupWatchdog(microphone_.captureID(), [this] { return watchdogTick(); });
    microphone_.ensureEngineRunning(attemptID, false, [this, attemptID](std::optional<PlatformError> error) {
        microphoneStarted(attemptID, error, [this] {
            qCInfo(lcStartup, "Microphone ready after %f seconds",
                   scheduler_.uptime() - microphone_.captureStartedAt());
        });
    });
}

// Shared by the first start and by recoverMicrophone(), which passes an empty onReady.
void AudioRecorderManager::microphoneStarted(const QUuid& attemptID, const std::optional<PlatformError>& error,
                                             const std::function<void()>& onReady)
{
    if (!microphone_.isCurrentAttempt(attemptID))
        return;
    if (error) {
        failRecording(audioFailureMessage(*error, permissions_.microphoneAccessProblem()));
        return;
    }
    // The state has to change first: startSpeechRecognitionRequest() does nothing unless the state
    // is recording or flushing.
    becomeRecording();
    if (onReady)
        onReady();
    startSpeechRecognitionRequest();
}

void AudioRecorderManager::becomeRecording()
{
    apply(RecordingEvent::microphoneReady);
    setStatusText(msg::recording::listening);
}

// MARK: stop, cancel, fail, finalise

void AudioRecorderManager::stopRecording()
{
    if (!apply(RecordingEvent::stop))
        return;
    restartRecognitionDebounceTask_.cancel();
    restartRecognitionDebounceTask_ = {};
    // The bridge is detached before the microphone stops, and the recogniser is told to finish
    // only after both.
    microphone_.bridge().configure(nullptr, false, {});
    microphone_.stop(false);
    microphone_.clearLevels();
    setStatusText(msg::recording::finishing);
    // The final text follows once the recogniser has had the rest of the audio.
    recognizer().finish(activeSessionID_);
}

// Ends a stopped recording once its text is complete. Calls outside the flushing state, or with
// the id of a session renewed since the stop, are ignored.
void AudioRecorderManager::finalizeRecordingIfNeeded(const QUuid& sessionID)
{
    if (!state_.flushing || activeSessionID_ != sessionID)
        return;
    apply(RecordingEvent::finalTextDelivered);
    // The text is taken before the signal, and state and model session are already settled when
    // handlers run.
    const QString text = composer_.finalText();
    setStatusText(msg::recording::stopped);
    endModelSession();
    emit finalRecordingFinished(text);
    systemRecognizer_.release();
    offlineRecognizer_.release();
    scheduleRecognizerRelease();
}

void AudioRecorderManager::scheduleRecognizerRelease()
{
    recognizerRelease_.cancel();
    if (!systemRecognizer_.hasRecognizer())
        return;
    recognizerRelease_ = scheduler_.postAfter(this, kRecognizerIdleRelease, [this] {
        // A dictation may have begun while the timer ran, and its recogniser must stay.
        if (!state_.isActive())
            systemRecognizer_.releaseIdleResources();
    });
}

void AudioRecorderManager::cancelRecording()
{
    if (!state_.isActive())
        return;
    endModelSession();
    // Session and attempt are both renewed before the teardown, so that callbacks set off by
    // stopping the parts already count as outdated.
    renewSession();
    abandonAttempt();
    restartRecognitionDebounceTask_.cancel();
    systemRecognizer_.cancel();
    microphone_.stop(false);
    resetTextBuffer();
    setStatusText(msg::recording::cancelled);
    microphone_.clearLevels();
    scheduleRecognizerRelease();
}

void AudioRecorderManager::failRecording(const QString& message)
{
    // Cancelling sets its own status text, so the failure message is set afterwards and is the one
    // that remains. When nothing is active, as with a refusal at the start, only the message is
    // reported.
    if (state_.isActive())
        cancelRecording();
    setStatusText(message);
    emit recordingFailed(message);
}

// MARK: teardown steps

void AudioRecorderManager::abandonAttempt()
{
    // Renewing the id is what stops steps already under way; cancelling the task covers only a
    // start that has not run yet.
    microphone_.renewAttempt();
    pendingStartTask_.cancel();
    apply(RecordingEvent::end);
}

void AudioRecorderManager::endModelSession()
{
    offlineRecognizer_.cancel();
    models_.setSessionActive(false);
}

void AudioRecorderManager::endRecognitionRequest(bool cancelTask)
{
    // Both recognisers are told, whichever one recognizer() would pick at the moment.
    systemRecognizer_.endRequest(cancelTask);
    offlineRecognizer_.endRequest(cancelTask);
}

// MARK: transcript buffer

void AudioRecorderManager::resetTextBuffer()
{
    renewSession();
    composer_.resetTextBuffer();
}

// Takes over text the user has typed into the transcript. A missing cursor location is passed on
// as none and not as 0, which would mean the start of the text.
void AudioRecorderManager::syncManualEdit(const QString& text, std::optional<int> cursorLocation)
{
    renewSession();
    std::optional<qsizetype> location;
    if (cursorLocation)
        location = *cursorLocation;
    composer_.syncManualEdit(text, location);
    if (state_.isRecording())
        restartAfterEdit();
}

void AudioRecorderManager::setCursor(const QString& text, int cursorLocation, int selectionLength)
{
    renewSession();
    composer_.setCursor(text, cursorLocation, selectionLength);
    if (state_.isRecording())
        restartAfterEdit();
}

void AudioRecorderManager::publishLiveTranscript(const QString& text, int cursor)
{
    emit liveTranscriptWithCursorUpdated(text, cursor);
    emit liveTranscriptUpdated(text);
}

// New speech should land at the new caret: end the request now, and start the next one once
// the user has stopped moving it for a moment.
void AudioRecorderManager::restartAfterEdit()
{
    qCDebug(lcRecognition, "Recognition request ended: the transcript was edited or its caret moved");
    scheduleRestart(kEditRestartDelaySeconds, [this] {
        if (state_.isRecording())
            startSpeechRecognitionRequest();
    });
}

void AudioRecorderManager::scheduleRestart(double delay, std::function<void()> restart)
{
    // The request ends at once and only the restart is delayed. If the caret moves three times
    // within the delay, the first two timers are cancelled and a single request starts, timed from
    // the third move.
    endRecognitionRequest(true);
    restartRecognitionDebounceTask_.cancel();
    restartRecognitionDebounceTask_ = scheduler_.postAfter(this, delay, std::move(restart));
}

// MARK: recognition requests

void AudioRecorderManager::startSpeechRecognitionRequest()
{
    // Flushing is allowed too, so a request can still be opened for audio that remains after the
    // stop.
    if (!state_.isRecording() && !state_.flushing)
        return;
    isRestartingRecognition_ = false;
    recognizer().startRequest();
}

void AudioRecorderManager::restartRecognitionSafely()
{
    // Several sources can ask for a restart at nearly the same time, such as the end of an
    // utterance and the watchdog. The flag lets the first through and ignores the others until
    // startSpeechRecognitionRequest() clears it.
    if (!state_.isRecording() || isRestartingRecognition_)
        return;
    isRestartingRecognition_ = true;
    const QUuid rid = renewSession();
    qCDebug(lcRecognition, "Recognition request ended: the utterance ended");
    scheduleRestart(kRestartDelaySeconds, [this, rid] {
        // The session may have been renewed during the delay, for example by switchLanguageLive(),
        // which has already started its own request.
        if (activeSessionID_ != rid || !state_.isRecording())
            return;
        startSpeechRecognitionRequest();
        setStatusText(msg::recording::listening);
        isRestartingRecognition_ = false;
    });
}

void AudioRecorderManager::configureSpokenCommands()
{
    if (!prefread::spokenFormattingCommands(defaults_)) {
        // A null table turns spoken commands off, so what an earlier recording configured does not
        // linger.
        composer_.setSpokenCommands(nullptr);
        return;
    }
    composer_.setSpokenCommands(&SpokenCommandTable::forLocale(selectedLanguageLocale_()),
                                customWordsSource_ ? customWordsSource_() : nullptr);
}

void AudioRecorderManager::switchLanguageLive()
{
    systemRecognizer_.updateRecognizerLocale();
    systemRecognizer_.resetErrorCount();
    // Outside a recording the new locale is enough, since startRecording() configures the spoken
    // commands itself.
    if (!state_.isRecording())
        return;
    // What was said so far keeps the commands of the language it was said in.
    composer_.commitCurrentUtteranceIntoPrefix();
    configureSpokenCommands();
    renewSession();
    endRecognitionRequest(true);
    startSpeechRecognitionRequest();
}

// Text that ends startup also ends the watchdog. The time to the first transcription is logged
// only if no text came before it.
void AudioRecorderManager::recognitionTextArrived(bool endsStartup)
{
    if (endsStartup) {
        if (!hasProducedRecognitionText_)
            qCInfo(lcStartup, "First transcription after %f seconds",
                   scheduler_.uptime() - microphone_.captureStartedAt());
        microphone_.cancelWatchdog();
    }
    hasProducedRecognitionText_ = true;
}

void AudioRecorderManager::utteranceEnded()
{
    // Committed before the restart, so that the next request's text follows this utterance and
    // does not replace it.
    composer_.commitCurrentUtteranceIntoPrefix();
    restartRecognitionSafely();
}

void AudioRecorderManager::retryInitialRecognition()
{
    // Set before the restart so that the watchdog, which receives this flag in its snapshot, knows
    // the one retry is used up.
    hasRetriedInitialRecognition_ = true;
    microphone_.restartRecognitionClock(false);
    setStatusText(msg::recording::preparing);
    restartRecognitionSafely();
}

void AudioRecorderManager::pauseListening() { setStatusText(msg::recording::listeningPaused); }

// MARK: microphone health

// One tick; returns whether the watchdog keeps going.
bool AudioRecorderManager::watchdogTick()
{
    WatchdogSnapshot snapshot = microphone_.watchdogSnapshot();
    snapshot.offlineEngine = usesOfflineEngine();
    snapshot.hasProducedRecognitionText = hasProducedRecognitionText_;
    if (!snapshot.offlineEngine && systemRecognizer_.isLoadingModel()) {
        snapshot.recognizerLoading = true;
        // Moved forward on each tick that still sees loading. With ticks at 10, 11 and 12 seconds
        // and loading finished before the last, it stays at 11, so loading time is not held
        // against the recogniser.
        recognizerLoadedAt_ = snapshot.now;
    }
    snapshot.recognizerLoadedAt = recognizerLoadedAt_;
    snapshot.hasRetriedInitialRecognition = hasRetriedInitialRecognition_;
    snapshot.isPreparingToRecord = state_.isPreparingToRecord();
    snapshot.isRecording = state_.isRecording();

    const WatchdogAction action = decideWatchdogTick(snapshot);
    switch (action) {
    case WatchdogAction::keepWaiting:
        return true;
    case WatchdogAction::stop:
        return false;
    case WatchdogAction::failStartTimedOut:
        qCCritical(lcStartup, "Microphone initialization timed out");
        failRecording(watchdogFailureMessage(action, permissions_.microphoneAccessProblem()));
        return false;
    case WatchdogAction::recoverMicrophone:
        recoverMicrophone();
        // This watchdog ends here because reconnect() is given a tick callback of its own.
        return false;
    case WatchdogAction::failNoAudio:
        failRecording(watchdogFailureMessage(action, permissions_.microphoneAccessProblem()));
        return false;
    case WatchdogAction::failRecognitionNotResponding:
        qCCritical(lcStartup, "Speech startup failed after retry");
        failRecording(watchdogFailureMessage(action, permissions_.microphoneAccessProblem()));
        return false;
    case WatchdogAction::retryRecognition:
        hasRetriedInitialRecognition_ = true;
        microphone_.restartRecognitionClock(true);
        qCInfo(lcStartup, "Startup stalled; retrying recognition once");
        setStatusText(msg::recording::restartingRecognition);
        restartRecognitionSafely();
        return true;
    }
    return false;
}

void AudioRecorderManager::recoverMicrophone()
{
    offlineRecognizer_.cancel();
    // Nothing dictated so far is lost.
    composer_.commitCurrentUtteranceIntoPrefix();
    // Renewed after the commit, so a restart or final text from before the reconnection no longer
    // matches.
    renewSession();
    endRecognitionRequest(true);
    restartRecognitionDebounceTask_.cancel();
    apply(RecordingEvent::reconnect);
    setStatusText(msg::recording::reconnectingMicrophone);
    microphone_.reconnect([this] { return watchdogTick(); },
                          [this](const QUuid& attemptID, std::optional<PlatformError> error) {
                              microphoneStarted(attemptID, error, {});
                          });
}

void AudioRecorderManager::setupDeviceChangeObserver()
{
    connect(&devices_, &AudioDeviceManager::selectedDeviceIDChanged, this, &AudioRecorderManager::audioRouteChanged);
}

void AudioRecorderManager::audioRouteChanged()
{
    // Handed to the scheduler so that the teardown does not run inside the device manager's
    // signal.
    scheduler_.post(this, [this] { resetForDeviceChange(); });
}

// Drops every recording activity and the engine route, without a final text, a failure, a
// status change or a change to the transcript.
void AudioRecorderManager::resetForDeviceChange()
{
    endModelSession();
    apply(RecordingEvent::end);
    systemRecognizer_.cancel();
    // Also renews the attempt id, which drops a permission answer or an engine start still on its
    // way.
    abandonAttempt();
    microphone_.forgetVoiceProcessingReport();
    renewSession();
    // Other stops here pass false; this one passes true because the route belongs to the previous
    // device.
    microphone_.stop(true);
}

} // namespace kelto
