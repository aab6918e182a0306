#pragma once

#include "recording/OfflineEngine.h"
#include "whisper/AudioResampler.h"
#include "whisper/WhisperFailure.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kelto {

// The uncommitted audio of one offline dictation, as 16 kHz mono float samples. Microphone
// buffers arrive on the capture thread in whatever format the device has; the session takes
// windows and drops committed audio on the main thread. One lock guards everything, so the
// converter is never used by two threads.
class WhisperAudioBuffer final : public OfflineAudioSink {
public:
    static constexpr std::size_t kWindowSamples = 400'000;    // 25 s decoded at most
    static constexpr std::size_t kCommitSamples = 320'000;    // 20 s force a commit
    static constexpr std::size_t kMaximumSamples = 1'440'000; // 90 s: decoding fell behind
    static constexpr std::size_t kSpareOutputFrames = 32;

    struct Snapshot {
        std::vector<float> samples;
        bool commit = false;
    };

    WhisperAudioBuffer();

    void append(const AudioBufferView& buffer) override;
    // The first window of uncommitted audio; commit when final or when 20 s have piled up.
    // Fails with the buffer's failure once one happened.
    WhisperResult<Snapshot> snapshot(bool final) const;
    void consume(std::size_t count);

    // The failure when decoding falls behind (by default the plain "cannot keep up" message).
    void setCannotKeepUpMessage(QString message);

    std::size_t sampleCount() const;
    std::optional<QString> failure() const;

private:
    mutable std::mutex lock_;
    std::unique_ptr<AudioResampler> converter_;
    std::vector<float> samples_;
    std::optional<QString> failure_;
    QString cannotKeepUp_ = msg::whisper::cannotKeepUp;
};

} // namespace kelto
