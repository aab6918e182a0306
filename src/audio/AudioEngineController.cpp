/*
 * Runs microphone capture through two layers: the controller queues starts and stops on one
 * worker, and the driver carries them out. For each attempt startGraph() builds a fresh engine,
 * sets its input, installs the tap and starts it. It leaves a half-built engine behind when it
 * fails, so startEngine() calls reset() before it retries or reports the error. The driver's state
 * has no lock of its own and relies on the queue to bring calls one at a time.
 */
#include "audio/AudioEngineController.h"

#include "audio/AudioDeviceManager.h"
#include "platform/AudioBackend.h"
#include "support/Messages.h"

namespace kelto {

namespace {
constexpr int kTapFrames = 1024;
} // namespace

PlatformError microphoneUnavailableError()
{
    return {kAudioErrorDomain, kAudioErrorUnavailable, msg::audio::microphoneUnavailable};
}

PlatformError selectedMicrophoneGoneError()
{
    return {kAudioErrorDomain, kAudioErrorDeviceGone, msg::audio::microphoneGone};
}

// MARK: controller

AudioEngineController::AudioEngineController(std::unique_ptr<AudioEngineDriving> driver)
    : driver_(std::move(driver)), queue_("Velarin.audio-engine")
{
}

AudioEngineController::~AudioEngineController() = default;

void AudioEngineController::start(std::optional<std::uint32_t> deviceID, bool voiceProcessing, AudioReceiver receive,
                                  std::function<void(EngineStartResult)> done)
{
    queue_.async([this, deviceID, voiceProcessing, receive = std::move(receive), done = std::move(done)]() mutable {
        EngineStartResult result = driver_->startEngine(deviceID, voiceProcessing, std::move(receive));
        if (done)
            done(std::move(result));
    });
}

void AudioEngineController::start(std::function<EngineRoute()> route, AudioReceiver receive,
                                  std::function<void(EngineStartResult)> done)
{
    queue_.async([this, route = std::move(route), receive = std::move(receive), done = std::move(done)]() mutable {
        // Asked inside the queued task, so no other start or stop can slip in between the answer
        // and its use. Unlike `done`, `route` must be set: calling an empty std::function throws.
        const EngineRoute chosen = route();
        EngineStartResult result;
        if (chosen.error)
            result.error = chosen.error;
        else
            result = driver_->startEngine(chosen.deviceID, chosen.voiceProcessing, std::move(receive));
        if (done)
            done(std::move(result));
    });
}

void AudioEngineController::stop(bool resetRoute)
{
    queue_.async([this, resetRoute] { driver_->stopEngine(resetRoute); });
}

// MARK: driver

SystemAudioEngineDriver::SystemAudioEngineDriver(AudioBackend& backend) : backend_(backend) {}

// Stops an engine that is still running when the driver goes, instead of leaving that to the
// engine's destructor.
SystemAudioEngineDriver::~SystemAudioEngineDriver() { reset(); }

EngineStartResult SystemAudioEngineDriver::startEngine(std::optional<std::uint32_t> deviceID, bool voiceProcessing,
                                                       AudioReceiver receive)
{
    // After one refusal later starts go straight to plain input, until stopEngine(true) clears the
    // flag.
    const bool useVP = voiceProcessing && !voiceProcessingUnavailable_;
    // `receive` is passed by reference and not moved, because the retry below needs it again.
    auto error = startGraph(deviceID, useVP, receive);
    if (!error)
        return {useVP, std::nullopt};

    reset();
    if (useVP) {
        // Voice processing refused this route; plain input from now on, until the route changes.
        voiceProcessingUnavailable_ = true;
        error = startGraph(deviceID, false, receive);
        if (!error)
            return {false, std::nullopt};
    }
    // Takes down a failed retry; after a failed plain first attempt the engine is already gone and
    // this does nothing. The error returned is that of the last attempt.
    reset();
    return {false, std::move(error)};
}

void SystemAudioEngineDriver::stopEngine(bool resetRoute)
{
    reset();
    if (resetRoute)
        voiceProcessingUnavailable_ = false;
}

std::optional<PlatformError> SystemAudioEngineDriver::startGraph(std::optional<std::uint32_t> deviceID,
                                                                 bool voiceProcessing, const AudioReceiver& receive)
{
    // A start while an engine is running replaces it, so there is never more than one.
    reset();
    engine_ = backend_.createEngine();
    if (!engine_)
        return microphoneUnavailableError();
    AudioEngine& node = *engine_;

    if (node.isVoiceProcessingEnabled() != voiceProcessing) {
        if (auto error = node.setVoiceProcessingEnabled(voiceProcessing))
            return error;
    }
    if (!AudioDeviceManager::applyDevice(deviceID, node))
        return selectedMicrophoneGoneError();

    // Read only after voice processing and the device are set, so the tap gets the format of the
    // input actually chosen. The input format is the fallback when the output format is unusable.
    AudioStreamFormat format = node.outputFormat();
    if (!format.isUsable())
        format = node.inputFormat();
    if (!format.isUsable())
        return microphoneUnavailableError();

    node.installTap(kTapFrames, format, [receive](const AudioBufferView& buffer) {
        if (receive)
            receive(buffer);
    });
    // Set before start(), so that reset() also removes the tap when the start fails.
    tapInstalled_ = true;

    if (auto error = node.start())
        return error;
    return std::nullopt;
}

void SystemAudioEngineDriver::reset()
{
    if (!engine_)
        return;
    engine_->stop();
    // startGraph() can fail before the tap is installed, so the engine's existence alone does not
    // tell whether there is one to remove.
    if (tapInstalled_) {
        engine_->removeTap();
        tapInstalled_ = false;
    }
    engine_->reset();
    engine_.reset();
}

} // namespace kelto
