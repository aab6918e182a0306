#pragma once

#include "recording/OfflineEngine.h"
#include "support/Scheduler.h"
#include "whisper/WhisperAudioBuffer.h"
#include "whisper/WhisperCancellation.h"
#include "whisper/WhisperRecognizer.h"

#include <QObject>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace kelto {

// Makes whole-block Whisper decoding feel live: every 1.5 s the uncommitted audio is decoded
// again for a provisional transcript; text is committed once the speaker pauses or 20 s have
// piled up, and committed audio is dropped. finish() flushes the rest with final decodes.
// Everything but audio().append runs on the main thread.
//
// Three things keep the wait after a stop short without changing any committed text:
// - A watch finds the end of the speech between ticks. Its detector passes see the audio followed
//   by a closing silence, so they name the range a later pass will find if the quiet goes on; as
//   soon as the real audio covers that range, the committing decode of that speech starts. Its
//   result is kept, not committed: a tick or finish() that commits exactly that speech (same
//   audio, same range) takes it instead of decoding again; when speech resumes it is cancelled.
// - finish() ends the speech, so its pass hears the audio closed by silence too: a stop soon after
//   the voice stopped finds the range the early commit decoded.
// - A provisional decode running when finish() is called is aborted (it only feeds the preview),
//   and the final decode is queued at once behind it.
class WhisperStreamingSession final : public OfflineRecognitionSession {
public:
    static constexpr double kTickSeconds = 1.5;
    static constexpr std::size_t kPreviewMinimumSamples = 8'000; // 0.5 s
    static constexpr std::size_t kCommitSilenceSamples = 8'000;  // 0.5 s after the speech
    static constexpr std::size_t kKeptSilenceSamples = 6'400;    // 0.4 s of a window without speech
    static constexpr double kWatchSeconds = 0.1;
    static constexpr std::size_t kWatchTailSamples = 24'000; // 1.5 s: is the voice still going on?
    // Appended to the audio of the watch's detector passes: more than the detector needs to close
    // a segment (0.3 s of silence and its 0.1 s pad), so a pass names the range that the commit
    // will find once the speaker stays quiet.
    static constexpr std::size_t kClosingSilenceSamples = 8'000; // 0.5 s
    // Real audio wanted past the closed range's end before its committing decode starts early.
    // The range already ends 0.1 s after the last speech (the detector's pad) and the decode
    // reads only samples the audio holds, so none is needed for the result to be the one the
    // commit takes; more trades a later start for fewer decodes that speech overtakes.
    static constexpr std::size_t kEarlyCommitSilenceSamples = 0;

    struct Preview {
        std::size_t end = 0; // where its speech ended in the uncommitted audio
        QString text;
    };
    // Samples consumed, or why the decode stopped.
    using DecodeHandler = std::function<void(WhisperResult<std::size_t> result)>;

    // `recognizer` must outlive the session. The ticker starts at once when `automaticallyPoll`.
    WhisperStreamingSession(Scheduler& scheduler, WhisperRecognizer& recognizer, QString modelPath, QString language,
                            UpdateHandler update, FailedHandler failed, bool automaticallyPoll = true);
    ~WhisperStreamingSession() override;

    WhisperAudioBuffer& audio() override { return *audio_; }
    void finish(FinishHandler done) override;
    void cancel() override;

    // One decode of the first window of uncommitted audio. `stop`, when given, ends a
    // provisional decode early (a preview nobody will see).
    void decode(bool final, DecodeHandler done, std::shared_ptr<const WhisperCancellation> stop = {});
    // A ticker decode: failures go to `failed`, cancellation is silent.
    void poll();
    // One pass of the speech-end watch (the watch timer calls it every 0.1 s while the ticker runs).
    void watchSpeechEnd();

    // Whether the watch starts committing decodes early (on by default). Off, the session decodes
    // exactly as it would without the watch; tests compare the two.
    void setEarlyCommit(bool enabled) { earlyCommit_ = enabled; }
    void setEarlyCommitSilence(std::size_t samples) { earlyCommitSilence_ = samples; }

    bool isDecoding() const { return decoding_; }
    // An early committing decode is running or its result is waiting for the commit.
    bool hasEarlyCommit() const { return commit_ != nullptr; }
    bool isWatching() const { return watching_; }
    const std::optional<Preview>& preview() const { return preview_; }
    const WhisperCancellation& cancellation() const { return *cancellation_; }

private:
    using Window = WhisperRecognizer::Samples;

    using TextHandler = WhisperRecognizer::TextHandler;

    // A committing decode of one stretch of speech, named by its place in the dictation's audio
    // (samples since the first one), so that a later window starting at the same place with the
    // same speech range reads exactly the same samples.
    struct CommitDecode {
        std::size_t base = 0; // the window's start
        SampleRange range;    // within the window
        std::shared_ptr<WhisperCancellation> cancellation;
        std::optional<WhisperResult<QString>> result;
        std::vector<TextHandler> waiters;
        bool abortedPreview = false; // it aborted the ticker's preview to start
    };

    void scheduleTick();
    void tick();
    void scheduleWatch();
    void continueDecode(bool final, const Window& window, bool commit, std::optional<SampleRange> range,
                        DecodeHandler done, std::shared_ptr<const WhisperCancellation> stop);
    // The committing decode of `range` in `window`: the one already started for it, or a new one
    // (which cancels any other). `done` may be empty (the watch starts it early).
    void commitText(const Window& window, SampleRange range, TextHandler done);
    void commitDecoded(const std::shared_ptr<CommitDecode>& decode, WhisperResult<QString> result);
    void watchWholeWindow(const Window& window);
    // Whether the `heard` samples go on past `range` of a closed pass by the early commit's silence.
    bool quietAfter(std::size_t heard, const std::optional<SampleRange>& range) const;
    // Cancels the committing decode unless a commit waits for it.
    void dropEarlyCommit();
    // The voice went on after an early commit: drop it, and give the preview it aborted back.
    void speechResumed();
    void consume(std::size_t count);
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

    Scheduler& scheduler_;
    std::unique_ptr<WhisperAudioBuffer> audio_;
    std::shared_ptr<WhisperCancellation> cancellation_;
    WhisperRecognizer& recognizer_;
    QString modelPath_;
    QString language_;
    UpdateHandler update_;
    FailedHandler failed_;
    TaskHandle poller_;
    TaskHandle watcher_;
    bool decoding_ = false;
    // The ticker's decode: its own stop, and whether it is in a provisional decode (which a
    // finish or an early commit may abort).
    std::shared_ptr<WhisperCancellation> pollStop_;
    bool pollInPreview_ = false;
    bool watching_ = false;   // a watch pass is waiting for the detector
    bool heardSpeech_ = true; // the watch heard speech since its last pass over the whole window
    bool earlyCommit_ = true;
    std::size_t earlyCommitSilence_ = kEarlyCommitSilenceSamples;
    std::size_t consumed_ = 0; // samples committed or discarded so far: where the window starts
    std::shared_ptr<CommitDecode> commit_;
    std::function<void()> afterDecoding_; // finish() waiting for the ticker's decode
    std::optional<WhisperError> decodingError_;
    std::optional<Preview> preview_;
    bool finishing_ = false;
    // The context of the ticker and of the recogniser's answers: dropped with the session.
    QObject lifetime_;
};

} // namespace kelto
