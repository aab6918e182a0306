#pragma once

#include "recording/OfflineRecognitionSession.h"
#include "support/Scheduler.h"
#include "whisper/WhisperAudioBuffer.h"
#include "whisper/WhisperCancellation.h"
#include "whisper/WhisperRecognizer.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>

namespace kelto {

// Makes whole-block Whisper decoding feel live: every 1.5 s the uncommitted audio is decoded
// again for a provisional transcript; text is committed once the speaker pauses or 20 s have
// piled up, and committed audio is dropped. finish() flushes the rest with final decodes.
// Everything but audio().append runs on the main thread.
class WhisperStreamingSession final : public OfflineRecognitionSession {
public:
    static constexpr double kTickSeconds = 1.5;
    static constexpr std::size_t kPreviewMinimumSamples = 8'000; // 0.5 s
    static constexpr std::size_t kCommitSilenceSamples = 8'000;  // 0.5 s after the speech
    static constexpr std::size_t kKeptSilenceSamples = 6'400;    // 0.4 s of a window without speech

    struct Preview {
        std::size_t end = 0; // where its speech ended in the uncommitted audio
        QString text;
    };
    // Samples consumed, or why the decode stopped.
    using DecodeHandler = std::function<void(WhisperResult<std::size_t> result)>;

    // `recognizer` must outlive the session. The ticker starts at once when `automaticallyPoll`.
    WhisperStreamingSession(WhisperRecognizer& recognizer, QString modelPath, QString language,
                            UpdateHandler update, FailedHandler failed, bool automaticallyPoll = true);
    ~WhisperStreamingSession() override;

    WhisperAudioBuffer& audio() override { return *audio_; }
    void finish(FinishHandler done) override;
    void cancel() override;

    // One decode of the first window of uncommitted audio.
    void decode(bool final, DecodeHandler done);
    // A ticker decode: failures go to `failed`, cancellation is silent.
    void poll();

    bool isDecoding() const { return decoding_; }
    const std::optional<Preview>& preview() const { return preview_; }
    const WhisperCancellation& cancellation() const { return *cancellation_; }

private:
    using Window = WhisperRecognizer::Samples;

    void scheduleTick();
    void tick();
    void continueDecode(bool final, const Window& window, bool commit, std::optional<SampleRange> range,
                        DecodeHandler done);
    void completeDecode(std::size_t windowLength, SampleRange range, QString text, bool commitNow,
                        const DecodeHandler& done);
    void finishAfterPreview(FinishHandler done);
    void finishRound(FinishHandler done);
    // Wraps a continuation so that it does nothing once the session is gone.
    template <typename F>
    auto whileAlive(F f)
    {
        return Scheduler::whileAlive(&lifetime_, std::move(f));
    }

    std::unique_ptr<WhisperAudioBuffer> audio_;
    std::shared_ptr<WhisperCancellation> cancellation_;
    WhisperRecognizer& recognizer_;
    QString modelPath_;
    QString language_;
    UpdateHandler update_;
    FailedHandler failed_;
    TaskHandle poller_;
    bool decoding_ = false;
    std::function<void()> afterDecoding_; // finish() waiting for the ticker's decode
    std::optional<WhisperError> decodingError_;
    std::optional<Preview> preview_;
    bool finishing_ = false;
    // The context of the ticker and of the recogniser's answers: dropped with the session.
    QObject lifetime_;
};

} // namespace kelto
