#include "whisper/WhisperAudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelto {

namespace {

// Frames × 16 kHz / input rate + spare, as a 32-bit frame count; nothing when it does not fit.
std::optional<std::size_t> outputCapacity(const AudioBufferView& buffer)
{
    const double frames = static_cast<double>(buffer.frameCount) * AudioResampler::kOutputRate / buffer.sampleRate +
        static_cast<double>(WhisperAudioBuffer::kSpareOutputFrames);
    if (!std::isfinite(frames) || frames >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::nullopt;
    return static_cast<std::size_t>(static_cast<std::uint32_t>(frames));
}

} // namespace

WhisperAudioBuffer::WhisperAudioBuffer()
{
    // Room for the usual backlog, so the capture thread rarely reallocates.
    samples_.reserve(kCommitSamples + kWindowSamples / 10);
}

void WhisperAudioBuffer::append(const AudioBufferView& buffer)
{
    std::lock_guard guard(lock_);
    if (failure_ || buffer.frameCount <= 0)
        return;

    // One channel reads the same either way, so its layout is no change of format.
    const AudioResampler::Format format{buffer.sampleRate, buffer.channelCount,
                                        buffer.interleaved || buffer.channelCount == 1};
    if (!converter_ || converter_->inputFormat() != format) {
        // The old converter's filter still holds the end of the previous format's audio.
        if (converter_)
            converter_->drain(samples_);
        converter_ = AudioResampler::create(format);
        if (!converter_) {
            failure_ = msg::whisper::audioPrepare;
            return;
        }
    }
    const auto capacity = outputCapacity(buffer);
    if (!capacity) {
        failure_ = msg::whisper::audioPrepare;
        return;
    }
    if (!converter_->convert(buffer, *capacity, samples_)) {
        failure_ = msg::whisper::audioConvert;
        return;
    }
    if (samples_.size() > kMaximumSamples)
        failure_ = cannotKeepUp_; // the samples stay
}

WhisperResult<WhisperAudioBuffer::Snapshot> WhisperAudioBuffer::snapshot(bool final) const
{
    std::lock_guard guard(lock_);
    if (failure_)
        return WhisperFailure{*failure_};
    const std::size_t count = std::min(samples_.size(), kWindowSamples);
    Snapshot snapshot;
    snapshot.samples.assign(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(count));
    snapshot.commit = final || samples_.size() >= kCommitSamples;
    return snapshot;
}

void WhisperAudioBuffer::consume(std::size_t count)
{
    std::lock_guard guard(lock_);
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(std::min(count, samples_.size())));
}

std::size_t WhisperAudioBuffer::sampleCount() const
{
    std::lock_guard guard(lock_);
    return samples_.size();
}

std::optional<QString> WhisperAudioBuffer::failure() const
{
    std::lock_guard guard(lock_);
    return failure_;
}

void WhisperAudioBuffer::setCannotKeepUpMessage(QString message)
{
    std::lock_guard guard(lock_);
    cannotKeepUp_ = std::move(message);
}

} // namespace kelto
