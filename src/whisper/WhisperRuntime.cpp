/*
 * Loads Whisper models and a voice detector through whisper.cpp and turns windows of samples into
 * text. A transcription settles the speech range first, then loads the model if its path differs
 * from the held one, cuts and pads the input, builds the parameters and the vocabulary prompt,
 * decodes, and joins the kept segments. The model, the detector and the measured prompt stay in
 * memory between calls until they are replaced or unloaded. The device is guarded by a mutex and
 * the counters are atomic, so both can be read while another thread decodes; the other state
 * relies on calls coming one at a time.
 */
#include "whisper/WhisperRuntime.h"

#include "support/DataDirectories.h"
#include "whisper/VocabularyPrompt.h"
#include "whisper/WhisperBackends.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <ggml-backend.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <malloc.h>
#include <mutex>

namespace kelto {

namespace {

Q_LOGGING_CATEGORY(lcWhisper, KELTO_APP_ID ".Whisper")

// whisper.cpp and ggml print every load and decode step; keep only warnings and errors.
void forwardLibraryLog(ggml_log_level level, const char* text, void*)
{
    // The message is trimmed because library lines end in a newline and Qt's logging adds its own.
    if (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN)
        qCWarning(lcWhisper, "%s", QByteArray(text).trimmed().constData());
}

// The callback is global to the process, so it is installed once. The static functions call this
// too, since they can run before any runtime has been constructed.
void quietLibraryLogs()
{
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(forwardLibraryLog, nullptr); });
}

// whisper.cpp polls this during a decode. The pointer is the one decodeParameters stored, so the
// cancellation object must outlive the call to whisper_full.
bool abortRequested(void* userData) { return static_cast<const WhisperCancellation*>(userData)->isCancelled(); }

ComputeDevice processorDevice() { return {false, QStringLiteral("CPU"), QStringLiteral("the processor")}; }

// Working space beside the weights: the encoder's and decoder's compute buffers and caches of the
// largest catalogue model stay below this.
constexpr std::int64_t kGpuWorkingSpace = 768LL * 1024 * 1024;

constexpr auto kVoiceModelName = "ggml-silero-v5.1.2";
constexpr auto kVoiceModelExtension = "bin";

} // namespace

// Nothing is loaded here: the model opens in prepare and the detector at the first speech pass
// that needs it.
WhisperRuntime::WhisperRuntime(QStringList resourceDirectories, DevicePolicy policy)
    : resourceDirectories_(std::move(resourceDirectories)), policy_(policy), device_(processorDevice())
{
    quietLibraryLogs();
}

WhisperRuntime::~WhisperRuntime() { unload(); }

QStringList WhisperRuntime::defaultResourceDirectories() { return dataDirectories(); }

// The first directory that holds the file wins, so the order of the list is its priority. A folder
// with the same name does not count, and no match gives an empty string.
QString WhisperRuntime::findResource(const QStringList& directories, const QString& name, const QString& extension)
{
    for (const QString& dir : directories) {
        const QFileInfo file(QDir(dir).filePath(name + QLatin1Char('.') + extension));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

int WhisperRuntime::decodeThreadCount(int activeProcessors, std::optional<double> busyElsewhere)
{
    // With the load unknown, 8 processors give 6 threads, 4 give 2, and 1 or 2 give 1.
    if (!busyElsewhere)
        return std::clamp(activeProcessors - 2, 1, 6);
    // A quarter of a processor in use elsewhere is taken as noise, not as a processor lost.
    const int free = static_cast<int>(std::floor(activeProcessors - *busyElsewhere + 0.25));
    // With 8 processors and 1.3 busy, floor(6.95) leaves 6 free, and the reserve makes it 5
    // threads. With 2 processors and 0.2 busy, floor(2.05) leaves 2 and nothing is reserved. A
    // fully busy machine still gets 1 through the clamp.
    const int reserve = activeProcessors >= 3 ? 1 : 0;
    return std::clamp(free - reserve, 1, 6);
}

std::optional<SampleRange> WhisperRuntime::rangeFromDetectorTimes(double firstStart, double lastEnd,
                                                                  std::size_t sampleCount)
{
    // Clamp in floating point first: converting an out-of-range value to an integer is undefined.
    const auto toSample = [sampleCount](double centiseconds) -> std::size_t {
        // One hundredth of a second is 160 samples, so a time of 250 becomes sample 40000, which
        // is 2.5 s.
        const double samples = std::trunc(centiseconds * 160.0);
        if (!(samples > 0.0)) // also NaN
            return 0;
        if (samples >= static_cast<double>(sampleCount))
            return sampleCount;
        // The value now lies strictly between zero and the sample count, so the conversion is
        // defined.
        return static_cast<std::size_t>(samples);
    };
    const std::size_t start = toSample(firstStart);
    const std::size_t end = toSample(lastEnd);
    // Times that collapse to an empty or reversed range after clamping count as no speech.
    if (start < end)
        return SampleRange{start, end};
    return std::nullopt;
}

// "auto" is accepted by hand because it asks for detection and is not a code in whisper.cpp's
// language table. An unknown code makes the lookup return a negative id.
bool WhisperRuntime::isKnownLanguage(const QString& language)
{
    if (language == QLatin1String("auto"))
        return true;
    quietLibraryLogs();
    return whisper_lang_id(language.toUtf8().constData()) >= 0;
}

std::vector<float> WhisperRuntime::decodeInput(const std::vector<float>& samples, SampleRange range)
{
    // The end is clamped before the start, which gives start <= end <= size. A range wholly
    // outside the samples becomes empty and is then filled up as silence.
    range.end = std::min(range.end, samples.size());
    range.start = std::min(range.start, range.end);
    std::vector<float> input(samples.begin() + static_cast<std::ptrdiff_t>(range.start),
                             samples.begin() + static_cast<std::ptrdiff_t>(range.end));
    // A range of 4000 samples, for example, gets 12000 zeros appended.
    if (input.size() < kMinimumDecodeSamples)
        input.resize(kMinimumDecodeSamples, 0.0f);
    return input;
}

// Devices that fail to open stay in the list, marked as such. Dropping them would shift the
// positions, and prepare passes a position on to whisper.cpp as the device number.
std::vector<GpuCandidate> WhisperRuntime::gpuCandidates()
{
    quietLibraryLogs();
    std::vector<GpuCandidate> candidates;
    // Probing is what loads the Vulkan backend (and with it the drivers): only here, when a
    // model is about to load or the machine is measured, never at start.
    if (!WhisperBackends::ensureGraphics())
        return candidates;
    for (std::size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        ggml_backend_dev_t device = ggml_backend_dev_get(i);
        const enum ggml_backend_dev_type type = ggml_backend_dev_type(device);
        // whisper.cpp numbers its graphics devices over exactly these two types.
        if (type != GGML_BACKEND_DEVICE_TYPE_GPU && type != GGML_BACKEND_DEVICE_TYPE_IGPU)
            continue;
        GpuCandidate candidate;
        candidate.name = QString::fromUtf8(ggml_backend_dev_name(device));
        candidate.description = QString::fromUtf8(ggml_backend_dev_description(device)).trimmed();
        candidate.integrated = type == GGML_BACKEND_DEVICE_TYPE_IGPU;
        ggml_backend_dev_memory(device, &candidate.freeBytes, &candidate.totalBytes);
        // Starting a backend and freeing it at once is the test of whether the device is usable;
        // being listed does not prove that.
        ggml_backend_t backend = ggml_backend_dev_init(device, nullptr);
        candidate.opens = backend != nullptr;
        if (backend)
            ggml_backend_free(backend);
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

std::optional<int> WhisperRuntime::chooseGpu(const std::vector<GpuCandidate>& candidates, std::int64_t modelBytes)
{
    // A model of 1024 MiB needs 1792 MiB free with the working space. A device that reports a
    // total but no free memory does not fit.
    const auto fits = [modelBytes](const GpuCandidate& c) {
        if (c.totalBytes == 0 && c.freeBytes == 0)
            return true; // the driver does not report memory: let the load decide
        const std::int64_t needed = std::max<std::int64_t>(modelBytes, 0) + kGpuWorkingSpace;
        // The cap keeps a huge unsigned value from turning negative in the signed comparison.
        return static_cast<std::int64_t>(std::min<std::size_t>(c.freeBytes, INT64_MAX)) >= needed;
    };
    std::optional<int> best;
    for (int i = 0; i < static_cast<int>(candidates.size()); ++i) {
        const GpuCandidate& c = candidates[static_cast<std::size_t>(i)];
        if (!c.opens || !fits(c))
            continue;
        if (!best) {
            best = i;
            continue;
        }
        const GpuCandidate& b = candidates[static_cast<std::size_t>(*best)];
        // A discrete device replaces an integrated one whatever their free memory; memory decides
        // only between two of the same kind. The strict comparison leaves the earlier device in
        // place on a tie.
        if (b.integrated != c.integrated) {
            if (b.integrated)
                best = i;
        } else if (c.freeBytes > b.freeBytes) {
            best = i;
        }
    }
    return best;
}

int WhisperRuntime::fittedAudioContext(std::size_t samples)
{
    constexpr int kFullContext = 1500;  // 30 s of 20 ms encoder frames
    constexpr std::size_t kFrame = 320; // samples per encoder frame
    constexpr int kMargin = 64;         // about 1.3 s beyond the audio
    constexpr int kBlock = 64;
    // Rounds a partial frame up, so the last samples are covered: 321 samples take 2 frames.
    const std::size_t frames = (samples + kFrame - 1) / kFrame;
    // Returning here also keeps the conversion to int below within range for very long input.
    if (frames >= static_cast<std::size_t>(kFullContext))
        return kFullContext;
    const int wanted = static_cast<int>(frames) + kMargin;
    // For 10 s, 160000 samples are 500 frames; the margin makes 564 and the blocks round that to
    // 576. For 29 s, 1450 frames become 1514 and then 1536, which the minimum cuts to 1500, since
    // the full context is not a multiple of the block.
    return std::min(kFullContext, (wanted + kBlock - 1) / kBlock * kBlock);
}

ComputeDevice WhisperRuntime::device() const
{
    // The copy is made under the lock because prepare or freeModel may be replacing the strings on
    // another thread.
    std::lock_guard lock(deviceLock_);
    return device_;
}

WhisperEngineStats WhisperRuntime::stats() const
{
    // The values follow the field order of WhisperEngineStats. Each counter is read on its own, so
    // the set is not one consistent snapshot while a decode runs.
    return {modelLoads_.load(),   modelFrees_.load(), detectorLoads_.load(),
            speechPasses_.load(), decodes_.load(),    lastAudioContext_.load()};
}

// Handle, path and device are reset together, so no path remains for a model that is gone. The
// measured prompt may stay: it is keyed by path and is not used without a context.
void WhisperRuntime::freeModel()
{
    if (context_) {
        whisper_free(context_);
        context_ = nullptr;
        ++modelFrees_;
    }
    loadedPath_.clear();
    std::lock_guard lock(deviceLock_);
    device_ = processorDevice();
}

std::optional<WhisperFailure> WhisperRuntime::prepare(const QString& modelPath)
{
    // Only the path is compared, so a file replaced under the same name is not read again until
    // the model has been freed.
    if (context_ && loadedPath_ == modelPath)
        return std::nullopt;
    // Only one model is ever held in memory.
    freeModel();

    // The old model is already gone at this point, so a failure from here on leaves none loaded,
    // and the next call tries again from the start.
    if (!WhisperBackends::ensureProcessor())
        return WhisperFailure{msg::whisper::modelLoad};
    const QByteArray path = QFile::encodeName(modelPath);
    whisper_context_params params = whisper_context_default_params();
    whisper_context* context = nullptr;
    ComputeDevice device = processorDevice();
    QString why;
    if (policy_ == DevicePolicy::GpuThenCpu) {
        const std::vector<GpuCandidate> candidates = gpuCandidates();
        const std::optional<int> chosen = chooseGpu(candidates, QFileInfo(modelPath).size());
        if (chosen) {
            const GpuCandidate& gpu = candidates[static_cast<std::size_t>(*chosen)];
            params.use_gpu = true;
            // The position in the candidate list serves as whisper.cpp's device number because
            // gpuCandidates filters by the same device types in the same order.
            params.gpu_device = *chosen;
            context = whisper_init_from_file_with_params(path.constData(), params);
            if (context)
                device = {true, gpu.name, gpu.description};
            else
                why = QStringLiteral("loading on %1 (%2) failed").arg(gpu.name, gpu.description);
        } else {
            why = candidates.empty() ? QStringLiteral("no Vulkan device")
                                     : QStringLiteral("no Vulkan device that opens with room for the model");
        }
    } else {
        why = QStringLiteral("the processor was asked for");
    }
    // Reached without a context in three cases: the policy excludes graphics, no device was
    // suitable, or loading on the chosen one failed. The parameters are reused with graphics
    // turned off.
    if (!context) {
        params.use_gpu = false;
        context = whisper_init_from_file_with_params(path.constData(), params);
    }
    if (!context)
        return WhisperFailure{msg::whisper::modelLoad};
    if (device.gpu)
        qCInfo(lcWhisper, "Whisper runs on %s (%s)", qPrintable(device.name), qPrintable(device.description));
    else
        qCInfo(lcWhisper, "Whisper runs on the processor: %s", qPrintable(why));
    {
        // The lock covers only this assignment, not the slow load, so device() does not wait for a
        // model to be read.
        std::lock_guard lock(deviceLock_);
        device_ = device;
    }
    context_ = context;
    loadedPath_ = modelPath;
    // The first decode's thread count measures from here: a model loads just before a dictation.
    processorLoad_.restart();
    ++modelLoads_;
    return std::nullopt;
}

void WhisperRuntime::unload()
{
    // Noted before anything is freed, because the pointers are null afterwards. A repeated unload,
    // such as the destructor's after an explicit one, then skips the trim.
    const bool held = context_ || voiceDetector_;
    freeModel();
    if (voiceDetector_) {
        whisper_vad_free(voiceDetector_);
        voiceDetector_ = nullptr;
    }
    // A model leaves hundreds of megabytes of freed heap behind; hand it back to the system
    // rather than keep it for a model that may never load again.
    if (held)
        ::malloc_trim(0);
}

// Any failure leaves the detector null, so the next speech pass looks for the file and tries
// again.
std::optional<WhisperFailure> WhisperRuntime::loadVoiceDetector()
{
    const QString path =
        findResource(resourceDirectories_, QLatin1String(kVoiceModelName), QLatin1String(kVoiceModelExtension));
    if (path.isEmpty())
        return WhisperFailure{msg::whisper::detectorMissing};

    if (!WhisperBackends::ensureProcessor())
        return WhisperFailure{msg::whisper::detectorLoad};
    // The detector runs on one processor thread whatever the device policy says.
    whisper_vad_context_params params = whisper_vad_default_context_params();
    params.n_threads = 1;
    params.use_gpu = false;
    voiceDetector_ = whisper_vad_init_from_file_with_params(QFile::encodeName(path).constData(), params);
    if (!voiceDetector_)
        return WhisperFailure{msg::whisper::detectorLoad};
    ++detectorLoads_;
    return std::nullopt;
}

// There are three outcomes to tell apart: a failure, a success without a range when no speech was
// found, and a success with one range.
WhisperResult<std::optional<SampleRange>> WhisperRuntime::speechRange(const std::vector<float>& samples)
{
    if (samples.empty())
        return std::optional<SampleRange>();
    if (!voiceDetector_) {
        if (auto failure = loadVoiceDetector())
            return *failure;
    }
    // whisper.cpp takes the sample count as an int, so a larger buffer is refused before the cast
    // below could overflow.
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return WhisperFailure{msg::whisper::detectionFailed};

    // Speech shorter than 100 ms is ignored, a pause must last 300 ms to end a segment, and 100 ms
    // of padding is added around each segment.
    whisper_vad_params params = whisper_vad_default_params();
    params.threshold = 0.5f;
    params.min_speech_duration_ms = 100;
    params.min_silence_duration_ms = 300;
    params.speech_pad_ms = 100;

    ++speechPasses_;
    whisper_vad_segments* segments =
        whisper_vad_segments_from_samples(voiceDetector_, params, samples.data(), static_cast<int>(samples.size()));
    if (!segments)
        return WhisperFailure{msg::whisper::detectionFailed};

    std::optional<SampleRange> range;
    const int count = whisper_vad_segments_n_segments(segments);
    if (count > 0) {
        // The range runs from the first segment's start to the last one's end, pauses included.
        // Segments at 0.5 to 1.2 s and 2 to 3 s give samples 8000 to 48000.
        range = rangeFromDetectorTimes(whisper_vad_segments_get_segment_t0(segments, 0),
                                       whisper_vad_segments_get_segment_t1(segments, count - 1), samples.size());
    }
    whisper_vad_free_segments(segments);
    return range;
}

// The result stores the language, prompt and cancellation as plain pointers, so the caller must
// keep all three alive until the decode has returned.
whisper_full_params WhisperRuntime::decodeParameters(int threadCount, const char* language, const char* initialPrompt,
                                                     const WhisperCancellation& cancellation)
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threadCount;
    params.translate = false;
    // Text from an earlier decode is not carried over as context, so overlapping windows do not
    // influence each other.
    params.no_context = true;
    params.no_timestamps = true;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.language = language;
    params.suppress_blank = true;
    params.suppress_nst = true;
    // A zero step turns off the retries at higher temperatures, so a poor result is not decoded
    // again.
    params.temperature_inc = 0.0f;
    params.abort_callback = abortRequested;
    // The const_cast only satisfies the callback's void pointer; abortRequested casts back to
    // const and does not write.
    params.abort_callback_user_data = const_cast<WhisperCancellation*>(&cancellation);
    params.initial_prompt = initialPrompt;
    return params;
}

// The comparison includes the order, since order decides which words matter most when the prompt
// is full. An unchanged list keeps the measured prompt.
void WhisperRuntime::setVocabularyHints(QStringList words)
{
    if (words == vocabularyHints_)
        return;
    vocabularyHints_ = std::move(words);
    vocabularyPromptModel_.clear();
}

QByteArray WhisperRuntime::vocabularyPrompt()
{
    if (!context_ || vocabularyHints_.isEmpty())
        return {};
    // Token counts depend on the model's tokenizer, so the prompt is rebuilt when another model is
    // loaded or the words change, and otherwise reused as it is.
    if (vocabularyPromptModel_ == loadedPath_)
        return vocabularyPrompt_;
    // whisper.cpp keeps only the last n_text_ctx / 2 - 1 prompt tokens; a longer prompt would
    // lose its most recently used words first.
    const int maxTokens = whisper_n_text_ctx(context_) / 2 - 1;
    whisper_context* context = context_;
    // The namespace is spelled out because the member function of the same name would hide the
    // free one.
    vocabularyPrompt_ =
        kelto::vocabularyPrompt(vocabularyHints_, maxTokens, [context](const QString& text) {
            const QByteArray utf8 = text.toUtf8();
            // Never more tokens than bytes; a buffer that large keeps whisper.cpp from logging.
            std::vector<whisper_token> tokens(static_cast<std::size_t>(utf8.size()) + 1);
            return whisper_tokenize(context, utf8.constData(), tokens.data(), static_cast<int>(tokens.size()));
        }).toUtf8();
    vocabularyPromptModel_ = loadedPath_;
    return vocabularyPrompt_;
}

// Called only when no fixed thread count is set. The last choice starts at 0 and the rule gives at
// least 1, so the first choice is logged, and later ones only when they differ.
int WhisperRuntime::chooseThreads()
{
    const int processors = QThread::idealThreadCount();
    const std::optional<double> busy = processorLoad_.busyElsewhere();
    const int threads = decodeThreadCount(processors, busy);
    if (threads != lastThreads_) {
        if (busy)
            qCInfo(lcWhisper, "Whisper decodes on %d threads: other programs keep %.1f of %d processors busy", threads,
                   *busy, processors);
        else
            qCInfo(lcWhisper, "Whisper decodes on %d threads of %d processors (their load is not known yet)", threads,
                   processors);
        lastThreads_ = threads;
    }
    return threads;
}

WhisperResult<QString> WhisperRuntime::transcribe(const std::vector<float>& samples, const QString& modelPath,
                                                  const QString& language, const WhisperCancellation& cancellation,
                                                  std::optional<SampleRange> detectedSpeech, DecodePurpose purpose)
{
    // Cancellation is checked before each slow stage, detection and model load, and polled by the
    // callback during the decode.
    if (cancellation.isCancelled())
        return WhisperError::cancelled();

    std::optional<SampleRange> range = detectedSpeech;
    if (!range) {
        auto detected = speechRange(samples);
        if (!detected.ok())
            return detected.error();
        if (!detected.value())
            return QString(); // no speech: no model is loaded for this
        range = detected.value();
    }
    // A given range is cut to the samples; reading past them would be out of bounds.
    range->end = std::min(range->end, samples.size());
    // An empty range ends here with empty text, before a model is loaded for it.
    if (range->start >= range->end)
        return QString();
    if (cancellation.isCancelled())
        return WhisperError::cancelled();

    if (auto failure = prepare(modelPath))
        return *failure;
    if (!context_)
        return WhisperFailure{msg::whisper::notReady};
    if (!isKnownLanguage(language))
        return WhisperFailure{msg::whisper::unsupportedLanguage};

    const std::vector<float> input = decodeInput(samples, *range);
    if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return WhisperFailure{msg::whisper::transcriptionFailed};
    // The language and prompt bytes are held in named locals because the parameters only point
    // into them; a temporary would be gone before whisper_full reads it.
    const QByteArray languageCode = language.toUtf8();

    const QByteArray prompt = vocabularyPrompt();
    whisper_full_params params =
        decodeParameters(threadCount_ > 0 ? threadCount_ : chooseThreads(), languageCode.constData(),
                         prompt.isEmpty() ? nullptr : prompt.constData(), cancellation);
    // A preview is replaced by the next decode: an encoder context fitted to its audio costs a
    // fraction of the full 30 s one. Text that is committed keeps the full context.
    if (purpose == DecodePurpose::Provisional && fittedContext_)
        params.audio_ctx = fittedAudioContext(input.size());
    if (tokenLimit_ > 0)
        params.max_tokens = tokenLimit_;
    // Stays 0, the full context, unless a provisional decode was fitted. The fit uses the padded
    // length: a 0.2 s utterance padded to 16000 samples is 50 frames, 114 with the margin and 128
    // in blocks.
    lastAudioContext_ = params.audio_ctx;

    ++decodes_;
    const int status = whisper_full(context_, params, input.data(), static_cast<int>(input.size()));
    // Checked before the status, because an aborted decode also returns an error and would be
    // reported as a failed transcription. A decode that finished despite the request is dropped
    // too.
    if (cancellation.isCancelled())
        return WhisperError::cancelled();
    if (status != 0)
        return WhisperFailure{msg::whisper::transcriptionFailed};

    QString text;
    const int segments = whisper_full_n_segments(context_);
    for (int i = 0; i < segments; ++i) {
        // Leaves out segments the model itself considers probably silent. The limit is inclusive:
        // 0.7 is kept and 0.71 is dropped.
        if (!keepsSegment(whisper_full_get_segment_no_speech_prob(context_, i)))
            continue;
        if (const char* segment = whisper_full_get_segment_text(context_, i))
            text += QString::fromUtf8(segment);
    }
    // Whisper's segments usually carry their own leading space, so they are joined without a
    // separator and only the outer ends are trimmed.
    return text.trimmed();
}

} // namespace kelto
