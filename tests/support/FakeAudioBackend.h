#pragma once

#include "platform/AudioBackend.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace kelto::test {

// How the next engines behave. Thread-safe: engines run on the audio-engine worker thread.
struct FakeEngineScript {
    std::optional<PlatformError> voiceProcessingError; // switching voice processing on fails
    std::optional<std::uint32_t> currentDevice = 0u;
    bool setDeviceSucceeds = true;
    AudioStreamFormat outputFormat{48000.0, 1, true};
    AudioStreamFormat inputFormat{48000.0, 1, true};
    std::optional<PlatformError> startError;
    std::optional<PlatformError> startErrorWithVoiceProcessing; // start fails only with it on
};

// Capture engines with a scripted behaviour, a log of every call ("create", "vp:on", "vp:off",
// "device:N", "tap:FRAMES", "start", "stop", "removeTap", "reset") and a way to deliver buffers
// to the running tap as the audio thread would.
class FakeAudioBackend final : public AudioBackend {
public:
    std::unique_ptr<AudioEngine> createEngine() override;

    void setScript(const FakeEngineScript& script);
    std::vector<std::string> log() const;
    void clearLog();
    int enginesCreated() const;
    bool isRunning() const;
    bool runningWithVoiceProcessing() const;

    // Calls the running engine's tap; false when no engine runs.
    bool deliver(const AudioBufferView& buffer);

    // While closed, engine start() blocks until opened (an engine that takes long to start).
    void closeStartGate();
    void openStartGate();
    // True once a start() is waiting at the closed gate.
    bool isWaitingAtGate() const;

private:
    friend class FakeAudioEngine;
    mutable std::mutex mutex_;
    std::condition_variable gateCv_;
    bool gateClosed_ = false;
    bool waitingAtGate_ = false;
    FakeEngineScript script_;
    std::vector<std::string> log_;
    int created_ = 0;
    bool running_ = false;
    bool runningVP_ = false;
    AudioEngine::TapCallback tap_;
    std::mutex tapMutex_; // held while the tap runs, so removeTap waits for it
};

} // namespace kelto::test
