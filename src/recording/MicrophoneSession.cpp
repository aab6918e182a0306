/*
 * Starts the audio engine for one attempt, turns captured buffers into levels and health readings,
 * and runs the timer that checks on them. Buffers are measured on the audio thread and the engine
 * answers on its worker; both post to the main thread, where the session's fields change. The
 * attempt's ID travels with that work, so renewing it makes buffers and ticks still queued for the
 * old attempt fall away. A reconnection chains the same steps: new ID, cleared health, stop,
 * watchdog, engine start.
 */
#include "recording/MicrophoneSession.h"

#include "audio/AudioDeviceManager.h"
#include "support/Log.h"
#include "support/Messages.h"
#include "support/PreferenceReads.h"

namespace kelto {

namespace {

// Compared with the measured level, not the raw peak: only buffers above it add to the audible
// time the watchdog sees.
constexpr float kAudibleLevel = 0.04f;
constexpr float kSignalPeak = 1e-7f;

} // namespace

MicrophoneSession::MicrophoneSession(Services services, QObject* parent)
    : QObject(parent), scheduler_(services.scheduler), defaults_(services.defaults), devices_(services.devices),
      engineController_(std::move(services.driver))
{
}

MicrophoneSession::~MicrophoneSession()
{
    // The tap shares ownership of the bridge and may still be called until the engine has stopped,
    // so the bridge is detached from its recogniser first.
    audioBridge_->configure(nullptr, false, {});
    engineController_.stop(false);
}

QUuid MicrophoneSession::renewAttempt()
{
    captureID_ = QUuid::createUuid();
    return captureID_;
}

void MicrophoneSession::resetHealth()
{
    // Clearing `firstAudioAt_` lets the first-buffer delay be logged again, measured from this new
    // start time.
    captureStartedAt_ = scheduler_.uptime();
    inputHealth_ = AudioInputHealth{captureStartedAt_, std::nullopt, std::nullopt};
    firstAudioAt_.reset();
    audibleAudioDuration_ = 0.0;
}

void MicrophoneSession::restartStartupClock()
{
    captureStartedAt_ = scheduler_.uptime();
    inputHealth_ = AudioInputHealth{captureStartedAt_, std::nullopt, std::nullopt};
}

void MicrophoneSession::restartRecognitionClock(bool forgetAudibleSpeech)
{
    // Only the clock moves: `inputHealth_` keeps its own start time and its last buffer and signal
    // times, so a retried request does not make a working microphone look silent.
    captureStartedAt_ = scheduler_.uptime();
    if (forgetAudibleSpeech)
        audibleAudioDuration_ = 0.0;
}

void MicrophoneSession::ensureEngineRunning(const QUuid& attemptID, bool standardInput,
                                            std::function<void(std::optional<PlatformError>)> done)
{
    // The selection and preferences are read here on the main thread and copied into the closures,
    // so a later change takes effect at the next engine start.
    const QString selection = devices_.selectedDeviceID();
    const bool wantIsolation = prefread::enableVoiceIsolation(defaults_);
    const float sensitivity = static_cast<float>(prefread::microphoneSensitivity(defaults_));
    // The device list and the route come from the sound server, which may be slow or stopped:
    // they are asked on the engine's thread, never on this one. The device manager outlives the
    // engine controller, a member, which joins its worker before this object goes.
    AudioDeviceManager* devices = &devices_;
    // With `standardInput` set, `askRoute` is false, so the returned route has voice processing
    // off even if the user wants isolation and the device supports it.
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
        // For example, 480 frames at 48000 Hz give 0.01 seconds; a sample rate of zero gives a
        // duration of 0 instead of a division by zero.
        const double duration = buffer.sampleRate > 0.0 ? buffer.frameCount / buffer.sampleRate : 0.0;
        scheduler->post(this,
                        [this, attemptID, m = *measured, duration] { handleMeasuredBuffer(attemptID, m, duration); });
    };

    engineController_.start(
        std::move(route), std::move(receive),
        [this, scheduler, attemptID, wantIsolation, done = std::move(done)](EngineStartResult result) {
            scheduler->post(this, [this, attemptID, wantIsolation, done, result = std::move(result)] {
                // An error is passed on without checking the attempt, and so is success below:
                // `done` also runs for a superseded attempt, and the caller has to compare IDs
                // itself.
                if (result.error) {
                    done(result.error);
                    return;
                }
                if (isCurrentAttempt(attemptID) && wantIsolation && !result.voiceProcessing &&
                    !hasReportedVoiceProcessingBypass_) {
                    hasReportedVoiceProcessingBypass_ = true;
                    emit voiceProcessingUnavailable(msg::audio::voiceIsolationUnavailable);
                }
                done(std::nullopt);
            });
        });
}

void MicrophoneSession::stop(bool resetRoute)
{
    engineController_.stop(resetRoute);
    startupWatchdog_.cancel();
}

void MicrophoneSession::handleMeasuredBuffer(const QUuid& attemptID, const CaptureMeasurement& m, double duration)
{
    // A buffer posted before a stop or a new attempt can arrive afterwards; dropping it keeps it
    // from refreshing the new attempt's health or moving cleared levels.
    if (!isCurrentAttempt(attemptID) || !listening_)
        return;
    const double now = scheduler_.uptime();
    inputHealth_.lastBufferAt = now;
    // Buffers that arrive without signal update only `lastBufferAt`, which lets a silent input be
    // told apart from one that delivers nothing.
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

void MicrophoneSession::startStartupWatchdog(const QUuid& attemptID, std::function<bool()> tick)
{
    startupWatchdog_.cancel();
    scheduleWatchdogTick(attemptID, std::move(tick));
}

void MicrophoneSession::scheduleWatchdogTick(const QUuid& attemptID, std::function<bool()> tick)
{
    // Each tick is a one-shot task that schedules its successor, so ticks never overlap and
    // returning false is enough to end the chain.
    startupWatchdog_ = scheduler_.postAfter(this, kWatchdogTickSeconds, [this, attemptID, tick = std::move(tick)] {
        if (!isCurrentAttempt(attemptID))
            return;
        // The tick may have ended this attempt or replaced or cancelled its watchdog on the way
        // (a failure, or a stop from an observer of the status).
        if (tick() && isCurrentAttempt(attemptID) && startupWatchdog_.isRunning())
            scheduleWatchdogTick(attemptID, tick);
    });
}

WatchdogSnapshot MicrophoneSession::watchdogSnapshot() const
{
    WatchdogSnapshot snapshot;
    snapshot.now = scheduler_.uptime();
    snapshot.captureStartedAt = captureStartedAt_;
    snapshot.health = inputHealth_;
    snapshot.audibleAudioDuration = audibleAudioDuration_;
    snapshot.hasRetriedMicrophone = hasRetriedMicrophone_;
    return snapshot;
}

void MicrophoneSession::reconnect(std::function<bool()> tick,
                                  std::function<void(const QUuid& attemptID, std::optional<PlatformError>)> done)
{
    // The order matters. The new ID comes first so that leftovers of the old engine are ignored,
    // and `stop` cancels the watchdog, so the new one can only be started after it. It starts
    // before the engine does, so the wait for the engine's answer is watched too.
    hasRetriedMicrophone_ = true;
    const QUuid attemptID = renewAttempt();
    resetHealth();
    stop(false);
    startStartupWatchdog(attemptID, std::move(tick));
    qCInfo(lcStartup, "Audio input stalled; reconnecting selected microphone once");
    // The retry never uses voice processing.
    ensureEngineRunning(attemptID, true, [attemptID, done = std::move(done)](std::optional<PlatformError> error) {
        done(attemptID, error);
    });
}

void MicrophoneSession::setLevels(float level, const QVector<float>& bands)
{
    // Unchanged values emit nothing, so clearing levels that are already zero does not wake
    // observers.
    if (audioLevel_ == level && frequencyBands_ == bands)
        return;
    audioLevel_ = level;
    frequencyBands_ = bands;
    emit levelsChanged();
}

void MicrophoneSession::clearLevels() { setLevels(0.0f, QVector<float>(6, 0.0f)); }

} // namespace kelto
