/*
 * Carries each captured buffer from the audio thread to the current recogniser and returns its
 * loudness. process() folds the buffer to one channel before taking the lock, delivers it under
 * the lock and measures it afterwards. configure() swaps the targets under the same lock, so a
 * delivery falls wholly before or wholly after a switch.
 */
#include "audio/AudioCaptureBridge.h"

#include "platform/SpeechRecognition.h"

#include <algorithm>
#include <cmath>

namespace kelto {

void AudioCaptureBridge::configure(std::shared_ptr<SpeechRecognitionRequest> request, bool accepting,
                                   LocalAudio localAudio)
{
    {
        std::lock_guard guard(lock_);
        std::swap(request_, request);
        isAcceptingAudio_ = accepting;
        std::swap(localAudio_, localAudio);
    }
    // The previous targets are released here, outside the lock.
}

std::optional<MonoBuffer> AudioCaptureBridge::monoBuffer(const AudioBufferView& buffer, float sensitivity)
{
    if (!buffer.hasFloatData() || buffer.frameCount <= 0 || buffer.channelCount <= 0)
        return std::nullopt;

    const int frames = buffer.frameCount;
    const int channels = buffer.channelCount;

    // Pick the loudest channel; ties keep the lower one.
    int chosen = 0;
    double chosenEnergy = -1.0;
    for (int c = 0; c < channels; ++c) {
        double energy = 0.0;
        for (int j = 0; j < frames; ++j) {
            const double s = buffer.sample(j, c);
            energy += s * s;
        }
        if (energy > chosenEnergy) {
            chosen = c;
            chosenEnergy = energy;
        }
    }

    MonoBuffer mono(frames, buffer.sampleRate);
    float* out = mono.data();
    if (!out)
        return std::nullopt;
    // The gain comes after the channel is picked, so it has no say in the choice. A sample of 0.6
    // at sensitivity 2 would be 1.2 and is stored as 1.0.
    for (int j = 0; j < frames; ++j)
        out[j] = std::clamp(buffer.sample(j, chosen) * sensitivity, -1.0f, 1.0f);
    return mono;
}

std::optional<CaptureMeasurement> AudioCaptureBridge::measure(const AudioBufferView& mono)
{
    if (!mono.hasFloatData() || mono.frameCount < 6)
        return std::nullopt;

    const int n = mono.frameCount;
    // Six frames at least keep this above zero, as it divides below. 1024 frames give slices of
    // 170; the 4 left over count only towards the peak.
    const int seg = n / 6;
    CaptureMeasurement m;
    float sum = 0.0f;
    for (int k = 0; k < 6; ++k) {
        double squares = 0.0;
        for (int i = k * seg; i < (k + 1) * seg; ++i) {
            const double s = mono.data[i];
            squares += s * s;
        }
        const double meanSquare = squares / seg;
        float band = 0.0f;
        if (meanSquare > 0.0) {
            // Maps -40 dB to 0 and -12 dB to 1: an RMS of 0.05 is about -26 dB and gives a band of
            // about 0.5.
            const double db = 20.0 * std::log10(std::sqrt(meanSquare));
            if (db > -40.0)
                band = static_cast<float>(std::clamp((db + 40.0) / 28.0, 0.0, 1.0));
        }
        m.bands[static_cast<std::size_t>(k)] = band;
        sum += band;
    }
    m.level = sum / 6.0f;
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(mono.data[i]));
    m.peak = peak;
    return m;
}

std::optional<CaptureMeasurement> AudioCaptureBridge::process(const AudioBufferView& buffer, float sensitivity)
{
    auto mono = monoBuffer(buffer, sensitivity);
    if (!mono)
        return std::nullopt;
    const AudioBufferView view = mono->view();
    {
        std::lock_guard guard(lock_);
        if (!isAcceptingAudio_)
            return std::nullopt;
        // Both targets run with the lock held, which is what makes configure() wait for them.
        // Neither may call configure() from here, as the mutex is not recursive.
        if (request_)
            request_->append(view);
        if (localAudio_)
            localAudio_(view);
    }
    return measure(view);
}

} // namespace kelto
