/*
 * Turns float buffers of one format into mono samples at kOutputRate. create() refuses unusable
 * formats and builds a soxr handle only when the rate differs; convert() averages the channels
 * into mono_, then appends that directly or passes it through soxr by way of chunk_. The soxr
 * state lasts from one convert() to the next, and drain() flushes it at the end of the stream.
 */
#include "whisper/AudioResampler.h"

#include <soxr.h>

#include <cmath>
#include <iterator>

namespace kelto {

struct AudioResampler::Soxr {
    soxr_t handle = nullptr;
    ~Soxr()
    {
        if (handle)
            soxr_delete(handle);
    }
};

std::unique_ptr<AudioResampler> AudioResampler::create(const Format& input)
{
    // The isfinite test is needed for NaN, which compares false with <= 0.0 and would otherwise
    // pass.
    if (!std::isfinite(input.sampleRate) || input.sampleRate <= 0.0 || input.channelCount <= 0)
        return nullptr;
    std::unique_ptr<Soxr> soxr;
    if (input.sampleRate != kOutputRate) {
        soxr = std::make_unique<Soxr>();
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        // One channel is enough, because convert() mixes down before it resamples.
        soxr->handle = soxr_create(input.sampleRate, kOutputRate, 1, &error, &io, &quality, nullptr);
        if (error || !soxr->handle)
            return nullptr;
    }
    return std::unique_ptr<AudioResampler>(new AudioResampler(input, std::move(soxr)));
}

AudioResampler::AudioResampler(const Format& input, std::unique_ptr<Soxr> soxr) : input_(input), soxr_(std::move(soxr))
{
}

AudioResampler::~AudioResampler() = default;

bool AudioResampler::convert(const AudioBufferView& buffer, std::size_t capacity, std::vector<float>& out)
{
    if (!buffer.hasFloatData())
        return false;
    const auto frames = static_cast<std::size_t>(buffer.frameCount);
    mono_.resize(frames);
    const int channels = buffer.channelCount;
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (int c = 0; c < channels; ++c)
            sum += buffer.sample(static_cast<int>(f), c);
        mono_[f] = channels == 1 ? sum : sum / static_cast<float>(channels);
    }
    if (!soxr_) {
        out.insert(out.end(), mono_.begin(), mono_.end());
        return true;
    }

    // The input is supplied once and never marked as the end of the stream, so the filter keeps
    // its tail for the next buffer. When the output fills before the input is used up, the rest
    // goes in again rather than being dropped.
    chunk_.resize(capacity > 0 ? capacity : 1);
    const float* in = mono_.data();
    std::size_t remaining = frames;
    for (;;) {
        std::size_t used = 0;
        std::size_t produced = 0;
        // A non-null return is an error; samples appended by earlier rounds stay in out.
        if (soxr_process(soxr_->handle, in, remaining, &used, chunk_.data(), chunk_.size(), &produced))
            return false;
        out.insert(out.end(), chunk_.begin(), chunk_.begin() + static_cast<std::ptrdiff_t>(produced));
        in += used;
        remaining -= used;
        // A full chunk may mean more output is waiting, so the loop goes round again even with no
        // input left, until a chunk comes back partly filled.
        if (remaining == 0 && produced < chunk_.size())
            return true;
        // Stops a loop that neither takes nor gives anything. chunk_ holds at least one sample, so
        // input is still left here and the result is false.
        if (used == 0 && produced == 0)
            return remaining == 0;
    }
}

} // namespace kelto

namespace kelto {

void AudioResampler::drain(std::vector<float>& out)
{
    if (!soxr_)
        return;
    float tail[256];
    for (;;) {
        std::size_t produced = 0;
        // A null input tells soxr that the stream has ended; it then hands out its tail in pieces
        // until a call produces nothing.
        if (soxr_process(soxr_->handle, nullptr, 0, nullptr, tail, std::size(tail), &produced) || produced == 0)
            return;
        out.insert(out.end(), tail, tail + produced);
    }
}

} // namespace kelto
