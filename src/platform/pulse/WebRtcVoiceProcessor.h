#pragma once

#include "platform/PlatformError.h"

#include <memory>
#include <optional>
#include <vector>

namespace kelto::pulse {

inline const QString kVoiceProcessingErrorDomain = QStringLiteral("Kelto.VoiceProcessing");

// Noise suppression, automatic gain and a high-pass filter on the captured audio, in place, in
// the stream's own rate and channel count. The library works on 10 ms chunks.
class WebRtcVoiceProcessor {
public:
    WebRtcVoiceProcessor();
    ~WebRtcVoiceProcessor();
    WebRtcVoiceProcessor(const WebRtcVoiceProcessor&) = delete;
    WebRtcVoiceProcessor& operator=(const WebRtcVoiceProcessor&) = delete;

    // Sets the processing up for a stream; fails for layouts the library does not take.
    std::optional<PlatformError> initialize(int sampleRate, int channels);
    int chunkFrames() const { return chunkFrames_; }
    // One chunk of chunkFrames() interleaved frames, processed in place. False when the library
    // refused the chunk (it is then passed on unprocessed).
    bool processChunk(float* interleaved);

private:
    // The library's handle: owned outright by 0.3, reference-counted by 1.x.
    struct Library;
    std::unique_ptr<Library> processing_;
    int sampleRate_ = 0;
    int channels_ = 0;
    int chunkFrames_ = 0;
    std::vector<std::vector<float>> planes_;
    std::vector<float*> planePointers_;
};

} // namespace kelto::pulse
