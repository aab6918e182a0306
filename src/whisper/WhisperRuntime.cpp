#include "whisper/WhisperRuntime.h"

#include "whisper/VocabularyPrompt.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace kelto {

namespace {

Q_LOGGING_CATEGORY(lcWhisper, KELTO_APP_ID ".Whisper")

// whisper.cpp and ggml print every load and decode step; keep only warnings and errors.
void forwardLibraryLog(ggml_log_level level, const char* text, void*)
{
    if (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN)
        qCWarning(lcWhisper, "%s", QByteArray(text).trimmed().constData());
}

void quietLibraryLogs()
{
    static std::once_flag once;
    std::call_once(once, [] { whisper_log_set(forwardLibraryLog, nullptr); });
}

bool abortRequested(void* userData)
{
    return static_cast<const WhisperCancellation*>(userData)->isCancelled();
}

constexpr auto kVoiceModelName = "ggml-silero-v5.1.2";
constexpr auto kVoiceModelExtension = "bin";

} // namespace

WhisperRuntime::WhisperRuntime(QStringList resourceDirectories) : resourceDirectories_(std::move(resourceDirectories))
{
    quietLibraryLogs();
}

WhisperRuntime::~WhisperRuntime() { unload(); }

QStringList WhisperRuntime::defaultResourceDirectories()
{
    // An installed copy finds its data beside its own folder (<prefix>/bin and <prefix>/share/kelto),
    // wherever it was installed; then the configured prefix's; then the source tree's.
    QStringList directories;
    if (QCoreApplication::instance())
        directories << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/" KELTO_BIN_TO_DATA_DIR));
    directories << QStringLiteral(KELTO_INSTALLED_DATA_DIR) << QStringLiteral(KELTO_SOURCE_RESOURCES_DIR "/models");
    return directories;
}

QString WhisperRuntime::findResource(const QStringList& directories, const QString& name, const QString& extension)
{
    for (const QString& dir : directories) {
        const QFileInfo file(QDir(dir).filePath(name + QLatin1Char('.') + extension));
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

int WhisperRuntime::decodeThreadCount(int activeProcessors) { return std::clamp(activeProcessors - 2, 1, 6); }

std::optional<SampleRange> WhisperRuntime::rangeFromDetectorTimes(double firstStart, double lastEnd,
                                                                  std::size_t sampleCount)
{
    // Clamp in floating point first: converting an out-of-range value to an integer is undefined.
    const auto toSample = [sampleCount](double centiseconds) -> std::size_t {
        const double samples = std::trunc(centiseconds * 160.0);
        if (!(samples > 0.0)) // also NaN
            return 0;
        if (samples >= static_cast<double>(sampleCount))
            return sampleCount;
        return static_cast<std::size_t>(samples);
    };
    const std::size_t start = toSample(firstStart);
    const std::size_t end = toSample(lastEnd);
    if (start < end)
        return SampleRange{start, end};
    return std::nullopt;
}

bool WhisperRuntime::isKnownLanguage(const QString& language)
{
    if (language == QLatin1String("auto"))
        return true;
    quietLibraryLogs();
    return whisper_lang_id(language.toUtf8().constData()) >= 0;
}

std::vector<float> WhisperRuntime::decodeInput(const std::vector<float>& samples, SampleRange range)
{
    range.end = std::min(range.end, samples.size());
    range.start = std::min(range.start, range.end);
    std::vector<float> input(samples.begin() + static_cast<std::ptrdiff_t>(range.start),
                             samples.begin() + static_cast<std::ptrdiff_t>(range.end));
    if (input.size() < kMinimumDecodeSamples)
        input.resize(kMinimumDecodeSamples, 0.0f);
    return input;
}

WhisperEngineStats WhisperRuntime::stats() const
{
    return {modelLoads_.load(), modelFrees_.load(), detectorLoads_.load(), speechPasses_.load(), decodes_.load()};
}

void WhisperRuntime::freeModel()
{
    if (context_) {
        whisper_free(context_);
        context_ = nullptr;
        ++modelFrees_;
    }
    loadedPath_.clear();
}

std::optional<WhisperFailure> WhisperRuntime::prepare(const QString& modelPath)
{
    if (context_ && loadedPath_ == modelPath)
        return std::nullopt;
    // Only one model is ever held in memory.
    freeModel();

    const QByteArray path = QFile::encodeName(modelPath);
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = true;
    whisper_context* context = whisper_init_from_file_with_params(path.constData(), params);
    if (!context) {
        params.use_gpu = false;
        context = whisper_init_from_file_with_params(path.constData(), params);
    }
    if (!context)
        return WhisperFailure{WhisperMessages::modelLoad};
    context_ = context;
    loadedPath_ = modelPath;
    ++modelLoads_;
    return std::nullopt;
}

void WhisperRuntime::unload()
{
    freeModel();
    if (voiceDetector_) {
        whisper_vad_free(voiceDetector_);
        voiceDetector_ = nullptr;
    }
}

std::optional<WhisperFailure> WhisperRuntime::loadVoiceDetector()
{
    const QString path =
        findResource(resourceDirectories_, QLatin1String(kVoiceModelName), QLatin1String(kVoiceModelExtension));
    if (path.isEmpty())
        return WhisperFailure{WhisperMessages::detectorMissing};

    whisper_vad_context_params params = whisper_vad_default_context_params();
    params.n_threads = 1;
    params.use_gpu = false;
    voiceDetector_ = whisper_vad_init_from_file_with_params(QFile::encodeName(path).constData(), params);
    if (!voiceDetector_)
        return WhisperFailure{WhisperMessages::detectorLoad};
    ++detectorLoads_;
    return std::nullopt;
}

WhisperResult<std::optional<SampleRange>> WhisperRuntime::speechRange(const std::vector<float>& samples)
{
    if (samples.empty())
        return std::optional<SampleRange>();
    if (!voiceDetector_) {
        if (auto failure = loadVoiceDetector())
            return *failure;
    }
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return WhisperFailure{WhisperMessages::detectionFailed};

    whisper_vad_params params = whisper_vad_default_params();
    params.threshold = 0.5f;
    params.min_speech_duration_ms = 100;
    params.min_silence_duration_ms = 300;
    params.speech_pad_ms = 100;

    ++speechPasses_;
    whisper_vad_segments* segments =
        whisper_vad_segments_from_samples(voiceDetector_, params, samples.data(), static_cast<int>(samples.size()));
    if (!segments)
        return WhisperFailure{WhisperMessages::detectionFailed};

    std::optional<SampleRange> range;
    const int count = whisper_vad_segments_n_segments(segments);
    if (count > 0) {
        range = rangeFromDetectorTimes(whisper_vad_segments_get_segment_t0(segments, 0),
                                       whisper_vad_segments_get_segment_t1(segments, count - 1), samples.size());
    }
    whisper_vad_free_segments(segments);
    return range;
}

whisper_full_params WhisperRuntime::decodeParameters(int threadCount, const char* language, const char* initialPrompt,
                                                    const WhisperCancellation& cancellation)
{
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = threadCount;
    params.translate = false;
    params.no_context = true;
    params.no_timestamps = true;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.language = language;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.temperature_inc = 0.0f;
    params.abort_callback = abortRequested;
    params.abort_callback_user_data = const_cast<WhisperCancellation*>(&cancellation);
    params.initial_prompt = initialPrompt;
    return params;
}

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
    if (vocabularyPromptModel_ == loadedPath_)
        return vocabularyPrompt_;
    // whisper.cpp keeps only the last n_text_ctx / 2 - 1 prompt tokens; a longer prompt would
    // lose its most recently used words first.
    const int maxTokens = whisper_n_text_ctx(context_) / 2 - 1;
    whisper_context* context = context_;
    vocabularyPrompt_ = kelto::vocabularyPrompt(vocabularyHints_, maxTokens, [context](const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        // Never more tokens than bytes; a buffer that large keeps whisper.cpp from logging.
        std::vector<whisper_token> tokens(static_cast<std::size_t>(utf8.size()) + 1);
        return whisper_tokenize(context, utf8.constData(), tokens.data(), static_cast<int>(tokens.size()));
    }).toUtf8();
    vocabularyPromptModel_ = loadedPath_;
    return vocabularyPrompt_;
}

WhisperResult<QString> WhisperRuntime::transcribe(const std::vector<float>& samples, const QString& modelPath,
                                                  const QString& language, const WhisperCancellation& cancellation,
                                                  std::optional<SampleRange> detectedSpeech)
{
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
    if (range->start >= range->end)
        return QString();
    if (cancellation.isCancelled())
        return WhisperError::cancelled();

    if (auto failure = prepare(modelPath))
        return *failure;
    if (!context_)
        return WhisperFailure{WhisperMessages::notReady};
    if (!isKnownLanguage(language))
        return WhisperFailure{WhisperMessages::unsupportedLanguage};

    const std::vector<float> input = decodeInput(samples, *range);
    if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return WhisperFailure{WhisperMessages::transcriptionFailed};
    const QByteArray languageCode = language.toUtf8();

    const QByteArray prompt = vocabularyPrompt();
    const whisper_full_params params = decodeParameters(decodeThreadCount(QThread::idealThreadCount()),
                                                        languageCode.constData(),
                                                        prompt.isEmpty() ? nullptr : prompt.constData(), cancellation);

    ++decodes_;
    const int status = whisper_full(context_, params, input.data(), static_cast<int>(input.size()));
    if (cancellation.isCancelled())
        return WhisperError::cancelled();
    if (status != 0)
        return WhisperFailure{WhisperMessages::transcriptionFailed};

    QString text;
    const int segments = whisper_full_n_segments(context_);
    for (int i = 0; i < segments; ++i) {
        if (!keepsSegment(whisper_full_get_segment_no_speech_prob(context_, i)))
            continue;
        if (const char* segment = whisper_full_get_segment_text(context_, i))
            text += QString::fromUtf8(segment);
    }
    return text.trimmed();
}

} // namespace kelto
