/*
 * Plays a scripted audio engine and keeps a log of the calls made on it. Engines come from the
 * backend with a copy of its current script, and they write their calls, running state and tap
 * back into it. A started engine publishes its tap there, and deliver() pushes buffers through
 * that tap on the caller's thread. Where both locks are needed, tapMutex_ is taken before mutex_;
 * reversing that order could deadlock.
 */
#include "FakeAudioBackend.h"

namespace kelto::test {

// Holds a reference to the backend, which must therefore outlive it.
class FakeAudioEngine final : public AudioEngine {
public:
    FakeAudioEngine(FakeAudioBackend& backend, FakeEngineScript script) : backend_(backend), script_(std::move(script))
    {
        currentDevice_ = script_.currentDevice;
    }

    bool isVoiceProcessingEnabled() const override { return vp_; }
    std::optional<PlatformError> setVoiceProcessingEnabled(bool enabled) override
    {
        record(enabled ? "vp:on" : "vp:off");
        // The attempt is already logged; a refusal leaves vp_ as it was, and switching off cannot
        // fail.
        if (enabled && script_.voiceProcessingError)
            return script_.voiceProcessingError;
        vp_ = enabled;
        return std::nullopt;
    }
    std::optional<std::uint32_t> currentDevice() const override { return currentDevice_; }
    bool setCurrentDevice(std::uint32_t device) override
    {
        record("device:" + std::to_string(device));
        if (!script_.setDeviceSucceeds)
            return false;
        currentDevice_ = device;
        return true;
    }
    AudioStreamFormat outputFormat() const override { return script_.outputFormat; }
    AudioStreamFormat inputFormat() const override { return script_.inputFormat; }
    void installTap(int frames, const AudioStreamFormat&, TapCallback callback) override
    {
        record("tap:" + std::to_string(frames));
        // Kept in the engine until start() publishes it, so a tap changed while running is not
        // what deliver() calls.
        tap_ = std::move(callback);
    }
    void removeTap() override
    {
        record("removeTap");
        tap_ = nullptr;
    }
    std::optional<PlatformError> start() override
    {
        {
            std::unique_lock lock(backend_.mutex_);
            // Stays false when the gate is open, since the wait below then returns at once.
            backend_.waitingAtGate_ = backend_.gateClosed_;
            backend_.gateCv_.wait(lock, [&] { return !backend_.gateClosed_; });
            backend_.waitingAtGate_ = false;
        }
        // Logged only after the gate opens, and outside the block above because record() locks
        // mutex_ itself.
        record("start");
        if (script_.startError)
            return script_.startError;
        if (vp_ && script_.startErrorWithVoiceProcessing)
            return script_.startErrorWithVoiceProcessing;
        // Waits for a delivery in progress before the tap is replaced.
        std::lock_guard tapLock(backend_.tapMutex_);
        std::lock_guard lock(backend_.mutex_);
        backend_.running_ = true;
        backend_.runningVP_ = vp_;
        backend_.tap_ = tap_;
        running_ = true;
        return std::nullopt;
    }
    void stop() override
    {
        record("stop");
        // An engine that is not running must not clear the state another one has published.
        if (!running_)
            return;
        running_ = false;
        // Once this is held, no delivery is still inside the tap, and later ones find none.
        std::lock_guard tapLock(backend_.tapMutex_);
        std::lock_guard lock(backend_.mutex_);
        backend_.running_ = false;
        backend_.tap_ = nullptr;
    }
    void reset() override { record("reset"); }

private:
    void record(std::string entry)
    {
        std::lock_guard lock(backend_.mutex_);
        backend_.log_.push_back(std::move(entry));
    }

    FakeAudioBackend& backend_;
    FakeEngineScript script_;
    std::optional<std::uint32_t> currentDevice_;
    bool vp_ = false;
    bool running_ = false;
    TapCallback tap_;
};

std::unique_ptr<AudioEngine> FakeAudioBackend::createEngine()
{
    std::lock_guard lock(mutex_);
    ++created_;
    log_.push_back("create");
    return std::make_unique<FakeAudioEngine>(*this, script_);
}

void FakeAudioBackend::setScript(const FakeEngineScript& script)
{
    std::lock_guard lock(mutex_);
    script_ = script;
}

std::vector<std::string> FakeAudioBackend::log() const
{
    std::lock_guard lock(mutex_);
    return log_;
}

void FakeAudioBackend::clearLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

int FakeAudioBackend::enginesCreated() const
{
    std::lock_guard lock(mutex_);
    return created_;
}

bool FakeAudioBackend::isRunning() const
{
    std::lock_guard lock(mutex_);
    return running_;
}

bool FakeAudioBackend::runningWithVoiceProcessing() const
{
    std::lock_guard lock(mutex_);
    // runningVP_ keeps its last value after a stop, hence the check of running_.
    return running_ && runningVP_;
}

bool FakeAudioBackend::deliver(const AudioBufferView& buffer)
{
    std::lock_guard tapLock(tapMutex_);
    AudioEngine::TapCallback tap;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || !tap_)
            return false;
        // Copied so that mutex_ is free during the call and the tap can use log() or isRunning().
        tap = tap_;
    }
    tap(buffer);
    return true;
}

void FakeAudioBackend::closeStartGate()
{
    std::lock_guard lock(mutex_);
    gateClosed_ = true;
}

void FakeAudioBackend::openStartGate()
{
    {
        std::lock_guard lock(mutex_);
        gateClosed_ = false;
    }
    gateCv_.notify_all();
}

bool FakeAudioBackend::isWaitingAtGate() const
{
    std::lock_guard lock(mutex_);
    // Turns false when the waiting start() wakes, not already in openStartGate().
    return waitingAtGate_;
}

} // namespace kelto::test
