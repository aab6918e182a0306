#pragma once

#include "platform/PlatformError.h"
#include "support/AudioBuffer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelto {

// Errors of the sound server, with its own codes (PulseAudio's pa_error_code_t), as an engine
// reports them. The recording session words some of them for the user.
inline const QString kPulseAudioErrorDomain = QStringLiteral("PulseAudio");
enum PulseAudioErrorCode : long {
    kPulseModuleInitFailed = 14, // PA_ERR_MODINITFAILED
    kPulseNotSupported = 19,     // PA_ERR_NOTSUPPORTED
    kPulseIO = 25,               // PA_ERR_IO
    kPulseBusy = 26,             // PA_ERR_BUSY
};

// The format the capture stream delivers: float32 in the device's own rate and channel count.
struct AudioStreamFormat {
    double sampleRate = 0.0;
    int channelCount = 0;
    bool interleaved = true;
    bool isUsable() const { return sampleRate > 0.0 && channelCount > 0; }
};

// One capture graph on one input device. A fresh engine is made for every microphone start and
// thrown away on stop. All calls except the tap callback come from the audio-engine worker
// thread, one at a time; the calls may block (server round trips).
//
// PulseAudio: setCurrentDevice picks the source and pins the stream to it; outputFormat is the
// source's sample format as float32; installTap keeps the callback; start connects a record
// stream and re-blocks the data into `frames`-frame buffers on the server thread; stop
// disconnects it.
class AudioEngine {
public:
    using TapCallback = std::function<void(const AudioBufferView& buffer)>;

    virtual ~AudioEngine() = default;

    // Voice processing (noise suppression, gain control, high-pass) on the input.
    virtual bool isVoiceProcessingEnabled() const = 0;
    // May fail, e.g. when the processing library is missing or the format is unsupported.
    virtual std::optional<PlatformError> setVoiceProcessingEnabled(bool enabled) = 0;

    // The device the input is bound to; nullopt while it follows the system default (even when
    // the default is the device asked about) or when unreadable.
    virtual std::optional<std::uint32_t> currentDevice() const = 0;
    // Binds the input to `device`: it stays there and stops when the device goes, it never
    // moves to another one. False when the device is gone or cannot be chosen.
    virtual bool setCurrentDevice(std::uint32_t device) = 0;

    // The format buffers leave the input in, and the device's own format; either may be unusable
    // (zero rate or channels) while the device is still initialising.
    virtual AudioStreamFormat outputFormat() const = 0;
    virtual AudioStreamFormat inputFormat() const = 0;

    // `callback` runs on the audio thread with `frames`-frame buffers in `format`; it must not
    // block. The view is valid only during the call.
    virtual void installTap(int frames, const AudioStreamFormat& format, TapCallback callback) = 0;
    // After it returns, the callback is not running and is never called again.
    virtual void removeTap() = 0;

    virtual std::optional<PlatformError> start() = 0;
    virtual void stop() = 0;
    // Releases everything the engine holds (stream, processing state).
    virtual void reset() = 0;
};

// Makes capture engines. The Linux implementation shares one PulseAudio connection.
class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // nullptr when no engine can be made at all (e.g. the sound server is unreachable); the
    // driver reports that as an unavailable microphone.
    virtual std::unique_ptr<AudioEngine> createEngine() = 0;
};

} // namespace kelto
