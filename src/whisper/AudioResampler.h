#pragma once

#include "support/AudioBuffer.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace kelto {

// Converts float PCM of one input format to 16 kHz mono float, streaming: the filter state is
// kept between buffers, so consecutive buffers convert as one continuous signal. Channels are
// averaged to mono; libsoxr changes the rate.
class AudioResampler {
public:
    struct Format {
        double sampleRate = 0.0;
        int channelCount = 0;
        bool interleaved = true;
        bool operator==(const Format&) const = default;
    };
    static constexpr double kOutputRate = 16000.0;

    // Nothing when the format cannot be converted.
    static std::unique_ptr<AudioResampler> create(const Format& input);
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    const Format& inputFormat() const { return input_; }
    // Converts `buffer` (of inputFormat()) and appends the output to `out`. `capacity` is the
    // expected output size; more is produced when the converter has more to give. False on a
    // conversion error.
    bool convert(const AudioBufferView& buffer, std::size_t capacity, std::vector<float>& out);
    // Ends the stream: appends what the filter still holds. Only before the converter is replaced.
    void drain(std::vector<float>& out);

private:
    struct Soxr;
    AudioResampler(const Format& input, std::unique_ptr<Soxr> soxr);

    Format input_;
    std::unique_ptr<Soxr> soxr_; // absent when the input is already 16 kHz
    std::vector<float> mono_;
    std::vector<float> chunk_;
};

} // namespace kelto
