/*
 * Carries 32-bit float PCM in two forms: a view that borrows samples in either layout, and a mono
 * buffer that owns its samples and lends them out as a view. A view must not outlive the memory it
 * points to.
 */
#pragma once

#include <cstddef>
#include <memory>

namespace kelto {

// A read-only view of 32-bit float PCM: interleaved (frame-major) or planar (channel-major).
struct AudioBufferView {
    const float* data = nullptr;
    int frameCount = 0;
    int channelCount = 0;
    double sampleRate = 0.0;
    bool interleaved = true;

    // Neither index is checked. With two channels, frame 3 of channel 1 is at 3 * 2 + 1 = 7
    // interleaved; with 100 planar frames it is at 1 * 100 + 3 = 103.
    float sample(int frame, int channel) const
    {
        return interleaved ? data[static_cast<std::size_t>(frame) * channelCount + channel]
                           : data[static_cast<std::size_t>(channel) * frameCount + frame];
    }
    bool hasFloatData() const { return data != nullptr; }
};

// An owned single-channel float buffer: one allocation.
class MonoBuffer {
public:
    MonoBuffer() = default;
    // The samples start uninitialized. A count of zero or less allocates nothing and is stored as
    // 0.
    MonoBuffer(int frameCount, double sampleRate)
        : samples_(frameCount > 0 ? new float[static_cast<std::size_t>(frameCount)] : nullptr),
          frameCount_(frameCount > 0 ? frameCount : 0), sampleRate_(sampleRate)
    {
    }
    float* data() { return samples_.get(); }
    const float* data() const { return samples_.get(); }
    int frameCount() const { return frameCount_; }
    double sampleRate() const { return sampleRate_; }
    AudioBufferView view() const { return {samples_.get(), frameCount_, 1, sampleRate_, true}; }

private:
    std::unique_ptr<float[]> samples_;
    int frameCount_ = 0;
    double sampleRate_ = 0.0;
};

} // namespace kelto
