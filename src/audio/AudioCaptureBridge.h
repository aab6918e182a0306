#pragma once

#include "support/AudioBuffer.h"

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kelto {

class SpeechRecognitionRequest;

// One buffer's loudness: six consecutive time slices (0..1 each), their mean, and the peak.
struct CaptureMeasurement {
    float level = 0.0f;
    std::array<float, 6> bands{};
    float peak = 0.0f;
};

// Turns each captured buffer into mono with the sensitivity gain, hands it to whichever
// recogniser listens, and measures it. process() runs on the audio thread, configure() on the
// main thread; the lock makes switching targets safe against a buffer in flight.
class AudioCaptureBridge {
public:
    using LocalAudio = std::function<void(const AudioBufferView& mono)>;

    // After it returns, no buffer reaches the previous request or callback.
    void configure(std::shared_ptr<SpeechRecognitionRequest> request, bool accepting, LocalAudio localAudio);

    std::optional<CaptureMeasurement> process(const AudioBufferView& buffer, float sensitivity);

    // The loudest channel times `sensitivity`, clipped to -1..1. Absent for an unusable buffer.
    static std::optional<MonoBuffer> monoBuffer(const AudioBufferView& buffer, float sensitivity);
    // Absent for fewer than six frames.
    static std::optional<CaptureMeasurement> measure(const AudioBufferView& mono);

private:
    std::mutex lock_;
    std::shared_ptr<SpeechRecognitionRequest> request_;
    bool isAcceptingAudio_ = false;
    LocalAudio localAudio_;
};

} // namespace kelto
