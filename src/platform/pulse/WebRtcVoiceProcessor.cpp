#include "platform/pulse/WebRtcVoiceProcessor.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace kelto::pulse {

namespace {

PlatformError processingError(int code, const QString& what)
{
    return {kVoiceProcessingErrorDomain, code, QStringLiteral("Voice processing could not start: %1 (error %2).").arg(what).arg(code)};
}

} // namespace

WebRtcVoiceProcessor::WebRtcVoiceProcessor() = default;
WebRtcVoiceProcessor::~WebRtcVoiceProcessor() = default;

std::optional<PlatformError> WebRtcVoiceProcessor::initialize(int sampleRate, int channels)
{
    // The library knows mono and stereo layouts only.
    if (channels < 1 || channels > 2)
        return processingError(webrtc::AudioProcessing::kBadNumberChannelsError,
                               QStringLiteral("%1 channels are not supported").arg(channels));
    if (sampleRate < 8000 || sampleRate > 192000)
        return processingError(webrtc::AudioProcessing::kBadSampleRateError,
                               QStringLiteral("%1 Hz is not supported").arg(sampleRate));

    processing_.reset(webrtc::AudioProcessing::Create());
    if (!processing_)
        return processingError(webrtc::AudioProcessing::kCreationFailedError, QStringLiteral("the library is unavailable"));

    const webrtc::StreamConfig stream(sampleRate, channels);
    const webrtc::ProcessingConfig config = {{stream, stream, stream, stream}};
    if (const int status = processing_->Initialize(config); status != webrtc::AudioProcessing::kNoError) {
        processing_.reset();
        return processingError(status, QStringLiteral("unsupported stream format"));
    }

    int status = processing_->high_pass_filter()->Enable(true);
    if (status == webrtc::AudioProcessing::kNoError)
        status = processing_->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    if (status == webrtc::AudioProcessing::kNoError)
        status = processing_->noise_suppression()->Enable(true);
    if (status == webrtc::AudioProcessing::kNoError)
        status = processing_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    if (status == webrtc::AudioProcessing::kNoError)
        status = processing_->gain_control()->Enable(true);
    if (status != webrtc::AudioProcessing::kNoError) {
        processing_.reset();
        return processingError(status, QStringLiteral("a processing stage refused to start"));
    }

    sampleRate_ = sampleRate;
    channels_ = channels;
    chunkFrames_ = static_cast<int>(stream.num_frames());
    planes_.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(chunkFrames_)));
    planePointers_.clear();
    for (auto& plane : planes_)
        planePointers_.push_back(plane.data());
    return std::nullopt;
}

bool WebRtcVoiceProcessor::processChunk(float* interleaved)
{
    if (!processing_)
        return false;
    for (int f = 0; f < chunkFrames_; ++f)
        for (int c = 0; c < channels_; ++c)
            planes_[c][f] = interleaved[f * channels_ + c];
    const webrtc::StreamConfig stream(sampleRate_, channels_);
    if (processing_->ProcessStream(planePointers_.data(), stream, stream, planePointers_.data()) != webrtc::AudioProcessing::kNoError)
        return false;
    for (int f = 0; f < chunkFrames_; ++f)
        for (int c = 0; c < channels_; ++c)
            interleaved[f * channels_ + c] = planes_[c][f];
    return true;
}

} // namespace kelto::pulse
