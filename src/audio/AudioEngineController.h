#pragma once

#include "platform/PlatformError.h"
#include "support/AudioBuffer.h"
#include "support/SerialQueue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelto {

class AudioBackend;
class AudioEngine;

// Errors of the capture layer itself.
inline const QString kAudioErrorDomain = QStringLiteral("Velarin.Audio");
inline constexpr long kAudioErrorUnavailable = -1001;
inline constexpr long kAudioErrorDeviceGone = -1002;
PlatformError microphoneUnavailableError();
PlatformError selectedMicrophoneGoneError();

// Whether the engine runs with voice processing, or why it does not run.
struct EngineStartResult {
    bool voiceProcessing = false;
    std::optional<PlatformError> error;
    bool ok() const { return !error; }
};

using AudioReceiver = std::function<void(const AudioBufferView& buffer)>;

// Which input a start opens, worked out on the engine's thread just before it.
struct EngineRoute {
    std::optional<std::uint32_t> deviceID;
    bool voiceProcessing = false;
    std::optional<PlatformError> error; // set: the start fails with it, the engine untouched
};

// What the controller needs of an engine. Called on the controller's worker thread only.
class AudioEngineDriving {
public:
    virtual ~AudioEngineDriving() = default;
    // `receive` is called on the audio thread for every captured buffer.
    virtual EngineStartResult startEngine(std::optional<std::uint32_t> deviceID, bool voiceProcessing,
                                          AudioReceiver receive) = 0;
    virtual void stopEngine(bool resetRoute) = 0;
};

// Serialises every engine start and stop on its own worker thread ("Velarin.audio-engine"),
// because they block and must never overlap.
class AudioEngineController {
public:
    explicit AudioEngineController(std::unique_ptr<AudioEngineDriving> driver);
    // Waits for queued engine work to finish.
    ~AudioEngineController();

    // `done` runs on the worker thread; the caller hops back to its own thread.
    void start(std::optional<std::uint32_t> deviceID, bool voiceProcessing, AudioReceiver receive,
               std::function<void(EngineStartResult)> done);
    // The same, with the route asked on the worker thread first (device queries may wait for
    // the sound server).
    void start(std::function<EngineRoute()> route, AudioReceiver receive, std::function<void(EngineStartResult)> done);
    // Returns at once; runs after everything queued before it.
    void stop(bool resetRoute);

    const std::string& queueLabel() const { return queue_.label(); }

private:
    std::unique_ptr<AudioEngineDriving> driver_;
    SerialQueue queue_; // declared last: joined before the driver goes
};

// The engine driver over the platform's capture backend: a fresh engine per start, voice
// processing when wanted and possible, plain input otherwise.
class SystemAudioEngineDriver final : public AudioEngineDriving {
public:
    explicit SystemAudioEngineDriver(AudioBackend& backend);
    ~SystemAudioEngineDriver() override;

    EngineStartResult startEngine(std::optional<std::uint32_t> deviceID, bool voiceProcessing,
                                  AudioReceiver receive) override;
    void stopEngine(bool resetRoute) override;

    bool isVoiceProcessingUnavailable() const { return voiceProcessingUnavailable_; }

private:
    std::optional<PlatformError> startGraph(std::optional<std::uint32_t> deviceID, bool voiceProcessing,
                                            const AudioReceiver& receive);
    void reset();

    AudioBackend& backend_;
    std::unique_ptr<AudioEngine> engine_;
    bool tapInstalled_ = false;
    bool voiceProcessingUnavailable_ = false;
};

} // namespace kelto
