#include "whisper/WhisperStreamingSession.h"

#include <algorithm>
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

// `samples` followed by silence long enough for the detector to close a segment at its end.
WhisperRecognizer::Samples closedBySilence(std::vector<float>::const_iterator begin,
                                           std::vector<float>::const_iterator end)
{
    auto probe = std::make_shared<std::vector<float>>();
    probe->reserve(static_cast<std::size_t>(end - begin) + WhisperStreamingSession::kClosingSilenceSamples);
    probe->assign(begin, end);
    probe->resize(probe->size() + WhisperStreamingSession::kClosingSilenceSamples, 0.0f);
    return probe;
}

} // namespace

WhisperStreamingSession::WhisperStreamingSession(Scheduler& scheduler, WhisperRecognizer& recognizer, QString modelPath,
                                                 QString language, UpdateHandler update, FailedHandler failed,
                                                 bool automaticallyPoll)
    : scheduler_(scheduler), audio_(std::make_unique<WhisperAudioBuffer>()),
      cancellation_(std::make_shared<WhisperCancellation>()), recognizer_(recognizer), modelPath_(std::move(modelPath)),
      language_(std::move(language)), update_(std::move(update)), failed_(std::move(failed))
{
    if (automaticallyPoll) {
        scheduleTick();
        scheduleWatch();
    }
}

WhisperStreamingSession::~WhisperStreamingSession()
{
    // Nobody can receive the result any more: let a running decode stop early.
    cancellation_->cancel();
    poller_.cancel();
    watcher_.cancel();
}

void WhisperStreamingSession::scheduleTick()
{
    poller_ = scheduler_.postAfter(&lifetime_, kTickSeconds, [this] { tick(); });
}

void WhisperStreamingSession::tick()
{
    if (cancellation_->isCancelled())
        return;
    scheduleTick();
    if (!decoding_)
        poll();
}

void WhisperStreamingSession::scheduleWatch()
{
    watcher_ = scheduler_.postAfter(&lifetime_, kWatchSeconds, [this] {
        if (cancellation_->isCancelled() || finishing_)
            return;
        scheduleWatch();
        watchSpeechEnd();
    });
}

void WhisperStreamingSession::consume(std::size_t count)
{
    const std::size_t held = audio_->sampleCount();
    audio_->consume(count);
    consumed_ += std::min(count, held);
    // Its window is gone: a committing decode of it is either committed now or of no more use.
    if (commit_ && commit_->base != consumed_)
        dropEarlyCommit();
}

void WhisperStreamingSession::poll()
{
    decoding_ = true;
    pollStop_ = std::make_shared<WhisperCancellation>(cancellation_);
    decode(false, whileAlive([this](const WhisperResult<std::size_t>& result) {
               if (!result.ok() && !result.error().isCancellation()) {
                   decodingError_ = result.error();
                   if (failed_)
                       failed_(result.error().message());
               }
               decoding_ = false;
               pollInPreview_ = false;
               pollStop_.reset();
               if (auto waiting = std::exchange(afterDecoding_, nullptr))
                   waiting();
           }),
           pollStop_);
}

void WhisperStreamingSession::decode(bool final, DecodeHandler done, std::shared_ptr<const WhisperCancellation> stop)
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

    // The stop has ended the speech: its pass hears the audio closed by silence, as the watch's
    // do, so a pause too short for the detector to close the segment by itself still ends at
    // the range the early commit decoded.
    recognizer_.speechRange(final ? closedBySilence(window->begin(), window->end()) : window,
                            whileAlive([this, final, window, commit, done = std::move(done), stop = std::move(stop)](
                                           const WhisperResult<std::optional<SampleRange>>& range) mutable {
                                if (!range.ok())
                                    return done(range.error());
                                std::optional<SampleRange> speech = range.value();
                                // Speech up to the stop: its padded end lies in the added silence.
                                if (speech)
                                    speech->end = std::min(speech->end, window->size());
                                continueDecode(final, window, commit, speech, std::move(done), std::move(stop));
                            }));
}

void WhisperStreamingSession::continueDecode(bool final, const Window& window, bool commit,
                                             std::optional<SampleRange> range, DecodeHandler done,
                                             std::shared_ptr<const WhisperCancellation> stop)
{
    if (cancellation_->isCancelled())
        return done(WhisperError::cancelled());
    const std::size_t length = window->size();

    if (!range) {
        // No speech: drop the window, but keep its last 0.4 s in case speech starts there.
        const std::size_t consumed = final ? length : (length > kKeptSilenceSamples ? length - kKeptSilenceSamples : 0);
        consume(consumed);
        dropEarlyCommit();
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

    // An early commit of this window is running or done: it shows its text, and the watch, which
    // listens more often and sees the speech's end before the detector closes it, cancels it if
    // the voice goes on.
    if (!commitNow && commit_ && commit_->base == consumed_)
        return done(std::size_t{0});
    auto finishText = [this, length, range = *range, commitNow,
                       done = std::move(done)](const WhisperResult<QString>& text) {
        if (!text.ok())
            return done(text.error());
        if (cancellation_->isCancelled())
            return done(WhisperError::cancelled());
        completeDecode(length, range, text.value(), commitNow, done);
    };
    if (commitNow)
        return commitText(window, *range, whileAlive(std::move(finishText)));

    // After a stop nobody would see the preview.
    if (finishing_ || (stop && stop->isCancelled()))
        return finishText(WhisperError::cancelled());
    if (stop)
        pollInPreview_ = true;
    recognizer_.transcribe(
        window, modelPath_, language_, stop ? stop : cancellation_, range, DecodePurpose::Provisional,
        whileAlive([this, stop, finishText = std::move(finishText)](const WhisperResult<QString>& text) {
            if (stop && stop->isCancelled())
                return finishText(WhisperError::cancelled());
            finishText(text);
        }));
}

void WhisperStreamingSession::commitText(const Window& window, SampleRange range, TextHandler done)
{
    if (commit_ && commit_->base == consumed_ && commit_->range == range) {
        if (!done)
            return;
        if (commit_->result)
            return done(*commit_->result);
        commit_->waiters.push_back(std::move(done));
        return;
    }
    dropEarlyCommit();
    if (commit_) {
        // A commit waits for another stretch: never the case (one decode at a time), but never
        // two committing decodes either.
        if (done)
            done(WhisperError::cancelled());
        return;
    }
    auto decode = std::make_shared<CommitDecode>();
    decode->base = consumed_;
    decode->range = range;
    decode->cancellation = std::make_shared<WhisperCancellation>(cancellation_);
    if (done)
        decode->waiters.push_back(std::move(done));
    commit_ = decode;
    recognizer_.transcribe(
        window, modelPath_, language_, decode->cancellation, range, DecodePurpose::Committing,
        whileAlive([this, decode](WhisperResult<QString> text) { commitDecoded(decode, std::move(text)); }));
}

void WhisperStreamingSession::commitDecoded(const std::shared_ptr<CommitDecode>& decode, WhisperResult<QString> result)
{
    if (decode->cancellation->isCancelled())
        result = WhisperError::cancelled();
    if (commit_ != decode) {
        // Dropped while it ran; whoever waited has been told.
        return;
    }
    decode->result = result;
    auto waiters = std::exchange(decode->waiters, {});
    if (waiters.empty()) {
        // An early commit: show its text while it waits for its commit.
        if (result.ok() && !cancellation_->isCancelled() && decode->base == consumed_) {
            preview_ = Preview{decode->range.end, result.value()};
            if (update_)
                update_(result.value(), false);
        }
        return;
    }
    for (auto& waiter : waiters)
        waiter(result);
}

void WhisperStreamingSession::dropEarlyCommit()
{
    if (!commit_ || !commit_->waiters.empty())
        return;
    if (!commit_->result)
        commit_->cancellation->cancel(); // still running: let the engine stop it
    commit_.reset();
}

void WhisperStreamingSession::speechResumed()
{
    if (!commit_ || !commit_->waiters.empty())
        return;
    const bool abortedPreview = commit_->abortedPreview;
    dropEarlyCommit();
    // The preview it replaced is due again: decode it now rather than at the next tick.
    if (abortedPreview && !decoding_ && !finishing_ && poller_.isPending())
        poll();
}

bool WhisperStreamingSession::quietAfter(std::size_t heard, const std::optional<SampleRange>& range) const
{
    // Past the end, not up to it: a range that ends with the audio may be speech going on.
    return range && range->end + earlyCommitSilence_ < heard;
}

void WhisperStreamingSession::watchSpeechEnd()
{
    if (!earlyCommit_ || watching_ || finishing_ || cancellation_->isCancelled())
        return;
    auto snapshot = audio_->snapshot(false);
    if (!snapshot.ok() || snapshot.value().samples.size() < kPreviewMinimumSamples)
        return;
    Window window = std::make_shared<const std::vector<float>>(std::move(snapshot.value().samples));
    if (window->size() <= kWatchTailSamples)
        return watchWholeWindow(window);
    // A pass over the last 1.5 s says whether the voice goes on; only once it has stopped does a
    // pass over the whole window (up to 25 s) find the speech range to commit.
    Window tail = closedBySilence(window->end() - kWatchTailSamples, window->end());
    watching_ = true;
    recognizer_.speechRange(
        tail, whileAlive([this, window, base = consumed_](const WhisperResult<std::optional<SampleRange>>& range) {
            watching_ = false;
            if (!range.ok() || finishing_ || cancellation_->isCancelled() || base != consumed_)
                return;
            if (range.value() && !quietAfter(kWatchTailSamples, range.value())) {
                // The voice goes on: an early commit of where it stopped before is of no more use.
                heardSpeech_ = true;
                speechResumed();
                return;
            }
            if (commit_ || !heardSpeech_)
                return; // started already, or no speech since the last whole pass
            watchWholeWindow(window);
        }));
}

void WhisperStreamingSession::watchWholeWindow(const Window& window)
{
    watching_ = true;
    recognizer_.speechRange(
        closedBySilence(window->begin(), window->end()),
        whileAlive([this, window, base = consumed_](const WhisperResult<std::optional<SampleRange>>& range) {
            watching_ = false;
            // Errors are the ticker's to report; a commit since the snapshot makes it stale.
            if (!range.ok() || finishing_ || cancellation_->isCancelled() || base != consumed_)
                return;
            const std::optional<SampleRange>& speech = range.value();
            if (!quietAfter(window->size(), speech)) {
                // No speech, or it is still going on.
                heardSpeech_ = speech.has_value();
                if (commit_ && !(speech && commit_->range == *speech)) {
                    if (speech)
                        speechResumed();
                    else
                        dropEarlyCommit();
                }
                return;
            }
            heardSpeech_ = false;
            if (commit_ && commit_->base == consumed_ && commit_->range == *speech)
                return; // already started
            // The speech has ended: a preview of it would be replaced by this commit's text.
            const bool abortsPreview = pollInPreview_ && pollStop_ && !pollStop_->isCancelled();
            if (abortsPreview)
                pollStop_->cancel();
            commitText(window, *speech, nullptr);
            if (commit_)
                commit_->abortedPreview = abortsPreview;
        }));
}

void WhisperStreamingSession::completeDecode(std::size_t windowLength, SampleRange range, QString text, bool commitNow,
                                             const DecodeHandler& done)
{
    if (commitNow) {
        consume(windowLength);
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
    watcher_.cancel();
    if (decoding_ && pollInPreview_ && pollStop_) {
        // A preview is of no use now: abort it, and queue the final decode at once (its detector
        // pass runs while the preview stops).
        pollStop_->cancel();
        return finishAfterPreview(std::move(done));
    }
    if (decoding_) {
        // The ticker's decode may commit: its text is final, wait for it.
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
    watcher_.cancel();
}

} // namespace kelto
