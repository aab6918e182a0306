/*
 * Cleans captured audio with the WebRTC audio processing library, through one of two library
 * interfaces chosen at compile time. A successful initialize has to come first: it creates the
 * library's object, turns the stages on and sizes one float plane per channel. After that,
 * processChunk splits each interleaved chunk into those planes, runs the library over them and
 * merges the result back. When creating or configuring the object fails, it is dropped, and
 * processChunk then returns false.
 */
#include "platform/pulse/WebRtcVoiceProcessor.h"
#include "support/Messages.h"

#if KELTO_WEBRTC_APM_MAJOR >= 1
#include <modules/audio_processing/include/audio_processing.h>
#else
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

namespace kelto::pulse {

#if KELTO_WEBRTC_APM_MAJOR >= 1
struct WebRtcVoiceProcessor::Library {
    rtc::scoped_refptr<webrtc::AudioProcessing> apm;
};
#else
struct WebRtcVoiceProcessor::Library {
    std::unique_ptr<webrtc::AudioProcessing> apm;
};
#endif

namespace {

PlatformError processingError(int code, const QString& what)
{
    return {kVoiceProcessingErrorDomain, code, msg::audio::voiceProcessingFailed(what, code)};
}

} // namespace

// Both are defined here because unique_ptr needs the complete Library type to delete it, and the
// header only declares it.
WebRtcVoiceProcessor::WebRtcVoiceProcessor() = default;
WebRtcVoiceProcessor::~WebRtcVoiceProcessor() = default;

std::optional<PlatformError> WebRtcVoiceProcessor::initialize(int sampleRate, int channels)
{
    // The library knows mono and stereo layouts only.
    if (channels < 1 || channels > 2)
        return processingError(webrtc::AudioProcessing::kBadNumberChannelsError,
                               QStringLiteral("%1 channels are not supported").arg(channels));
    // Both range checks come before any member changes, so a rejected format leaves an earlier
    // set-up in force.
    if (sampleRate < 8000 || sampleRate > 192000)
        return processingError(webrtc::AudioProcessing::kBadSampleRateError,
                               QStringLiteral("%1 Hz is not supported").arg(sampleRate));

    processing_ = std::make_unique<Library>();
#if KELTO_WEBRTC_APM_MAJOR >= 1
    processing_->apm = webrtc::AudioProcessingBuilder().Create();
#else
    processing_->apm.reset(webrtc::AudioProcessing::Create());
#endif
    webrtc::AudioProcessing* const apm = processing_->apm.get();
    if (!apm) {
        processing_.reset();
        return processingError(webrtc::AudioProcessing::kCreationFailedError,
                               QStringLiteral("the library is unavailable"));
    }

    const webrtc::StreamConfig stream(sampleRate, channels);
    // The four entries are capture in, capture out, playback in and playback out. With one format
    // for all of them, the output keeps the input's rate and channel count.
    const webrtc::ProcessingConfig config = {{stream, stream, stream, stream}};
    if (const int status = apm->Initialize(config); status != webrtc::AudioProcessing::kNoError) {
        processing_.reset();
        return processingError(status, QStringLiteral("unsupported stream format"));
    }

#if KELTO_WEBRTC_APM_MAJOR >= 1
    // 1.x takes the stages as one configuration and reports no error for it.
    webrtc::AudioProcessing::Config stages;
    stages.high_pass_filter.enabled = true;
    stages.noise_suppression.enabled = true;
    stages.noise_suppression.level = webrtc::AudioProcessing::Config::NoiseSuppression::kHigh;
    stages.gain_controller1.enabled = true;
    stages.gain_controller1.mode = webrtc::AudioProcessing::Config::GainController1::kAdaptiveDigital;
    apm->ApplyConfig(stages);
#else
    // Each step runs only if the one before it succeeded, so status ends up holding the first
    // failure.
    int status = apm->high_pass_filter()->Enable(true);
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->noise_suppression()->Enable(true);
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
    if (status == webrtc::AudioProcessing::kNoError)
        status = apm->gain_control()->Enable(true);
    if (status != webrtc::AudioProcessing::kNoError) {
        processing_.reset();
        return processingError(status, QStringLiteral("a processing stage refused to start"));
    }
#endif

    sampleRate_ = sampleRate;
    channels_ = channels;
    // A chunk is 10 ms long: 480 frames at 48000 Hz, 160 at 16000 Hz.
    chunkFrames_ = static_cast<int>(stream.num_frames());
    planes_.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(chunkFrames_)));
    // The pointers refer to the planes' own storage, so they have to be rebuilt whenever planes_
    // is assigned again.
    planePointers_.clear();
    for (auto& plane : planes_)
        planePointers_.push_back(plane.data());
    return std::nullopt;
}

bool WebRtcVoiceProcessor::processChunk(float* interleaved)
{
    if (!processing_)
        return false;
    // Interleaved to planar: in stereo, frame 3 of channel 1 comes from index 3 * 2 + 1 = 7.
    for (int f = 0; f < chunkFrames_; ++f)
        for (int c = 0; c < channels_; ++c)
            planes_[c][f] = interleaved[f * channels_ + c];
    const webrtc::StreamConfig stream(sampleRate_, channels_);
    // The planes serve as both input and output. The caller's buffer is written only after
    // success, so a refused chunk keeps its captured samples.
    if (processing_->apm->ProcessStream(planePointers_.data(), stream, stream, planePointers_.data()) !=
        webrtc::AudioProcessing::kNoError)
        return false;
    for (int f = 0; f < chunkFrames_; ++f)
        for (int c = 0; c < channels_; ++c)
            interleaved[f * channels_ + c] = planes_[c][f];
    return true;
}

} // namespace kelto::pulse
