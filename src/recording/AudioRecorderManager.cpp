#include "recording/AudioRecorderManager.h"

#include "audio/AudioDeviceManager.h"
#include "platform/RecordingPermissions.h"
#include "recording/RecognitionErrors.h"
#include "support/Log.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "text/CustomWords.h"
#include "text/SpokenCommands.h"

#include <QDir>
#include <QLoggingCategory>

#include <cstdio>

namespace kelto {

namespace {

// Where recognition requests begin and end (with --verbose).
Q_LOGGING_CATEGORY(lcRecognition, KELTO_APP_ID ".Recognition")

constexpr double kFinalResultWait = 0.7;
constexpr float kAudibleLevel = 0.04f;
constexpr float kSignalPeak = 1e-7f;

const QString kStatusPreparing = QStringLiteral("Preparing speech recognition...");
const QString kStatusListening = QStringLiteral("Listening...");

// The first language part of a locale ("pt-BR" -> "pt"), or "en".
QString languageCode(const QString& locale)
{
    const QStringList parts = locale.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QStringLiteral("en") : parts.first();
}

// An English-only model cannot transcribe the dictation language.
bool speaksOtherLanguage(const SelectedWhisperModel& model, const QString& locale)
{
    return model.englishOnly && !locale.startsWith(QLatin1String("en"));
}

} // namespace

AudioRecorderManager::AudioRecorderManager(Services services, QObject* parent)
    : DictationRecorder(parent), scheduler_(services.scheduler), defaults_(services.defaults),
      devices_(services.devices), speech_(services.speech), permissions_(services.permissions),
      models_(services.models), modelEngine_(services.modelEngine), offlineSessions_(services.offlineSessions),
      selectedLanguageLocale_(std::move(services.selectedLanguageLocale)), engineController_(std::move(services.driver))
{
    connect(&composer_, &TranscriptComposer::published, this, &AudioRecorderManager::publishLiveTranscript);
    connect(&composer_, &TranscriptComposer::liveTranscriptionChanged, this, &DictationRecorder::stateChanged);

    updateRecognizerLocale();
    setupDeviceChangeObserver();
}

AudioRecorderManager::~AudioRecorderManager()
{
    // Work scheduled with this object as context is dropped by the scheduler; what remains is
    // to stop the recogniser, the offline session and the microphone.
    if (recognitionTask_)
        recognitionTask_->cancel();
    if (whisperSession_)
        whisperSession_->cancel();
    audioBridge_->configure(nullptr, false, {});
    engineController_.stop(false);
}

// MARK: observable state

void AudioRecorderManager::setIsRecording(bool value)
{
    if (isRecording_ == value)
        return;
    isRecording_ = value;
    emit stateChanged();
}

void AudioRecorderManager::setIsPreparingToRecord(bool value)
{
    if (isPreparingToRecord_ == value)
        return;
    isPreparingToRecord_ = value;
    emit stateChanged();
}

void AudioRecorderManager::setStatusText(const QString& value)
{
    if (statusText_ == value)
        return;
    statusText_ = value;
    emit stateChanged();
}

void AudioRecorderManager::setLevels(float level, const QVector<float>& bands)
{
    if (audioLevel_ == level && frequencyBands_ == bands)
        return;
    audioLevel_ = level;
    frequencyBands_ = bands;
    emit stateChanged();
}

void AudioRecorderManager::clearLevels() { setLevels(0.0f, QVector<float>(6, 0.0f)); }

void AudioRecorderManager::print(const QString& line)
{
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
    emit consoleLine(line);
}

QString AudioRecorderManager::recognizerLocale() const
{
    return speechRecognizer_ ? speechRecognizer_->localeIdentifier() : QString();
}

// MARK: permissions

bool AudioRecorderManager::permissionsPresent() const
{
    if (permissions_.microphoneStatus() != AuthorizationStatus::authorized)
        return false;
    if (models_.selectedID() != kSystemRecognizerModelID)
        return true;
    return permissions_.speechRecognitionStatus() == AuthorizationStatus::authorized;
}

void AudioRecorderManager::requestPermissions(std::function<void(bool)> done)
{
    if (permissionRequestTask_) {
        permissionRequestTask_->push_back(std::move(done));
        return;
    }
    permissionRequestTask_.emplace();
    permissionRequestTask_->push_back(std::move(done));

    auto finish = [this](bool granted) {
        auto waiters = std::move(*permissionRequestTask_);
        permissionRequestTask_.reset();
        for (auto& waiter : waiters)
            if (waiter)
                waiter(granted);
    };
    permissions_.requestMicrophoneAccess(Scheduler::whileAlive(this, [this, finish](bool microphone) {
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
    if (isRecording_ || isPreparingToRecord_)
        return;
    recognizerRelease_.cancel();

    models_.refresh();
    sessionWhisperModel_ = models_.selectedModel();
    const bool offline = models_.selectedID() != kSystemRecognizerModelID;
    if (offline) {
        if (!sessionWhisperModel_ || !models_.isInstalled(sessionWhisperModel_->id)) {
            failRecording(QStringLiteral(
                "Download or select a ready model in Settings > Speech Models, or choose System Speech."));
            return;
        }
        if (speaksOtherLanguage(*sessionWhisperModel_, selectedLanguageLocale_())) {
            failRecording(QStringLiteral("The selected model is English-only. Choose English as the dictation "
                                         "language, or download a multilingual model in Settings > Speech Models."));
            return;
        }
    }

    if (!permissionsPresent()) {
        setIsPreparingToRecord(true);
        setStatusText(kStatusPreparing);
        pendingStartTask_.cancel();
        // A cancel (or a device change) meanwhile renews captureID and so drops the answer.
        const QUuid waitingAttempt = captureID_;
        requestPermissions(Scheduler::whileAlive(this, [this, waitingAttempt](bool granted) {
            if (!isCurrentAttempt(waitingAttempt))
                return;
            setIsPreparingToRecord(false);
            if (granted) {
                startRecording();
                return;
            }
            failRecording(microphoneAccessMessage(permissions_.microphoneAccessProblem()));
        }));
        return;
    }

    updateRecognizerLocale();
    if (!offline && !speechRecognizer_) {
        failRecording(QStringLiteral("Speech recognition is unavailable for the selected language."));
        return;
    }

    // Reset for a new recording. The previous request, if one is still finishing, loses its
    // audio and its task now; the fields are replaced when the new request starts.
    consecutiveErrorCount_ = 0;
    dropWhisperSession();
    models_.setSessionActive(true);
    isRestartingRecognition_ = false;
    finalizationTask_.cancel();
    restartRecognitionDebounceTask_.cancel();
    if (recognitionTask_)
        recognitionTask_->cancel();
    if (recognitionRequest_)
        recognitionRequest_->endAudio();
    audioBridge_->configure(nullptr, false, {});
    hasProducedRecognitionText_ = false;
    hasRetriedInitialRecognition_ = false;
    renewSession();
    composer_.clearWithoutPublishing();
    configureSpokenCommands();
    isFlushingFinalResult_ = false;
    setIsPreparingToRecord(true);
    setStatusText(QStringLiteral("Starting microphone..."));
    captureID_ = QUuid::createUuid();
    const QUuid attemptID = captureID_;
    resetInputHealth();
    hasRetriedMicrophone_ = false;
    qCInfo(lcStartup, "Microphone startup requested");

    pendingStartTask_.cancel();
    pendingStartTask_ = scheduler_.postAfter(this, 0.0, [this, attemptID] { runStartSequence(attemptID); });
}

void AudioRecorderManager::resetInputHealth()
{
    captureStartedAt_ = scheduler_.uptime();
    inputHealth_ = AudioInputHealth{captureStartedAt_, std::nullopt, std::nullopt};
    firstAudioAt_.reset();
    audibleAudioDuration_ = 0.0;
}

void AudioRecorderManager::runStartSequence(const QUuid& attemptID)
{
    if (!isCurrentAttempt(attemptID))
        return;
    if (!sessionWhisperModel_) {
        continueStartAfterModel(attemptID);
        return;
    }
    setStatusText(QStringLiteral("Loading offline model\u2026"));
    modelEngine_.prepare(sessionModelPath(),
                         Scheduler::whileAlive(this, [this, attemptID](std::optional<QString> error) {
                             if (!isCurrentAttempt(attemptID))
                                 return;
                             if (error) {
                                 failRecording(userFacingAudioError({QStringLiteral("WhisperFailure"), 0, *error}));
                                 return;
                             }
                             continueStartAfterModel(attemptID);
                         }));
}

QString AudioRecorderManager::sessionModelPath() const
{
    return QDir(models_.folder()).filePath(sessionWhisperModel_->id + QStringLiteral(".bin"));
}

void AudioRecorderManager::continueStartAfterModel(const QUuid& attemptID)
{
    captureStartedAt_ = scheduler_.uptime();
    inputHealth_ = AudioInputHealth{captureStartedAt_, std::nullopt, std::nullopt};
    startStartupWatchdog(captureID_);
    startMicrophone(attemptID, false, [this] {
        qCInfo(lcStartup, "Microphone ready after %f seconds", scheduler_.uptime() - captureStartedAt_);
    });
}

void AudioRecorderManager::startMicrophone(const QUuid& attemptID, bool standardInput, std::function<void()> onReady)
{
    ensureEngineRunning(attemptID, standardInput,
                        [this, attemptID, onReady = std::move(onReady)](std::optional<PlatformError> error) {
                            if (!isCurrentAttempt(attemptID))
                                return;
                            if (error) {
                                failRecording(audioFailureMessage(*error, permissions_.microphoneAccessProblem()));
                                return;
                            }
                            becomeRecording();
                            if (onReady)
                                onReady();
                            startSpeechRecognitionRequest();
                        });
}

void AudioRecorderManager::becomeRecording()
{
    setIsPreparingToRecord(false);
    setIsRecording(true);
    setStatusText(kStatusListening);
}

// MARK: stop, cancel, fail, finalise

void AudioRecorderManager::stopRecording()
{
    if (!isRecording_)
        return;
    restartRecognitionDebounceTask_.cancel();
    restartRecognitionDebounceTask_ = {};
    isFlushingFinalResult_ = true;
    setIsRecording(false);
    audioBridge_->configure(recognitionRequest_, false, {});
    if (recognitionRequest_)
        recognitionRequest_->endAudio();
    if (recognitionTask_)
        recognitionTask_->finish();
    tearDownCapture(false);
    clearLevels();
    setStatusText(QStringLiteral("Finishing..."));

    // The final text: when the offline session has decoded the rest, or when the system
    // recogniser's final result arrives, at the latest after kFinalResultWait.
    const QUuid sid = activeSessionID_;
    finalizationTask_.cancel();
    if (whisperSession_) {
        std::shared_ptr<OfflineRecognitionSession> session = whisperSession_;
        using FinishResult = OfflineRecognitionSession::FinishResult;
        session->finish(Scheduler::whileAlive(this, [this, sid, session](const FinishResult& result) {
            // A start, cancel or device change since then renewed the session or ended the flush.
            if (result.cancelled || !isFlushingFinalResult_ || activeSessionID_ != sid)
                return;
            if (result.errorMessage)
                failRecording(*result.errorMessage);
            else
                finalizeRecordingIfNeeded(sid);
        }));
    } else {
        finalizationTask_ =
            scheduler_.postAfter(this, kFinalResultWait, [this, sid] { finalizeRecordingIfNeeded(sid); });
    }
}

void AudioRecorderManager::finalizeRecordingIfNeeded(const QUuid& sessionID)
{
    if (!isFlushingFinalResult_ || activeSessionID_ != sessionID)
        return;
    finalizationTask_.cancel();
    isFlushingFinalResult_ = false;
    const QString text = composer_.finalText();
    setStatusText(QStringLiteral("Stopped"));
    endModelSession();
    emit finalRecordingFinished(text);
    recognitionRequest_.reset();
    recognitionTask_.reset();
    audioBridge_->configure(nullptr, false, {});
    scheduleRecognizerRelease();
}

void AudioRecorderManager::scheduleRecognizerRelease()
{
    recognizerRelease_.cancel();
    if (!speechRecognizer_)
        return;
    recognizerRelease_ = scheduler_.postAfter(this, kRecognizerIdleRelease, [this] {
        if (speechRecognizer_ && !isRecording_ && !isPreparingToRecord_ && !isFlushingFinalResult_)
            speechRecognizer_->releaseIdleResources();
    });
}

void AudioRecorderManager::cancelRecording()
{
    if (!isRecording_ && !isFlushingFinalResult_ && !isPreparingToRecord_)
        return;
    endModelSession();
    renewSession();
    abandonAttempt();
    finalizationTask_.cancel();
    restartRecognitionDebounceTask_.cancel();
    isFlushingFinalResult_ = false;
    setIsRecording(false);
    endRecognitionRequest(true);
    tearDownCapture(false);
    resetTextBuffer();
    setStatusText(QStringLiteral("Cancelled"));
    clearLevels();
    scheduleRecognizerRelease();
}

void AudioRecorderManager::failRecording(const QString& message)
{
    if (isRecording_ || isFlushingFinalResult_ || isPreparingToRecord_)
        cancelRecording();
    setStatusText(message);
    emit recordingFailed(message);
}

// MARK: teardown steps

void AudioRecorderManager::abandonAttempt()
{
    captureID_ = QUuid::createUuid();
    pendingStartTask_.cancel();
    setIsPreparingToRecord(false);
}

void AudioRecorderManager::dropWhisperSession()
{
    if (whisperSession_) {
        auto session = std::move(whisperSession_);
        whisperSession_.reset();
        session->cancel();
    }
}

void AudioRecorderManager::endModelSession()
{
    dropWhisperSession();
    models_.setSessionActive(false);
}

void AudioRecorderManager::endRecognitionRequest(bool cancelRecognitionTask)
{
    if (auto task = std::move(recognitionTask_)) {
        recognitionTask_.reset();
        if (cancelRecognitionTask)
            task->cancel();
    }
    if (auto request = std::move(recognitionRequest_)) {
        recognitionRequest_.reset();
        request->endAudio();
    }
    audioBridge_->configure(nullptr, false, {});
}

void AudioRecorderManager::tearDownCapture(bool resetRoute)
{
    engineController_.stop(resetRoute);
    startupWatchdog_.cancel();
}

// MARK: transcript buffer

void AudioRecorderManager::resetTextBuffer()
{
    renewSession();
    composer_.resetTextBuffer();
}

void AudioRecorderManager::syncManualEdit(const QString& text, std::optional<int> cursorLocation)
{
    renewSession();
    std::optional<qsizetype> location;
    if (cursorLocation)
        location = *cursorLocation;
    composer_.syncManualEdit(text, location);
    if (isRecording_)
        restartAfterEdit();
}

void AudioRecorderManager::setCursor(const QString& text, int cursorLocation, int selectionLength)
{
    renewSession();
    composer_.setCursor(text, cursorLocation, selectionLength);
    if (isRecording_)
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
        if (isRecording_)
            startSpeechRecognitionRequest();
    });
}

void AudioRecorderManager::scheduleRestart(double delay, std::function<void()> restart)
{
    endRecognitionRequest(true);
    restartRecognitionDebounceTask_.cancel();
    restartRecognitionDebounceTask_ = scheduler_.postAfter(this, delay, std::move(restart));
}

// MARK: recogniser driver

void AudioRecorderManager::updateRecognizerLocale()
{
    auto recognizer = speech_.recognizer(selectedLanguageLocale_());
    if (!recognizer)
        recognizer = speech_.recognizer(QStringLiteral("en-US"));
    if (recognizer)
        speechRecognizer_ = std::move(recognizer);
}

void AudioRecorderManager::startSpeechRecognitionRequest()
{
    if (!isRecording_ && !isFlushingFinalResult_)
        return;
    isRestartingRecognition_ = false;

    if (sessionWhisperModel_) {
        dropWhisperSession();
        const QString locale = selectedLanguageLocale_();
        if (speaksOtherLanguage(*sessionWhisperModel_, locale)) {
            failRecording(QStringLiteral("This model is English-only. Select English or a multilingual model."));
            return;
        }
        const QString language = sessionWhisperModel_->englishOnly ? QStringLiteral("en") : languageCode(locale);
        renewSession();
        const QUuid sid = activeSessionID_;
        std::shared_ptr<OfflineRecognitionSession> session = offlineSessions_.create(
            sessionModelPath(), language,
            Scheduler::whileAlive(
                this, [this, sid](const QString& text, bool commit) { handleOfflineUpdate(text, commit, sid); }),
            Scheduler::whileAlive(this, [this, sid](const QString& message) {
                if (activeSessionID_ == sid)
                    failRecording(message);
            }));
        if (!session)
            return;
        whisperSession_ = session;
        audioBridge_->configure(nullptr, isRecording_,
                                [session](const AudioBufferView& mono) { session->audio().append(mono); });
        return;
    }

    SpeechRequestOptions options;
    options.shouldReportPartialResults = true;
    options.taskHint = 1;
    options.addsPunctuation = true;
    options.requiresOnDeviceRecognition = false;
    recognitionRequest_ = speech_.makeRequest(options);
    if (!speechRecognizer_)
        return;
    renewSession();
    const QUuid sid = activeSessionID_;
    audioBridge_->configure(recognitionRequest_, isRecording_, {});
    qCDebug(lcRecognition, "Recognition request started");

    // The handler runs on the recogniser's thread: it only hands the report to the main thread.
    // Cancelling the task (which this object does before it goes) ends the reports.
    auto recognizer = speechRecognizer_;
    Scheduler* scheduler = &scheduler_;
    recognitionTask_ = speechRecognizer_->recognitionTask(
        recognitionRequest_,
        [this, scheduler, recognizer, sid](std::optional<SpeechRecognitionResult> result,
                                           std::optional<PlatformError> error) {
            scheduler->post(this, [this, recognizer, sid, result = std::move(result), error = std::move(error)] {
                handleRecognitionCallback(result, error, recognizer, sid);
            });
        });
}

void AudioRecorderManager::handleOfflineUpdate(const QString& text, bool commit, const QUuid& sessionID)
{
    if (activeSessionID_ != sessionID)
        return;
    if (!isRecording_ && !isFlushingFinalResult_)
        return;
    if (!text.isEmpty())
        hasProducedRecognitionText_ = true;
    composer_.feedOfflineUpdate(text, commit);
}

void AudioRecorderManager::restartRecognitionSafely()
{
    if (!isRecording_ || isRestartingRecognition_)
        return;
    isRestartingRecognition_ = true;
    renewSession();
    const QUuid rid = activeSessionID_;
    qCDebug(lcRecognition, "Recognition request ended: the utterance ended");
    scheduleRestart(kRestartDelaySeconds, [this, rid] {
        if (activeSessionID_ != rid || !isRecording_)
            return;
        startSpeechRecognitionRequest();
        setStatusText(kStatusListening);
        isRestartingRecognition_ = false;
    });
}

void AudioRecorderManager::configureSpokenCommands()
{
    if (!prefread::spokenFormattingCommands(defaults_)) {
        composer_.setSpokenCommands(nullptr);
        return;
    }
    composer_.setSpokenCommands(&SpokenCommandTable::forLocale(selectedLanguageLocale_()),
                                customWordsSource_ ? customWordsSource_() : nullptr);
}

void AudioRecorderManager::switchLanguageLive()
{
    updateRecognizerLocale();
    consecutiveErrorCount_ = 0;
    if (!isRecording_)
        return;
    // What was said so far keeps the commands of the language it was said in.
    composer_.commitCurrentUtteranceIntoPrefix();
    configureSpokenCommands();
    renewSession();
    endRecognitionRequest(true);
    startSpeechRecognitionRequest();
}

void AudioRecorderManager::retryInitialRecognition()
{
    hasRetriedInitialRecognition_ = true;
    captureStartedAt_ = scheduler_.uptime();
    setStatusText(kStatusPreparing);
    restartRecognitionSafely();
}

void AudioRecorderManager::handleRecognitionCallback(const std::optional<SpeechRecognitionResult>& result,
                                                     const std::optional<PlatformError>& error,
                                                     const std::shared_ptr<SpeechRecognizer>& recognizer,
                                                     const QUuid& sessionID)
{
    if (sessionID != activeSessionID_)
        return;

    if (result) {
        consecutiveErrorCount_ = 0;
        const QString text = result->formattedString.trimmed();
        if (!text.isEmpty()) {
            if (!hasProducedRecognitionText_)
                qCInfo(lcStartup, "First transcription after %f seconds", scheduler_.uptime() - captureStartedAt_);
            hasProducedRecognitionText_ = true;
            startupWatchdog_.cancel();
            composer_.feedSystemRecognizerResult(text);
        }
    }

    if (error) {
        const bool mayRetry = !hasProducedRecognitionText_ && !hasRetriedInitialRecognition_ && isRecording_;
        switch (classifyRecognitionError(*error, mayRetry)) {
        case RecognitionErrorResponse::ignore:
            return;
        case RecognitionErrorResponse::retryNotReady:
            print(QStringLiteral("[Velarin] Speech recognizer was not ready for ") +
                  (recognizer ? recognizer->localeIdentifier() : QString()) +
                  QStringLiteral(". Retrying automatically."));
            retryInitialRecognition();
            return;
        case RecognitionErrorResponse::endOfUtterance:
            if (isRecording_) {
                composer_.commitCurrentUtteranceIntoPrefix();
                restartRecognitionSafely();
            }
            return;
        case RecognitionErrorResponse::retryInitialRecognition:
            retryInitialRecognition();
            return;
        case RecognitionErrorResponse::count:
            break;
        }
        ++consecutiveErrorCount_;
        const QDateTime now = scheduler_.now();
        std::optional<double> sincePrevious;
        if (lastErrorTimestamp_)
            sincePrevious = lastErrorTimestamp_->msecsTo(now) / 1000.0;
        if (recognitionErrorsExceedThreshold(consecutiveErrorCount_, sincePrevious)) {
            print(QStringLiteral("[Velarin] Recognition error threshold exceeded: ") + error->localizedDescription);
            setStatusText(QStringLiteral("Listening paused (Network/Audio)"));
            return;
        }
        lastErrorTimestamp_ = now;
    }

    if (result && result->isFinal) {
        if (isRecording_) {
            composer_.commitCurrentUtteranceIntoPrefix();
            restartRecognitionSafely();
            return;
        }
        if (isFlushingFinalResult_)
            finalizeRecordingIfNeeded(sessionID);
    }
}

// MARK: microphone

void AudioRecorderManager::ensureEngineRunning(const QUuid& attemptID, bool standardInput,
                                               std::function<void(std::optional<PlatformError>)> done)
{
    const QString selection = devices_.selectedDeviceID();
    const bool wantIsolation = prefread::enableVoiceIsolation(defaults_);
    const float sensitivity = static_cast<float>(prefread::microphoneSensitivity(defaults_));
    // The device list and the route come from the sound server, which may be slow or stopped:
    // they are asked on the engine's thread, never on this one. The manager outlives the engine
    // controller, a member, which joins its worker before this object goes.
    AudioDeviceManager* devices = &devices_;
    auto route = [devices, selection, askRoute = wantIsolation && !standardInput]() -> EngineRoute {
        const AudioDeviceManager::InputRoute input = devices->resolveRoute(selection, askRoute);
        if (!input.available)
            return {std::nullopt, false, selectedMicrophoneGoneError()};
        return {input.deviceID, askRoute && input.voiceProcessingCompatible, std::nullopt};
    };

    // The tap runs on the audio thread and the start's answer on the engine's worker: both only
    // hand over to the main thread. The engine controller, a member, stops the engine and joins
    // its worker before this object is gone.
    std::shared_ptr<AudioCaptureBridge> bridge = audioBridge_;
    Scheduler* scheduler = &scheduler_;
    AudioReceiver receive = [this, bridge, sensitivity, attemptID, scheduler](const AudioBufferView& buffer) {
        const auto measured = bridge->process(buffer, sensitivity);
        if (!measured)
            return;
        const double duration = buffer.sampleRate > 0.0 ? buffer.frameCount / buffer.sampleRate : 0.0;
        scheduler->post(this,
                        [this, attemptID, m = *measured, duration] { handleMeasuredBuffer(attemptID, m, duration); });
    };

    engineController_.start(
        std::move(route), std::move(receive),
        [this, scheduler, attemptID, wantIsolation, done = std::move(done)](EngineStartResult result) {
            scheduler->post(this, [this, attemptID, wantIsolation, done, result = std::move(result)] {
                if (result.error) {
                    done(result.error);
                    return;
                }
                if (isCurrentAttempt(attemptID) && wantIsolation && !result.voiceProcessing &&
                    !hasReportedVoiceProcessingBypass_) {
                    hasReportedVoiceProcessingBypass_ = true;
                    emit audioModeFallback(QStringLiteral("Voice Isolation is unavailable for this audio route. "
                                                          "Using standard microphone input."));
                }
                done(std::nullopt);
            });
        });
}

void AudioRecorderManager::handleMeasuredBuffer(const QUuid& attemptID, const CaptureMeasurement& m, double duration)
{
    if (captureID_ != attemptID || !isRecording_)
        return;
    const double now = scheduler_.uptime();
    inputHealth_.lastBufferAt = now;
    if (m.peak > kSignalPeak)
        inputHealth_.lastSignalAt = now;
    if (!firstAudioAt_) {
        firstAudioAt_ = now;
        qCInfo(lcStartup, "First microphone buffer after %f seconds", now - captureStartedAt_);
    }
    if (m.level > kAudibleLevel)
        audibleAudioDuration_ += duration;
    setLevels(m.level, QVector<float>(m.bands.begin(), m.bands.end()));
}

void AudioRecorderManager::startStartupWatchdog(const QUuid& attemptID)
{
    startupWatchdog_.cancel();
    scheduleWatchdogTick(attemptID);
}

void AudioRecorderManager::scheduleWatchdogTick(const QUuid& attemptID)
{
    startupWatchdog_ = scheduler_.postAfter(this, kWatchdogTickSeconds, [this, attemptID] {
        if (!isCurrentAttempt(attemptID))
            return;
        // The tick may have ended this attempt or replaced or cancelled its watchdog on the way
        // (a failure, or a stop from an observer of the status).
        if (watchdogTick() && isCurrentAttempt(attemptID) && startupWatchdog_.isRunning())
            scheduleWatchdogTick(attemptID);
    });
}

// One tick; returns whether the watchdog keeps going.
bool AudioRecorderManager::watchdogTick()
{
    WatchdogSnapshot snapshot;
    snapshot.now = scheduler_.uptime();
    snapshot.captureStartedAt = captureStartedAt_;
    snapshot.health = inputHealth_;
    snapshot.audibleAudioDuration = audibleAudioDuration_;
    snapshot.offlineEngine = sessionWhisperModel_.has_value();
    snapshot.hasProducedRecognitionText = hasProducedRecognitionText_;
    if (!snapshot.offlineEngine && speechRecognizer_ && speechRecognizer_->isLoadingModel()) {
        snapshot.recognizerLoading = true;
        recognizerLoadedAt_ = snapshot.now;
    }
    snapshot.recognizerLoadedAt = recognizerLoadedAt_;
    snapshot.hasRetriedInitialRecognition = hasRetriedInitialRecognition_;
    snapshot.hasRetriedMicrophone = hasRetriedMicrophone_;
    snapshot.isPreparingToRecord = isPreparingToRecord_;
    snapshot.isRecording = isRecording_;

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
        captureStartedAt_ = snapshot.now;
        audibleAudioDuration_ = 0.0;
        qCInfo(lcStartup, "Startup stalled; retrying recognition once");
        setStatusText(QStringLiteral("Restarting speech recognition..."));
        restartRecognitionSafely();
        return true;
    }
    return false;
}

void AudioRecorderManager::recoverMicrophone()
{
    dropWhisperSession();
    hasRetriedMicrophone_ = true;
    // Nothing dictated so far is lost.
    composer_.commitCurrentUtteranceIntoPrefix();
    renewSession();
    endRecognitionRequest(true);
    restartRecognitionDebounceTask_.cancel();
    setIsRecording(false);
    setIsPreparingToRecord(true);
    setStatusText(QStringLiteral("Reconnecting microphone..."));
    captureID_ = QUuid::createUuid();
    const QUuid attemptID = captureID_;
    resetInputHealth();
    tearDownCapture(false);
    startStartupWatchdog(attemptID);
    qCInfo(lcStartup, "Audio input stalled; reconnecting selected microphone once");

    // The retry never uses voice processing.
    startMicrophone(attemptID, true, {});
}

void AudioRecorderManager::setupDeviceChangeObserver()
{
    connect(&devices_, &AudioDeviceManager::selectedDeviceIDChanged, this, &AudioRecorderManager::audioRouteChanged);
}

void AudioRecorderManager::audioRouteChanged()
{
    scheduler_.post(this, [this] { resetForDeviceChange(); });
}

// Drops every recording activity and the engine route, without a final text, a failure, a
// status change or a change to the transcript.
void AudioRecorderManager::resetForDeviceChange()
{
    endModelSession();
    setIsRecording(false);
    isFlushingFinalResult_ = false;
    endRecognitionRequest(true);
    finalizationTask_.cancel();
    abandonAttempt();
    hasReportedVoiceProcessingBypass_ = false;
    renewSession();
    tearDownCapture(true);
}

} // namespace kelto
