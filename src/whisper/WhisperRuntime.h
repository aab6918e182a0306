#pragma once

#include "whisper/WhisperCancellation.h"
#include "whisper/WhisperFailure.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

struct whisper_context;
struct whisper_vad_context;
struct whisper_full_params;

namespace kelto {

// A half-open range of sample indices.
struct SampleRange {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t length() const { return end > start ? end - start : 0; }
    bool operator==(const SampleRange&) const = default;
};

// Counters for tests and benchmarks; readable from any thread.
struct WhisperEngineStats {
    int modelLoads = 0;      // successful model loads
    int modelFrees = 0;      // models freed (by prepare of another file or unload)
    int detectorLoads = 0;   // successful voice-activity detector loads
    int speechPasses = 0;    // voice-activity passes run
    int decodes = 0;         // full decodes started
};

// The whisper.cpp handles and every call made on them. Not thread-safe: WhisperEngine owns one
// and touches it only on its executor. Works on 16 kHz mono float samples.
class WhisperRuntime {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr std::size_t kMinimumDecodeSamples = 16000;
    static constexpr float kNoSpeechLimit = 0.7f;

    // `resourceDirectories`: where the voice-activity model is looked up, in order.
    explicit WhisperRuntime(QStringList resourceDirectories);
    ~WhisperRuntime();
    WhisperRuntime(const WhisperRuntime&) = delete;
    WhisperRuntime& operator=(const WhisperRuntime&) = delete;

    std::optional<WhisperFailure> prepare(const QString& modelPath);
    void unload();
    WhisperResult<std::optional<SampleRange>> speechRange(const std::vector<float>& samples);
    WhisperResult<QString> transcribe(const std::vector<float>& samples, const QString& modelPath,
                                      const QString& language, const WhisperCancellation& cancellation,
                                      std::optional<SampleRange> detectedSpeech);

    // The user's vocabulary, most recently used first: given to the decoder as its initial
    // prompt, within the prompt's token limit. No words: no prompt.
    void setVocabularyHints(QStringList words);
    // The prompt the next decode with the loaded model uses; empty without words or model.
    QByteArray vocabularyPrompt();

    bool hasModel() const { return context_ != nullptr; }
    const QString& loadedPath() const { return loadedPath_; }
    bool hasVoiceDetector() const { return voiceDetector_ != nullptr; }
    WhisperEngineStats stats() const;

    // The installed data directory first, then the build tree's resources.
    static QStringList defaultResourceDirectories();
    static QString findResource(const QStringList& directories, const QString& name, const QString& extension);
    // Active processors minus two, kept within 1 ... 6.
    static int decodeThreadCount(int activeProcessors);
    // Detector times are in hundredths of a second; 160 samples each at 16 kHz.
    static std::optional<SampleRange> rangeFromDetectorTimes(double firstStart, double lastEnd, std::size_t sampleCount);
    static bool keepsSegment(float noSpeechProbability) { return !(noSpeechProbability > kNoSpeechLimit); }
    static bool isKnownLanguage(const QString& language);
    // The decoder's input: the range's samples, padded with silence to one second.
    static std::vector<float> decodeInput(const std::vector<float>& samples, SampleRange range);
    // The full-decoding parameters; `initialPrompt` null for none.
    static whisper_full_params decodeParameters(int threadCount, const char* language, const char* initialPrompt,
                                                const WhisperCancellation& cancellation);

private:
    std::optional<WhisperFailure> loadVoiceDetector();
    void freeModel();

    QStringList resourceDirectories_;
    whisper_context* context_ = nullptr;
    QString loadedPath_;
    whisper_vad_context* voiceDetector_ = nullptr;

    QStringList vocabularyHints_;
    QByteArray vocabularyPrompt_;
    QString vocabularyPromptModel_; // the model the prompt was measured with; empty: to measure

    std::atomic<int> modelLoads_{0};
    std::atomic<int> modelFrees_{0};
    std::atomic<int> detectorLoads_{0};
    std::atomic<int> speechPasses_{0};
    std::atomic<int> decodes_{0};
};

} // namespace kelto
