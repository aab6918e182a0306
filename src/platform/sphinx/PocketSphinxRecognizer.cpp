/*
 * Recognises speech with PocketSphinx, using one thread per task. The caller appends audio to a
 * request; the task's thread borrows a decoder, takes the queued audio, converts it to 16 kHz
 * 16-bit samples and reports partial and final text to the handler. Decoders go back to a pool
 * afterwards, so a later task can skip the loading. The recogniser's mutex guards the pool and
 * each job's flags, the request guards its queue with its own mutex, and a third one in the job
 * orders reports against cancellation.
 */
#include "platform/sphinx/PocketSphinxRecognizer.h"

#include <QFileInfo>
#include <QLoggingCategory>

#include <pocketsphinx.h>
#include <soxr.h>
#include <sphinxbase/err.h>

#include <cmath>
#include <malloc.h>
#include <mutex>
#include <utility>

namespace kelto::sphinx {

namespace {

constexpr double kDecoderRate = 16000.0;

Q_LOGGING_CATEGORY(lcSphinx, KELTO_APP_ID ".Recognition")

// The library's log is one process-wide stream that loading a decoder may reopen, and loading
// touches other shared state too: decoders are loaded one at a time, with the log off.
std::mutex g_loadMutex;

} // namespace

ps_decoder_s* PocketSphinxRecognizer::loadDecoder(const PocketSphinxModel& model)
{
    std::lock_guard lock(g_loadMutex);
    static std::once_flag logOff;
    std::call_once(logOff, [] { err_set_logfp(nullptr); });
    const QByteArray hmm = model.acousticModel.toLocal8Bit();
    const QByteArray lm = model.languageModel.toLocal8Bit();
    const QByteArray dict = model.dictionary.toLocal8Bit();
    // The list is read as name and value pairs up to the closing null. The byte arrays are named
    // locals so that the pointers passed here stay valid during the call.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                   dict.constData(), nullptr);
    if (!config)
        return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config); // the decoder keeps its own reference
    return decoder;
}

namespace {

PlatformError sphinxError(long code, const QString& message) { return {kPocketSphinxErrorDomain, code, message}; }

// Capture-rate float samples to the decoder's 16 kHz 16-bit samples, filter state kept between
// buffers.
class DecoderInput {
public:
    ~DecoderInput()
    {
        if (resampler_)
            soxr_delete(resampler_);
    }

    // Returns a buffer that the next call overwrites. It is empty when the chunk was empty, when
    // no resampler could be created, or when the resampler took the input but has nothing to give
    // out yet.
    const std::vector<int16_t>& convert(const PocketSphinxRequest::Chunk& chunk)
    {
        out_.clear();
        if (chunk.samples.empty())
            return out_;
        if (chunk.sampleRate == kDecoderRate) {
            out_.reserve(chunk.samples.size());
            for (float s : chunk.samples)
                out_.push_back(toInt16(s));
            return out_;
        }
        // The resampler is kept while the rate stays the same, so its filter runs on across chunk
        // borders. A new rate needs a new one, which starts without history.
        if (!resampler_ || rate_ != chunk.sampleRate) {
            if (resampler_)
                soxr_delete(resampler_);
            const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
            const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
            soxr_error_t error = nullptr;
            resampler_ = soxr_create(chunk.sampleRate, kDecoderRate, 1, &error, &io, &quality, nullptr);
            rate_ = chunk.sampleRate;
            if (error) {
                // Left null so that the next chunk tries to create it again.
                resampler_ = nullptr;
                return out_;
            }
        }
        // Room for the converted chunk plus 64 samples that the filter may give out late: 480
        // samples at 48000 Hz need 160, so 224 are reserved. The call below sets made to the
        // number really written.
        resampled_.resize(std::size_t(std::ceil(chunk.samples.size() * kDecoderRate / chunk.sampleRate)) + 64);
        std::size_t used = 0, made = 0;
        soxr_process(resampler_, chunk.samples.data(), chunk.samples.size(), &used, resampled_.data(),
                     resampled_.size(), &made);
        out_.reserve(made);
        for (std::size_t i = 0; i < made; ++i)
            out_.push_back(toInt16(resampled_[i]));
        return out_;
    }

private:
    static int16_t toInt16(float s)
    {
        // Clipping keeps the product within 16 bits: 1.5 becomes 32767 and -1.5 becomes -32767,
        // where an unclipped value would not fit the type.
        const float clipped = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : s);
        return int16_t(std::lrint(clipped * 32767.0f));
    }

    soxr_t resampler_ = nullptr;
    double rate_ = 0.0;
    std::vector<float> resampled_;
    std::vector<int16_t> out_;
};

QString hypothesis(ps_decoder_t* decoder)
{
    int32 score = 0;
    // Null means there is no hypothesis yet and becomes an empty string. The text belongs to the
    // decoder, so it is copied into the QString.
    const char* text = ps_get_hyp(decoder, &score);
    return text ? QString::fromUtf8(text).trimmed() : QString();
}

} // namespace

// --- model -----------------------------------------------------------------------------------

PocketSphinxModel PocketSphinxModel::installedUsEnglish()
{
    const QString dir = QStringLiteral(KELTO_POCKETSPHINX_MODELDIR "/en-us");
    return {dir + QStringLiteral("/en-us"), dir + QStringLiteral("/en-us.lm.bin"),
            dir + QStringLiteral("/cmudict-en-us.dict")};
}

bool PocketSphinxModel::isInstalled() const
{
    return QFileInfo(acousticModel).isDir() && QFileInfo(languageModel).isFile() && QFileInfo(dictionary).isFile();
}

// --- request ---------------------------------------------------------------------------------

void PocketSphinxRequest::append(const AudioBufferView& buffer)
{
    if (!buffer.hasFloatData() || buffer.frameCount <= 0 || buffer.channelCount <= 0)
        return;
    Chunk chunk;
    chunk.sampleRate = buffer.sampleRate;
    chunk.samples.resize(std::size_t(buffer.frameCount));
    // Only the first channel is kept, as the decoder takes mono. The copy is made before locking,
    // so the decoding thread is not held up by it.
    for (int i = 0; i < buffer.frameCount; ++i)
        chunk.samples[std::size_t(i)] = buffer.sample(i, 0);
    {
        std::lock_guard lock(mutex_);
        // Audio arriving after endAudio() is dropped, so an intake that reports the end holds the
        // last chunks.
        if (audioEnded_)
            return;
        pending_.push_back(std::move(chunk));
    }
    wake_.notify_one();
}

void PocketSphinxRequest::endAudio()
{
    {
        std::lock_guard lock(mutex_);
        audioEnded_ = true;
    }
    wake_.notify_one();
}

// Gives up: the decoding loop leaves without a final result, and audio still queued is not
// decoded.
void PocketSphinxRequest::requestStop()
{
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_one();
}

// Unlike a stop, this lets the audio already queued be decoded and a final result be reported.
void PocketSphinxRequest::requestFinish()
{
    {
        std::lock_guard lock(mutex_);
        finishRequested_ = true;
    }
    wake_.notify_one();
}

bool PocketSphinxRequest::stopRequested()
{
    std::lock_guard lock(mutex_);
    return stopRequested_;
}

// Waits for audio or a flag, then hands over the whole queue and the flags in one locked step, so
// both describe the same moment. The flags are not cleared; once one is set, further calls return
// without waiting.
PocketSphinxRequest::Intake PocketSphinxRequest::take()
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !pending_.empty() || audioEnded_ || stopRequested_ || finishRequested_; });
    Intake intake;
    intake.chunks.swap(pending_);
    intake.audioEnded = audioEnded_;
    intake.stopRequested = stopRequested_;
    intake.finishRequested = finishRequested_;
    return intake;
}

// --- task ------------------------------------------------------------------------------------

struct PocketSphinxJob {
    explicit PocketSphinxJob(std::shared_ptr<PocketSphinxRequest> r, SpeechRecognizer::ResultHandler h)
        : request(std::move(r)), handler(std::move(h))
    {
    }

    const std::shared_ptr<PocketSphinxRequest> request;

    // Guarded by the recogniser's mutex.
    bool stopping = false;
    bool claimsDecoder = false; // holds a decoder or is loading one

    // Reports go out under this lock and only while the task wants them, so none arrives after
    // cancel() has returned.
    void deliver(std::optional<SpeechRecognitionResult> result, std::optional<PlatformError> error)
    {
        // The handler runs with this lock held, and the mutex is not recursive, so a handler must
        // not cancel its own task from inside a report.
        std::lock_guard lock(deliveryMutex);
        if (handler)
            handler(std::move(result), std::move(error));
    }
    // Waits for a report in progress to end, then takes the handler away, so later deliver() calls
    // do nothing. Returning it lets the caller destroy it after the lock is released.
    SpeechRecognizer::ResultHandler close()
    {
        std::lock_guard lock(deliveryMutex);
        return std::exchange(handler, nullptr);
    }

private:
    std::mutex deliveryMutex;
    SpeechRecognizer::ResultHandler handler;
};

PocketSphinxTask::PocketSphinxTask(std::shared_ptr<PocketSphinxRecognizer> recognizer,
                                   std::shared_ptr<PocketSphinxJob> job)
    : recognizer_(std::move(recognizer)), job_(std::move(job))
{
}

PocketSphinxTask::~PocketSphinxTask() { cancel(); }

void PocketSphinxTask::cancel()
{
    // The handler's captures die here, on the owner's thread, not on the decoding thread.
    SpeechRecognizer::ResultHandler released = job_->close();
    // Cancelling again, as the destructor does after an explicit cancel(), finds no handler and a
    // job already marked as stopping.
    recognizer_->stop(*job_);
}

void PocketSphinxTask::finish() { job_->request->requestFinish(); }

// --- recogniser ------------------------------------------------------------------------------

PocketSphinxRecognizer::PocketSphinxRecognizer(PocketSphinxModel model, PocketSphinxHooks hooks)
    : model_(std::move(model)), hooks_(std::move(hooks))
{
}

// The pool may be freed only when no thread can touch it. joiner_ ends after joining every started
// thread, and by then each has put its decoder back into idle_.
PocketSphinxRecognizer::~PocketSphinxRecognizer()
{
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    threadsChanged_.notify_all();
    if (joiner_.joinable())
        joiner_.join();
    for (ps_decoder_t* decoder : idle_)
        ps_free(decoder);
}

void PocketSphinxRecognizer::startThread(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        if (!joiner_.joinable())
            joiner_ = std::thread([this] { joinThreads(); });
        // Created under the lock, so the joining thread cannot see a half-made entry. The new
        // thread may start at once and simply waits if it needs the same mutex.
        threads_.emplace_back(std::move(work));
    }
    threadsChanged_.notify_all();
}

// Joins the threads in the order they started; on closing, every one of them.
void PocketSphinxRecognizer::joinThreads()
{
    for (;;) {
        std::thread next;
        {
            std::unique_lock lock(mutex_);
            threadsChanged_.wait(lock, [this] { return !threads_.empty() || closing_; });
            // An empty list here means closing_ is set. Testing the list rather than the flag lets
            // the remaining threads be joined first.
            if (threads_.empty())
                return;
            next = std::move(threads_.front());
            threads_.pop_front();
        }
        // Joined without the lock, because the thread needs mutex_ to return its decoder and would
        // otherwise never finish.
        next.join();
    }
}

ps_decoder_s* PocketSphinxRecognizer::load() { return hooks_.load ? hooks_.load(model_) : loadDecoder(model_); }

ps_decoder_s* PocketSphinxRecognizer::acquireDecoder(PocketSphinxJob& job)
{
    ps_decoder_t* decoder = takeOrLoadDecoder(job);
    --waitingForDecoder_; // counted since the task began (recognitionTask)
    return decoder;
}

// Takes an idle decoder if there is one, waits while one is due back, and loads a new one only
// when none is due. A decoder counts as due while prewarm() loads it or while a stopped task still
// holds it; one in normal use does not, so two running tasks get two decoders. Returns null when
// the job was stopped or the load failed.
ps_decoder_s* PocketSphinxRecognizer::takeOrLoadDecoder(PocketSphinxJob& job)
{
    std::unique_lock lock(mutex_);
    bool noticed = false;
    for (;;) {
        if (job.stopping)
            return nullptr;
        if (!idle_.empty()) {
            ps_decoder_t* decoder = idle_.back();
            idle_.pop_back();
            job.claimsDecoder = true;
            return decoder;
        }
        if (decodersOnTheirWay_ == 0)
            break;
        if (!noticed && hooks_.waitingForDecoder) {
            noticed = true;
            lock.unlock();
            hooks_.waitingForDecoder();
            lock.lock();
            // The lock was open during the hook, so the pool is checked again: waiting right away
            // could miss a notification sent meanwhile.
            continue;
        }
        poolChanged_.wait(lock);
    }
    // Claimed before unlocking, so a stop() during the load counts this decoder as due, and other
    // tasks wait for it instead of loading their own.
    job.claimsDecoder = true;
    lock.unlock();
    ps_decoder_t* decoder = load();
    // A failed load also has to give up its claim and undo what stop() may have counted, or
    // waiting tasks would never wake.
    if (!decoder)
        releaseDecoder(job, nullptr);
    return decoder;
}

void PocketSphinxRecognizer::releaseDecoder(PocketSphinxJob& job, ps_decoder_s* decoder)
{
    {
        std::lock_guard lock(mutex_);
        if (decoder)
            idle_.push_back(decoder);
        // Matches the increment in stop(), which happens only for a job that holds a claim. For
        // example, stopping a decoding task raises the count from 0 to 1, and this lowers it to 0
        // in the same locked step that refills the pool, so a waiting task finds the decoder.
        if (job.claimsDecoder && job.stopping)
            --decodersOnTheirWay_;
        job.claimsDecoder = false;
    }
    poolChanged_.notify_all();
}

void PocketSphinxRecognizer::stop(PocketSphinxJob& job)
{
    {
        std::lock_guard lock(mutex_);
        // Only the first stop counts; a second increment for the same decoder would never be taken
        // back.
        if (!job.stopping) {
            job.stopping = true;
            if (job.claimsDecoder)
                ++decodersOnTheirWay_; // it comes back without further use
        }
    }
    job.request->requestStop();
    poolChanged_.notify_all(); // a thread still waiting for a decoder gives up
}

void PocketSphinxRecognizer::prewarm()
{
    {
        std::lock_guard lock(mutex_);
        if (prewarmed_)
            return;
        prewarmed_ = true;
        // Counted before the thread starts, so a task that begins right after this call waits for
        // the decoder being loaded.
        ++decodersOnTheirWay_;
    }
    startThread([this] {
        ps_decoder_t* decoder = load();
        {
            std::lock_guard lock(mutex_);
            if (decoder)
                idle_.push_back(decoder);
            // Lowered after a failed load too, so that waiting tasks wake, find nothing due and
            // load for themselves.
            --decodersOnTheirWay_;
        }
        poolChanged_.notify_all();
    });
}

void PocketSphinxRecognizer::releaseIdleResources()
{
    std::vector<ps_decoder_t*> freed;
    {
        std::lock_guard lock(mutex_);
        // Only pooled decoders are freed; those in use or being loaded return to the pool later.
        // Swapping them out keeps the freeing outside the lock, and clearing the flag allows
        // another prewarm().
        freed.swap(idle_);
        prewarmed_ = false;
    }
    if (freed.empty())
        return;
    for (ps_decoder_t* decoder : freed)
        ps_free(decoder);
    // The models were many small blocks: hand the freed pages back rather than keep them in
    // the heap while Kelto sits idle.
    ::malloc_trim(0);
}

// Body of a task's thread, from borrowing a decoder to the last report. It ends with a final
// result, with an error or, after a stop, without a report. The decoder is released before the
// closing report, so a task started in response can find it in the pool.
void PocketSphinxRecognizer::decode(PocketSphinxJob& job)
{
    ps_decoder_t* decoder = acquireDecoder(job);
    if (!decoder) {
        // A cancelled job also arrives here without a decoder, but cancel() has already taken the
        // handler away, so this error reaches nobody.
        job.deliver(std::nullopt,
                    sphinxError(kPocketSphinxModelUnavailable,
                                QStringLiteral("The US English speech model could not be loaded.")));
        return;
    }
    if (ps_start_utt(decoder) < 0) {
        releaseDecoder(job, decoder);
        job.deliver(
            std::nullopt,
            sphinxError(kPocketSphinxUtteranceFailed, QStringLiteral("The speech recogniser could not start.")));
        return;
    }

    PocketSphinxRequest& request = *job.request;
    DecoderInput input;
    // The decoder's speech detector takes its first second or so for speech while it learns the
    // room's noise, and any noise may look like speech. Only a stretch of speech that gave words
    // ends the utterance when it falls silent; otherwise the same utterance listens on.
    bool heardSpeech = false;
    QString lastPartial;
    double secondsDecoded = 0.0;
    // Every exit ends the utterance, so the decoder goes back to the pool clean.
    for (;;) {
        PocketSphinxRequest::Intake intake = request.take();
        if (intake.stopRequested)
            break;
        if (!intake.chunks.empty() && hooks_.decoding)
            hooks_.decoding();
        bool stopped = false;
        // All audio taken is decoded, even past the end of speech: a decoder that ran behind
        // holds words said after that end, and nothing else would hear them.
        for (const auto& chunk : intake.chunks) {
            // Asked before each chunk, so that a cancelled task does not work through a long
            // backlog first.
            if (request.stopRequested()) {
                stopped = true;
                break;
            }
            const std::vector<int16_t>& samples = input.convert(chunk);
            if (samples.empty())
                continue;
            // The two FALSE arguments ask for the search to run now and say that this is only a
            // part of the utterance.
            if (ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE) < 0) {
                ps_end_utt(decoder);
                releaseDecoder(job, decoder);
                job.deliver(std::nullopt,
                            sphinxError(kPocketSphinxDecodingFailed,
                                        QStringLiteral("The speech recogniser could not decode the audio.")));
                return;
            }
            secondsDecoded += double(samples.size()) / kDecoderRate;
            // Checked after every chunk, so speech that starts and stops within one intake still
            // counts.
            if (ps_get_in_speech(decoder) != 0)
                heardSpeech = true;
        }
        if (stopped)
            break;
        const bool inSpeech = ps_get_in_speech(decoder) != 0;
        const QString current = heardSpeech ? hypothesis(decoder) : QString();
        // Suppose speech gave "hello" and the next intake is silent: this is true and the text
        // becomes final. If noise passed for speech and gave no text, heardSpeech is reset below
        // and the same utterance goes on.
        const bool endedInSilence = heardSpeech && !inSpeech && !current.isEmpty();
        if (heardSpeech && !inSpeech && current.isEmpty())
            heardSpeech = false; // no words: not an utterance
        if (endedInSilence || intake.audioEnded || intake.finishRequested) {
            ps_end_utt(decoder);
            // Read again because ending the utterance completes the search and may change the
            // words. It can be empty, for instance when the audio ends without speech, and is
            // still reported as final. The copy is made before another task can get the decoder.
            const QString text = hypothesis(decoder);
            releaseDecoder(job, decoder);
            const char* why = endedInSilence ? "silence after words"
                : intake.audioEnded          ? "end of audio"
                                             : "asked to finish";
            qCDebug(lcSphinx, "Utterance ended (%s) after %.2f s of audio: \"%s\"", why, secondsDecoded,
                    qUtf8Printable(text));
            job.deliver(SpeechRecognitionResult{text, true}, std::nullopt);
            return;
        }
        if (!current.isEmpty() && current != lastPartial) {
            lastPartial = current;
            job.deliver(SpeechRecognitionResult{current, false}, std::nullopt);
        }
    }
    // Only a stop request leads here, so nothing is reported.
    ps_end_utt(decoder);
    releaseDecoder(job, decoder);
}

std::unique_ptr<SpeechRecognitionTask>
PocketSphinxRecognizer::recognitionTask(std::shared_ptr<SpeechRecognitionRequest> request, ResultHandler handler)
{
    auto ours = std::dynamic_pointer_cast<PocketSphinxRequest>(request);
    if (!ours) {
        // Not ours to decode: reported as the task's only delivery.
        struct EndedTask final : SpeechRecognitionTask {
            void cancel() override {}
            void finish() override {}
        };
        // Called before this function returns, so the handler runs on the caller's thread while
        // the caller has no task object yet.
        if (handler)
            handler(std::nullopt,
                    sphinxError(kPocketSphinxForeignRequest,
                                QStringLiteral("The request was not made by this recogniser.")));
        return std::make_unique<EndedTask>();
    }
    auto job = std::make_shared<PocketSphinxJob>(std::move(ours), std::move(handler));
    // Raised before the thread exists, so the count also covers the time until it runs;
    // acquireDecoder() lowers it.
    ++waitingForDecoder_;
    // A plain this is enough, since the destructor waits for this thread. The returned task owns a
    // share of the recogniser and cancels when destroyed, which wakes a thread blocked in take().
    startThread([this, job] { decode(*job); });
    return std::make_unique<PocketSphinxTask>(shared_from_this(), std::move(job));
}

// --- service ---------------------------------------------------------------------------------

PocketSphinxService::PocketSphinxService(PocketSphinxModel model) : model_(std::move(model)) {}

// Matches US English in either spelling and any case: "en_us" becomes "en-us" and is accepted.
// Another locale or an incomplete model gives null. All callers share one recogniser and so one
// pool of decoders.
std::shared_ptr<SpeechRecognizer> PocketSphinxService::recognizer(const QString& localeIdentifier)
{
    QString normalized = localeIdentifier;
    normalized.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (normalized.compare(QLatin1String("en-US"), Qt::CaseInsensitive) != 0 || !model_.isInstalled())
        return nullptr;
    // The decoder loads with the first task, on its thread, while the audio waits in the
    // request: nothing is held in memory before a dictation needs it.
    if (!usEnglish_)
        usEnglish_ = std::make_shared<PocketSphinxRecognizer>(model_);
    return usEnglish_;
}

std::shared_ptr<SpeechRecognitionRequest> PocketSphinxService::makeRequest(const SpeechRequestOptions&)
{
    return std::make_shared<PocketSphinxRequest>();
}

} // namespace kelto::sphinx
