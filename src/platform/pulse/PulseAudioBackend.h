#pragma once

#include "platform/AudioBackend.h"
#include "platform/pulse/FrameReblocker.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/WebRtcVoiceProcessor.h"

#include <memory>

namespace kelto::pulse {

// One capture graph: a float32 record stream on one source, in the source's own rate and
// channels, cut into fixed-size buffers on PulseAudio's thread, with optional voice processing
// in front of the cut.
class PulseAudioEngine final : public AudioEngine {
public:
    explicit PulseAudioEngine(std::shared_ptr<PulseConnection> connection);
    ~PulseAudioEngine() override;

    bool isVoiceProcessingEnabled() const override { return voiceProcessing_; }
    std::optional<PlatformError> setVoiceProcessingEnabled(bool enabled) override;

    std::optional<std::uint32_t> currentDevice() const override;
    bool setCurrentDevice(std::uint32_t device) override;

    AudioStreamFormat outputFormat() const override;
    AudioStreamFormat inputFormat() const override;

    void installTap(int frames, const AudioStreamFormat& format, TapCallback callback) override;
    void removeTap() override;

    std::optional<PlatformError> start() override;
    void stop() override;
    void reset() override;

private:
    static void onStreamState(pa_stream* stream, void* self);
    static void onStreamRead(pa_stream* stream, std::size_t bytes, void* self);
    // The source in use: the chosen one, else the server's default; cached after the first read.
    const PulseDevice* source() const;
    void deliver(const float* interleaved, std::size_t frames);
    void disconnectLocked();
    PlatformError pulseError(const QString& what) const;

    std::shared_ptr<PulseConnection> connection_;
    bool voiceProcessing_ = false;
    bool chosenDevice_ = false;
    mutable std::optional<PulseDevice> source_;

    // Touched on PulseAudio's thread under the main-loop lock while a stream runs.
    pa_stream* stream_ = nullptr;
    TapCallback tap_;
    int tapFrames_ = 0;
    AudioStreamFormat tapFormat_;
    std::unique_ptr<FrameReblocker> tapBlocks_;
    std::unique_ptr<WebRtcVoiceProcessor> processor_;
    std::unique_ptr<FrameReblocker> processorChunks_;
    std::vector<float> chunkScratch_;
};

// Makes capture engines over one shared server connection.
class PulseAudioBackend final : public AudioBackend {
public:
    explicit PulseAudioBackend(std::shared_ptr<PulseConnection> connection) : connection_(std::move(connection)) {}
    std::unique_ptr<AudioEngine> createEngine() override;

private:
    std::shared_ptr<PulseConnection> connection_;
};

} // namespace kelto::pulse
