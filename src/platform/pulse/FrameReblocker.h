#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace kelto::pulse {

// Cuts a stream of interleaved float frames, arriving in pieces of any size, into blocks of
// exactly `blockFrames` frames. The leftover stays until the next push.
class FrameReblocker {
public:
    using BlockHandler = std::function<void(const float* interleaved, int frames)>;

    FrameReblocker(int blockFrames, int channels)
        : blockFrames_(blockFrames > 0 ? blockFrames : 1), channels_(channels > 0 ? channels : 1)
    {
        pending_.reserve(static_cast<std::size_t>(blockFrames_) * channels_);
    }

    void push(const float* interleaved, std::size_t frames, const BlockHandler& handler)
    {
        const std::size_t blockSamples = static_cast<std::size_t>(blockFrames_) * channels_;
        std::size_t samples = frames * channels_;
        while (samples > 0) {
            // A whole block straight from the input when nothing is pending: no copy.
            if (pending_.empty() && samples >= blockSamples) {
                handler(interleaved, blockFrames_);
                interleaved += blockSamples;
                samples -= blockSamples;
                continue;
            }
            const std::size_t take = std::min(samples, blockSamples - pending_.size());
            pending_.insert(pending_.end(), interleaved, interleaved + take);
            interleaved += take;
            samples -= take;
            if (pending_.size() == blockSamples) {
                handler(pending_.data(), blockFrames_);
                pending_.clear();
            }
        }
    }

    void clear() { pending_.clear(); }
    int pendingFrames() const { return static_cast<int>(pending_.size()) / channels_; }
    int blockFrames() const { return blockFrames_; }
    int channels() const { return channels_; }

private:
    int blockFrames_;
    int channels_;
    std::vector<float> pending_;
};

} // namespace kelto::pulse
