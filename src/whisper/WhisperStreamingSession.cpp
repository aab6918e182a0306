#include "whisper/WhisperStreamingSession.h"

#include <utility>

namespace kelto {

namespace {

OfflineRecognitionSession::FinishResult finishResultOf(const std::optional<WhisperError>& error)
{
    OfflineRecognitionSession::FinishResult result;
    if (error) {
        result.cancelled = error->isCancellation();
        if (!result.cancelled)
            result.errorMessage = error->message();
    }
    return result;
}

} // namespace

WhisperStreamingSession::WhisperStreamingSession(WhisperRecognizer& recognizer, QString modelPath, QString language,
                                                 UpdateHandler update, FailedHandler failed, bool automaticallyPoll)
    : audio_(std::make_unique<WhisperAudioBuffer>()), cancellation_(std::make_shared<WhisperCancellation>()),
      recognizer_(recognizer), modelPath_(std::move(modelPath)), language_(std::move(language)),
      update_(std::move(update)), failed_(std::move(failed))
{
    if (automaticallyPoll)
        scheduleTick();
}

WhisperStreamingSession::~WhisperStreamingSession()
{
    // Nobody can receive the result any more: let a running decode stop early.
    cancellation_->cancel();
    poller_.cancel();
}

void WhisperStreamingSession::scheduleTick()
{
    poller_ = Scheduler::main().postAfter(&lifetime_, kTickSeconds, [this] { tick(); });
}

void WhisperStreamingSession::tick()
{
    if (cancellation_->isCancelled())
        return;
    scheduleTick();
    if (!decoding_)
        poll();
}

void WhisperStreamingSession::poll()
{
    decoding_ = true;
    decode(false, whileAlive([this](const WhisperResult<std::size_t>& result) {
               if (!result.ok() && !result.error().isCancellation()) {
                   decodingError_ = result.error();
                   if (failed_)
                       failed_(result.error().message());
               }
               decoding_ = false;
               if (auto waiting = std::exchange(afterDecoding_, nullptr))
                   waiting();
           }));
}

void WhisperStreamingSession::decode(bool final, DecodeHandler done)
{
    if (cancellation_->isCancelled())
        return done(WhisperError::cancelled());
    auto snapshot = audio_->snapshot(final);
    if (!snapshot.ok())
        return done(snapshot.error());
    const bool commit = snapshot.value().commit;
    Window window = std::make_shared<const std::vector<float>>(std::move(snapshot.value().samples));
    if (window->empty() || (window->size() < kPreviewMinimumSamples && !final))
        return done(std::size_t{0});

    recognizer_.speechRange(
        window, whileAlive([this, final, window, commit, done = std::move(done)](
                               const WhisperResult<std::optional<SampleRange>>& range) mutable {
            if (!range.ok())
                return done(range.error());
            continueDecode(final, window, commit, range.value(), std::move(done));
        }));
}

void WhisperStreamingSession::continueDecode(bool final, const Window& window, bool commit,
                                             std::optional<SampleRange> range, DecodeHandler done)
{
    if (cancellation_->isCancelled())
        return done(WhisperError::cancelled());
    const std::size_t length = window->size();

    if (!range) {
        // No speech: drop the window, but keep its last 0.4 s in case speech starts there.
        const std::size_t consumed =
            final ? length : (length > kKeptSilenceSamples ? length - kKeptSilenceSamples : 0);
        audio_->consume(consumed);
        if (preview_) {
            preview_.reset();
            if (update_)
                update_(QString(), true);
        }
        return done(consumed);
    }

    const bool commitNow = commit || length - range->end >= kCommitSilenceSamples;
    // A preview (always a provisional decode) that may differ from a committing decode is decoded
    // again before it is committed, so committed text never depends on the shortened context.
    const bool previewStands =
        preview_ && preview_->end == range->end && !(commitNow && recognizer_.previewsDifferFromCommits());
    if (previewStands) {
        // The speech has not grown since the last decode: its text stands.
        if (!commitNow)
            return done(std::size_t{0});
        if (cancellation_->isCancelled())
            return done(WhisperError::cancelled());
        return completeDecode(length, *range, preview_->text, commitNow, done);
    }

    recognizer_.transcribe(window, modelPath_, language_, cancellation_, range,
                           commitNow ? DecodePurpose::Committing : DecodePurpose::Provisional,
                           whileAlive([this, length, range = *range, commitNow,
                                       done = std::move(done)](const WhisperResult<QString>& text) {
                               if (!text.ok())
                                   return done(text.error());
                               if (cancellation_->isCancelled())
                                   return done(WhisperError::cancelled());
                               completeDecode(length, range, text.value(), commitNow, done);
                           }));
}

void WhisperStreamingSession::completeDecode(std::size_t windowLength, SampleRange range, QString text,
                                             bool commitNow, const DecodeHandler& done)
{
    if (commitNow) {
        audio_->consume(windowLength);
        preview_.reset();
    } else {
        preview_ = Preview{range.end, text};
    }
    if (update_)
        update_(text, commitNow);
    done(commitNow ? windowLength : 0);
}

void WhisperStreamingSession::finish(FinishHandler done)
{
    if (finishing_) {
        // A session finishes once; a repeated request ends quietly.
        if (done)
            done(finishResultOf(WhisperError::cancelled()));
        return;
    }
    finishing_ = true;
    poller_.cancel();
    if (decoding_) {
        afterDecoding_ = [this, done = std::move(done)]() mutable { finishAfterPreview(std::move(done)); };
        return;
    }
    finishAfterPreview(std::move(done));
}

void WhisperStreamingSession::finishAfterPreview(FinishHandler done)
{
    if (decodingError_) {
        if (done)
            done(finishResultOf(decodingError_));
        return;
    }
    finishRound(std::move(done));
}

void WhisperStreamingSession::finishRound(FinishHandler done)
{
    // Each round commits or discards one window, so a long backlog takes several.
    decode(true, whileAlive([this, done = std::move(done)](const WhisperResult<std::size_t>& result) mutable {
               if (result.ok() && result.value() > 0)
                   return finishRound(std::move(done));
               std::optional<WhisperError> error;
               if (!result.ok())
                   error = result.error();
               else if (cancellation_->isCancelled())
                   error = WhisperError::cancelled();
               if (done)
                   done(finishResultOf(error));
           }));
}

void WhisperStreamingSession::cancel()
{
    cancellation_->cancel();
    poller_.cancel();
}

} // namespace kelto
