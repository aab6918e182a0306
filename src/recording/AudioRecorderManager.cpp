#include "recording/AudioRecorderManager.h"

#include "audio/AudioDeviceManager.h"
#include "platform/RecordingPermissions.h"
#include "support/Log.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "whisper/ModelEngine.h"

#include <QDir>

#include <cmath>
#include <cstdio>

namespace kelto {

namespace {

constexpr double kRestartDelay = 0.12;
constexpr double kFinalResultWait = 0.7;
constexpr double kWatchdogTick = 0.5;
constexpr double kNoBufferLimit = 4.0;
constexpr double kNoSignalLimit = 8.0;
constexpr double kNoTextLimit = 8.0;
constexpr double kAudibleSpeechNeeded = 1.5;
constexpr float kAudibleLevel = 0.04f;
constexpr float kSignalPeak = 1e-7f;

const QString kAssistantDomain = QStringLiteral("kAFAssistantErrorDomain");
const QString kRecognizerDomain = QStringLiteral("kSFSpeechRecognizerErrorDomain");
const QString kCocoaDomain = QStringLiteral("NSCocoaErrorDomain");
const QString kPosixDomain = QStringLiteral("NSPOSIXErrorDomain");
constexpr long kAudioUnitInitializationFailed = -10875;

const QString kStatusPreparing = QStringLiteral("Preparing speech recognition...");
const QString kStatusListening = QStringLiteral("Listening...");

const QString kSoundServerUnreachable = QStringLiteral(
    "The sound server (PulseAudio or PipeWire) cannot be reached. Check that PulseAudio or PipeWire is running, "
    "that a microphone (an input source) is present, and that the right one is chosen in Kelto Settings > General > "
    "Microphone & Audio, then try again.");
const QString kMicrophoneAccessRefused = QStringLiteral(
    "The sound server (PulseAudio or PipeWire) refused Kelto access to the microphone. Start Kelto as the user "
    "logged in to this desktop, and allow microphone access if your desktop's privacy settings have a switch for "
    "it, then try again.");

bool isIgnoredRecognitionError(const PlatformError& e)
{
    return e.is(kAssistantDomain, 216) || e.is(kCocoaDomain, 3072) || e.is(kPosixDomain, 89);
}

bool isRecognizerNotReady(const PlatformError& e)
{
    return e.is(kAssistantDomain, 1110) || e.is(kAssistantDomain, 1101) || e.is(kAssistantDomain, 1107) ||
           e.is(kRecognizerDomain, 7);
}

// The first language part of a locale ("pt-BR" -> "pt"), or "en".
QString languageCode(const QString& locale)
{
    const QStringList parts = locale.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QStringLiteral("en") : parts.first();
}

} // namespace

AudioRecorderManager::AudioRecorderManager(Services services, QObject* parent)
    : DictationRecorder(parent), scheduler_(services.scheduler), defaults_(services.defaults),
      notifications_(services.notifications), devices_(services.devices), speech_(services.speech),
      permissions_(services.permissions), models_(services.models), modelEngine_(services.modelEngine),
      offlineSessions_(services.offlineSessions), selectedLanguageLocale_(std::move(services.selectedLanguageLocale)),
      engineController_(std::move(services.driver)), composer_(services.scheduler)
{
    TranscriptComposer::Hooks hooks;
    hooks.activeSessionID = [this] { return activeSessionID_; };
    hooks.renewActiveSessionID = [this] { activeSessionID_ = QUuid::createUuid(); };
    hooks.isRecording = [this] { return isRecording_; };
    hooks.isFlushingFinalResult = [this] { return isFlushingFinalResult_; };
    hooks.markRecognitionTextProduced = [this] { hasProducedRecognitionText_ = true; };
    hooks.endRecognitionRequest = [this] { endRecognitionRequest(true); };
    hooks.startSpeechRecognitionRequest = [this] { startSpeechRecognitionRequest(); };
    composer_.hooks = std::move(hooks);
    composer_.onLiveTranscriptWithCursorUpdated = [this](const QString& text, int cursor) {
        if (onLiveTranscriptWithCursorUpdated)
            onLiveTranscriptWithCursorUpdated(text, cursor);
    };
    composer_.onLiveTranscriptUpdated = [this](const QString& text) {
        if (onLiveTranscriptUpdated)
            onLiveTranscriptUpdated(text);
    };
    connect(&composer_, &TranscriptComposer::liveTranscriptionChanged, this, &DictationRecorder::stateChanged);

    updateRecognizerLocale();
    setupDeviceChangeObserver();
}

AudioRecorderManager::~AudioRecorderManager()
{
    alive_.reset();
    cancelTask(pendingStartTask_);
    cancelTask(finalizationTask_);
    cancelTask(startupWatchdog_);
    composer_.restartRecognitionDebounceTask().cancel();
    if (recognitionTask_)
        recognitionTask_->cancel();
    if (whisperSession_)
        whisperSession_->cancel();
    audioBridge_->configure(nullptr, false, {});
    engineController_.stop(false);
}

void AudioRecorderManager::cancelTask(TaskRef& task)
{
    if (task)
        task->cancel();
    task.reset();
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

void AudioRecorderManager::print(const QString& line)
{
    if (consoleLine) {
        consoleLine(line);
        return;
    }
    std::fprintf(stdout, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stdout);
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
    permissions_.requestMicrophoneAccess(guarded([this, finish](bool microphone) {
        if (models_.selectedID() != kSystemRecognizerModelID) {
            finish(microphone);
            return;
        }
        permissions_.requestSpeechRecognitionAuthorization(guarded([finish, microphone](AuthorizationStatus status) {
            finish(microphone && status == AuthorizationStatus::authorized);
        }));
    }));
}

// MARK: start

void AudioRecorderManager::startRecording()
{
    if (isRecording_ || isPreparingToRecord_)
        return;

    models_.refresh();
    sessionWhisperModel_ = models_.selectedModel();
    const bool offline = models_.selectedID() != kSystemRecognizerModelID;
    if (offline) {
        if (!sessionWhisperModel_ || !models_.isInstalled(sessionWhisperModel_->id)) {
            failRecording(QStringLiteral(
                "Download or select a ready model in Settings > Speech Models, or choose System Speech."));
            return;
        }
        if (sessionWhisperModel_->englishOnly && !selectedLanguageLocale_().startsWith(QLatin1String("en"))) {
            failRecording(QStringLiteral("The selected model is English-only. Choose English as the dictation "
                                         "language, or download a multilingual model in Settings > Speech Models."));
            return;
        }
    }

    if (!permissionsPresent()) {
        setIsPreparingToRecord(true);
        setStatusText(kStatusPreparing);
        cancelTask(pendingStartTask_);
        auto task = std::make_shared<Task>();
        pendingStartTask_ = task;
        requestPermissions(guarded([this, task](bool granted) {
            if (task->cancelled)
                return;
            pendingStartTask_.reset();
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

    // Reset for a new recording.
    consecutiveErrorCount_ = 0;
    dropWhisperSession();
    models_.setSessionActive(true);
    isRestartingRecognition_ = false;
    cancelTask(finalizationTask_);
    composer_.restartRecognitionDebounceTask().cancel();
    if (recognitionTask_)
        recognitionTask_->cancel();
    if (recognitionRequest_)
        recognitionRequest_->endAudio();
    audioBridge_->configure(nullptr, false, {});
    hasProducedRecognitionText_ = false;
    hasRetriedInitialRecognition_ = false;
    activeSessionID_ = QUuid::createUuid();
    composer_.clearWithoutPublishing();
    isFlushingFinalResult_ = false;
    setIsPreparingToRecord(true);
    setStatusText(QStringLiteral("Starting microphone..."));
    captureID_ = QUuid::createUuid();
    const QUuid attemptID = captureID_;
    resetInputHealth();
    hasRetriedMicrophone_ = false;
    qCInfo(lcStartup, "Microphone startup requested");

    auto task = std::make_shared<Task>();
    pendingStartTask_ = task;
    task->timer = scheduler_.postAfter(0.0, guarded([this, task, attemptID] { runStartSequence(task, attemptID); }));
}

void AudioRecorderManager::resetInputHealth()
{
    captureStartedAt_ = scheduler_.uptime();
    inputHealth_ = AudioInputHealth{captureStartedAt_, std::nullopt, std::nullopt};
    firstAudioAt_.reset();
    audibleAudioDuration_ = 0.0;
}

bool AudioRecorderManager::isCurrentAttempt(const TaskRef& task, const QUuid& attemptID) const
{
    return !task->cancelled && captureID_ == attemptID;
}

void AudioRecorderManager::runStartSequence(const TaskRef& task, const QUuid& attemptID)
{
    if (!isCurrentAttempt(task, attemptID))
        return;
    if (!sessionWhisperModel_) {
        continueStartAfterModel(task, attemptID);
        return;
    }
    setStatusText(QStringLiteral("Loading offline model\u2026"));
    const QString modelPath = QDir(models_.folder()).filePath(sessionWhisperModel_->id + QStringLiteral(".bin"));
    modelEngine_.prepare(modelPath, guarded([this, task, attemptID](std::optional<QString> error) {
        if (!isCurrentAttempt(task, attemptID))
            return;
        if (error) {
            pendingStartTask_.reset();
            failRecording(userFacingAudioError({QStringLiteral("WhisperFailure"), 0, *error}));
            return;
        }
        continueStartAfterModel(task, attemptID);
    }));
}

void AudioRecorderManager::continueStartAfterModel(const TaskRef& task, const QUuid& attemptID)
{
    captureStartedAt_ = scheduler_.uptime();
    inputHealth_ = AudioInputHealth{captureStartedAt_, std::nullopt, std::nullopt};
    startStartupWatchdog(captureID_);
    ensureEngineRunning(captureID_, false, task,
                        [this, task, attemptID](std::optional<PlatformError> error) {
                            if (!isCurrentAttempt(task, attemptID))
                                return;
                            pendingStartTask_.reset();
                            if (error) {
                                failRecording(audioFailureMessage(*error));
                                return;
                            }
                            setIsPreparingToRecord(false);
                            setIsRecording(true);
                            setStatusText(kStatusListening);
                            qCInfo(lcStartup, "Microphone ready after %f seconds",
                                   scheduler_.uptime() - captureStartedAt_);
                            startSpeechRecognitionRequest();
                        });
}

// MARK: stop, cancel, fail, finalise

void AudioRecorderManager::stopRecording()
{
    if (!isRecording_)
        return;
    composer_.restartRecognitionDebounceTask().cancel();
    composer_.restartRecognitionDebounceTask() = {};
    isFlushingFinalResult_ = true;
    setIsRecording(false);
    audioBridge_->configure(recognitionRequest_, false, {});
    if (recognitionRequest_)
        recognitionRequest_->endAudio();
    if (recognitionTask_)
        recognitionTask_->finish();
    engineController_.stop(false);
    cancelTask(startupWatchdog_);
    setLevels(0.0f, QVector<float>(6, 0.0f));
    setStatusText(QStringLiteral("Finishing..."));

    const QUuid sid = activeSessionID_;
    cancelTask(finalizationTask_);
    auto task = std::make_shared<Task>();
    finalizationTask_ = task;
    if (whisperSession_) {
        std::shared_ptr<OfflineRecognitionSession> session = whisperSession_;
        session->finish(guarded([this, task, sid, session](const OfflineRecognitionSession::FinishResult& result) {
            if (result.cancelled || task->cancelled || activeSessionID_ != sid)
                return;
            if (result.errorMessage)
                failRecording(*result.errorMessage);
            else
                finalizeRecordingIfNeeded(sid);
        }));
    } else {
        task->timer = scheduler_.postAfter(kFinalResultWait, guarded([this, task, sid] {
            if (!task->cancelled)
                finalizeRecordingIfNeeded(sid);
        }));
    }
}

void AudioRecorderManager::finalizeRecordingIfNeeded(const QUuid& sessionID)
{
    if (!isFlushingFinalResult_ || activeSessionID_ != sessionID)
        return;
    cancelTask(finalizationTask_);
    isFlushingFinalResult_ = false;
    const QString text = composer_.finalText();
    setStatusText(QStringLiteral("Stopped"));
    dropWhisperSession();
    models_.setSessionActive(false);
    if (onFinalRecordingFinished)
        onFinalRecordingFinished(text);
    recognitionRequest_.reset();
    recognitionTask_.reset();
    audioBridge_->configure(nullptr, false, {});
}

void AudioRecorderManager::cancelRecording()
{
    if (!isRecording_ && !isFlushingFinalResult_ && !isPreparingToRecord_)
        return;
    dropWhisperSession();
    models_.setSessionActive(false);
    activeSessionID_ = QUuid::createUuid();
    captureID_ = QUuid::createUuid();
    cancelTask(pendingStartTask_);
    setIsPreparingToRecord(false);
    cancelTask(finalizationTask_);
    composer_.restartRecognitionDebounceTask().cancel();
    isFlushingFinalResult_ = false;
    setIsRecording(false);
    endRecognitionRequest(true);
    engineController_.stop(false);
    cancelTask(startupWatchdog_);
    composer_.resetTextBuffer();
    setStatusText(QStringLiteral("Cancelled"));
    setLevels(0.0f, QVector<float>(6, 0.0f));
}

void AudioRecorderManager::failRecording(const QString& message)
{
    if (isRecording_ || isFlushingFinalResult_ || isPreparingToRecord_)
        cancelRecording();
    setStatusText(message);
    if (onRecordingFailed)
        onRecordingFailed(message);
}

void AudioRecorderManager::dropWhisperSession()
{
    if (whisperSession_) {
        auto session = std::move(whisperSession_);
        whisperSession_.reset();
        session->cancel();
    }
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

// MARK: transcript buffer

void AudioRecorderManager::resetTextBuffer() { composer_.resetTextBuffer(); }

void AudioRecorderManager::syncManualEdit(const QString& text, std::optional<int> cursorLocation)
{
    std::optional<qsizetype> location;
    if (cursorLocation)
        location = *cursorLocation;
    composer_.syncManualEdit(text, location);
}

void AudioRecorderManager::setCursor(const QString& text, int cursorLocation, int selectionLength)
{
    composer_.setCursor(text, cursorLocation, selectionLength);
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
        QString language;
        if (sessionWhisperModel_->englishOnly) {
            if (!locale.startsWith(QLatin1String("en"))) {
                failRecording(QStringLiteral("This model is English-only. Select English or a multilingual model."));
                return;
            }
            language = QStringLiteral("en");
        } else {
            language = languageCode(locale);
        }
        activeSessionID_ = QUuid::createUuid();
        const QUuid sid = activeSessionID_;
        const QString modelPath = QDir(models_.folder()).filePath(sessionWhisperModel_->id + QStringLiteral(".bin"));
        std::shared_ptr<OfflineRecognitionSession> session = offlineSessions_.create(
            modelPath, language,
            guarded([this, sid](const QString& text, bool commit) { composer_.feedOfflineUpdate(text, commit, sid); }),
            guarded([this, sid](const QString& message) {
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
    activeSessionID_ = QUuid::createUuid();
    const QUuid sid = activeSessionID_;
    audioBridge_->configure(recognitionRequest_, isRecording_, {});

    // The handler runs on the recogniser's thread: it only hands the report to the main thread.
    auto recognizer = speechRecognizer_;
    Scheduler* scheduler = &scheduler_;
    std::weak_ptr<int> alive = alive_;
    recognitionTask_ = speechRecognizer_->recognitionTask(
        recognitionRequest_, [this, scheduler, alive, recognizer, sid](std::optional<SpeechRecognitionResult> result,
                                                                       std::optional<PlatformError> error) {
            scheduler->post([this, alive, recognizer, sid, result = std::move(result), error = std::move(error)] {
                if (!alive.expired())
                    handleRecognitionCallback(result, error, recognizer, sid);
            });
        });
}

void AudioRecorderManager::restartRecognitionSafely()
{
    if (!isRecording_ || isRestartingRecognition_)
        return;
    isRestartingRecognition_ = true;
    activeSessionID_ = QUuid::createUuid();
    const QUuid rid = activeSessionID_;
    endRecognitionRequest(true);

    TaskHandle& debounce = composer_.restartRecognitionDebounceTask();
    debounce.cancel();
    debounce = scheduler_.postAfter(kRestartDelay, guarded([this, rid] {
        if (activeSessionID_ != rid || !isRecording_)
            return;
        startSpeechRecognitionRequest();
        setStatusText(kStatusListening);
        isRestartingRecognition_ = false;
    }));
}

void AudioRecorderManager::switchLanguageLive()
{
    updateRecognizerLocale();
    consecutiveErrorCount_ = 0;
    if (!isRecording_)
        return;
    composer_.commitCurrentUtteranceIntoPrefix();
    activeSessionID_ = QUuid::createUuid();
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
            cancelTask(startupWatchdog_);
            composer_.feedSystemRecognizerResult(text, sessionID);
        }
    }

    if (error) {
        if (isIgnoredRecognitionError(*error))
            return;
        const bool mayRetry = !hasProducedRecognitionText_ && !hasRetriedInitialRecognition_ && isRecording_;
        if (isRecognizerNotReady(*error) && mayRetry) {
            print(QStringLiteral("[Velarin] Speech recognizer was not ready for ") +
                  (recognizer ? recognizer->localeIdentifier() : QString()) + QStringLiteral(". Retrying automatically."));
            retryInitialRecognition();
            return;
        }
        if (error->is(kAssistantDomain, 203)) {
            if (isRecording_) {
                composer_.commitCurrentUtteranceIntoPrefix();
                restartRecognitionSafely();
            }
            return;
        }
        if (mayRetry) {
            retryInitialRecognition();
            return;
        }
        ++consecutiveErrorCount_;
        const QDateTime now = scheduler_.now();
        const double gap = lastErrorTimestamp_ ? lastErrorTimestamp_->msecsTo(now) / 1000.0 : INFINITY;
        if (gap < 1.0 && consecutiveErrorCount_ > 3) {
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

void AudioRecorderManager::ensureEngineRunning(const QUuid& attemptID, bool standardInput, const TaskRef& task,
                                               std::function<void(std::optional<PlatformError>)> done)
{
    devices_.refreshDevices();
    std::optional<std::uint32_t> deviceID;
    const QString selection = devices_.selectedDeviceID();
    for (const AudioInputDevice& device : devices_.availableInputDevices()) {
        if (device.id == selection) {
            deviceID = device.deviceID;
            break;
        }
    }
    if (selection != kDefaultInputDeviceID && !deviceID) {
        done(selectedMicrophoneGoneError());
        return;
    }

    const bool wantIsolation = prefread::enableVoiceIsolation(defaults_);
    const bool voiceProcessing = wantIsolation && devices_.isVoiceProcessingRouteLikelyCompatible() && !standardInput;
    const float sensitivity = static_cast<float>(prefread::microphoneSensitivity(defaults_));

    // The tap runs on the audio thread: it touches only the bridge and hands levels over.
    std::shared_ptr<AudioCaptureBridge> bridge = audioBridge_;
    Scheduler* scheduler = &scheduler_;
    std::weak_ptr<int> alive = alive_;
    AudioReceiver receive = [this, bridge, sensitivity, attemptID, scheduler, alive](const AudioBufferView& buffer) {
        const auto measured = bridge->process(buffer, sensitivity);
        if (!measured)
            return;
        const double duration = buffer.sampleRate > 0.0 ? buffer.frameCount / buffer.sampleRate : 0.0;
        scheduler->post([this, alive, attemptID, m = *measured, duration] {
            if (!alive.expired())
                handleMeasuredBuffer(attemptID, m, duration);
        });
    };

    engineController_.start(
        deviceID, voiceProcessing, std::move(receive),
        [this, scheduler, alive, attemptID, task, wantIsolation, done = std::move(done)](EngineStartResult result) {
            scheduler->post([this, alive, attemptID, task, wantIsolation, done, result = std::move(result)] {
                if (alive.expired())
                    return;
                if (result.error) {
                    done(result.error);
                    return;
                }
                if (!task->cancelled && captureID_ == attemptID && wantIsolation && !result.voiceProcessing &&
                    !hasReportedVoiceProcessingBypass_) {
                    hasReportedVoiceProcessingBypass_ = true;
                    if (onAudioModeFallback)
                        onAudioModeFallback(QStringLiteral("Voice Isolation is unavailable for this audio route. "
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
    cancelTask(startupWatchdog_);
    auto watchdog = std::make_shared<Task>();
    startupWatchdog_ = watchdog;
    scheduleWatchdogTick(watchdog, attemptID);
}

void AudioRecorderManager::scheduleWatchdogTick(const TaskRef& watchdog, const QUuid& attemptID)
{
    if (watchdog->cancelled)
        return;
    watchdog->timer = scheduler_.postAfter(kWatchdogTick, guarded([this, watchdog, attemptID] {
        if (watchdog->cancelled || captureID_ != attemptID)
            return;
        if (watchdogTick())
            scheduleWatchdogTick(watchdog, attemptID);
    }));
}

// One tick; returns whether the watchdog keeps going.
bool AudioRecorderManager::watchdogTick()
{
    const double now = scheduler_.uptime();
    const double elapsed = now - captureStartedAt_;
    const bool noBuffer = now - inputHealth_.lastBufferAt.value_or(inputHealth_.startedAt) >= kNoBufferLimit;
    const bool noSignal = now - inputHealth_.lastSignalAt.value_or(inputHealth_.startedAt) >= kNoSignalLimit;
    const bool stalled = noBuffer || noSignal;

    bool act = stalled;
    if (!sessionWhisperModel_ && !hasProducedRecognitionText_ && elapsed >= kNoTextLimit)
        act = audibleAudioDuration_ >= kAudibleSpeechNeeded || hasRetriedInitialRecognition_ || stalled;
    if (!act)
        return true;

    if (isPreparingToRecord_) {
        qCCritical(lcStartup, "Microphone initialization timed out");
        // A start still waiting for the sound server to answer is the server's fault.
        failRecording(permissions_.microphoneAccessProblem() == MicrophoneAccessProblem::serverUnreachable
                          ? kSoundServerUnreachable
                          : QStringLiteral("The microphone did not finish starting. Please check the selected "
                                           "microphone and try again."));
        return false;
    }
    if (!isRecording_)
        return false;
    if (stalled) {
        if (hasRetriedMicrophone_)
            failRecording(QStringLiteral("The selected microphone is sending no audio. Check its mute switch, "
                                         "reconnect it, or choose another microphone in Kelto Settings > General > "
                                         "Microphone & Audio."));
        else
            recoverMicrophone();
        return false;
    }
    if (hasRetriedInitialRecognition_) {
        qCCritical(lcStartup, "Speech startup failed after retry");
        failRecording(QStringLiteral("Speech recognition is not responding. Check your internet connection and "
                                     "selected language, then try again."));
        return false;
    }
    hasRetriedInitialRecognition_ = true;
    captureStartedAt_ = now;
    audibleAudioDuration_ = 0.0;
    qCInfo(lcStartup, "Startup stalled; retrying recognition once");
    setStatusText(QStringLiteral("Restarting speech recognition..."));
    restartRecognitionSafely();
    return true;
}

void AudioRecorderManager::recoverMicrophone()
{
    dropWhisperSession();
    hasRetriedMicrophone_ = true;
    composer_.commitCurrentUtteranceIntoPrefix();
    activeSessionID_ = QUuid::createUuid();
    endRecognitionRequest(true);
    composer_.restartRecognitionDebounceTask().cancel();
    setIsRecording(false);
    setIsPreparingToRecord(true);
    setStatusText(QStringLiteral("Reconnecting microphone..."));
    captureID_ = QUuid::createUuid();
    const QUuid attemptID = captureID_;
    resetInputHealth();
    engineController_.stop(false);
    startStartupWatchdog(attemptID);
    qCInfo(lcStartup, "Audio input stalled; reconnecting selected microphone once");

    auto task = std::make_shared<Task>();
    pendingStartTask_ = task;
    ensureEngineRunning(attemptID, true, task, [this, task, attemptID](std::optional<PlatformError> error) {
        if (!isCurrentAttempt(task, attemptID))
            return;
        if (error) {
            failRecording(audioFailureMessage(*error));
            return;
        }
        pendingStartTask_.reset();
        setIsPreparingToRecord(false);
        setIsRecording(true);
        setStatusText(kStatusListening);
        startSpeechRecognitionRequest();
    });
}

void AudioRecorderManager::setupDeviceChangeObserver()
{
    auto reset = [this](const QVariantMap&) { scheduler_.post(guarded([this] { resetForDeviceChange(); })); };
    deviceChangedObserver_ = notifications_.observe(kSelectedDeviceChangedNotification, reset);
    audioProcessingObserver_ = notifications_.observe(kAudioProcessingChangedNotification, reset);
}

void AudioRecorderManager::resetForDeviceChange()
{
    dropWhisperSession();
    models_.setSessionActive(false);
    setIsRecording(false);
    isFlushingFinalResult_ = false;
    if (recognitionRequest_)
        recognitionRequest_->endAudio();
    if (recognitionTask_)
        recognitionTask_->cancel();
    recognitionRequest_.reset();
    recognitionTask_.reset();
    cancelTask(finalizationTask_);
    cancelTask(pendingStartTask_);
    setIsPreparingToRecord(false);
    hasReportedVoiceProcessingBypass_ = false;
    captureID_ = QUuid::createUuid();
    activeSessionID_ = QUuid::createUuid();
    cancelTask(startupWatchdog_);
    engineController_.stop(true);
    audioBridge_->configure(nullptr, false, {});
}

QString AudioRecorderManager::microphoneAccessMessage(MicrophoneAccessProblem problem)
{
    // Linux has no microphone or speech permission to grant: what is missing is the sound
    // server's answer, or its consent.
    return problem == MicrophoneAccessProblem::serverUnreachable ? kSoundServerUnreachable : kMicrophoneAccessRefused;
}

QString AudioRecorderManager::audioFailureMessage(const PlatformError& error)
{
    // A sound server that went away explains every capture failure: the device list comes back
    // empty and no stream opens.
    if (permissions_.microphoneAccessProblem() == MicrophoneAccessProblem::serverUnreachable)
        return kSoundServerUnreachable;
    return userFacingAudioError(error);
}

QString AudioRecorderManager::userFacingAudioError(const PlatformError& error)
{
    if (error.code == kAudioUnitInitializationFailed)
        return QStringLiteral("The sound server could not initialize the current microphone and output-device combination. "
                              "Choose System Default Microphone, disconnect conflicting Bluetooth/USB audio devices, "
                              "or turn off Voice Isolation.");
    if (error.domain == kAudioErrorDomain)
        return error.localizedDescription;
    return QStringLiteral("Audio could not start: ") + error.localizedDescription;
}

} // namespace kelto
