#pragma once

#include "whisper/ProcessorLoad.h"
#include "whisper/WhisperCancellation.h"
#include "whisper/WhisperFailure.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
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
    int modelLoads = 0;       // successful model loads
    int modelFrees = 0;       // models freed (by prepare of another file or unload)
    int detectorLoads = 0;    // successful voice-activity detector loads
    int speechPasses = 0;     // voice-activity passes run
    int decodes = 0;          // full decodes started
    int lastAudioContext = 0; // encoder context of the last decode in 20 ms frames; 0: the full 30 s
};

// A graphics device that whisper.cpp can run a model on, as the ggml backend registry lists it.
struct GpuCandidate {
    QString name;        // the backend's device name, e.g. "Vulkan0"
    QString description; // the adapter's name
    bool integrated = false;
    std::size_t freeBytes = 0; // 0 with totalBytes 0: the driver does not say
    std::size_t totalBytes = 0;
    bool opens = true; // the backend could be started on it
};

// Where a loaded model runs.
struct ComputeDevice {
    bool gpu = false;
    QString name;        // "CPU" or the backend's device name
    QString description; // what the log and the models page show
    bool operator==(const ComputeDevice&) const = default;
};

// Which decodes may use a shortened encoder context.
enum class DecodePurpose {
    Committing,  // text that stays: the full 30 s context, as the model was trained
    Provisional, // a preview that the next decode replaces: the context is fitted to the audio
};

// The whisper.cpp handles and every call made on them. Not thread-safe: WhisperEngine owns one
// and touches it only on its executor. Works on 16 kHz mono float samples.
class WhisperRuntime {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr std::size_t kMinimumDecodeSamples = 16000;
    static constexpr float kNoSpeechLimit = 0.7f;

    // GpuThenCpu: a usable graphics device first, the processor when there is none or loading
    // there fails. CpuOnly: the processor only (benchmarks and tests compare the two).
    enum class DevicePolicy { GpuThenCpu, CpuOnly };

    // `resourceDirectories`: where the voice-activity model is looked up, in order.
    explicit WhisperRuntime(QStringList resourceDirectories, DevicePolicy policy = DevicePolicy::GpuThenCpu);
    ~WhisperRuntime();
    WhisperRuntime(const WhisperRuntime&) = delete;
    WhisperRuntime& operator=(const WhisperRuntime&) = delete;

    std::optional<WhisperFailure> prepare(const QString& modelPath);
    void unload();
    WhisperResult<std::optional<SampleRange>> speechRange(const std::vector<float>& samples);
    WhisperResult<QString> transcribe(const std::vector<float>& samples, const QString& modelPath,
                                      const QString& language, const WhisperCancellation& cancellation,
                                      std::optional<SampleRange> detectedSpeech,
                                      DecodePurpose purpose = DecodePurpose::Committing);

    // Decoding threads; 0 (the default) uses decodeThreadCount of this machine.
    void setThreadCount(int threads) { threadCount_ = threads; }
    // The thread count the rule chose for the last decode it chose for (0 before any).
    int lastDecodeThreads() const { return lastThreads_; }
    // Upper bound on the tokens of one decode, 0 for none. Only benchmarks set it: models with
    // random weights never end their text on their own.
    void setTokenLimit(int tokens) { tokenLimit_ = tokens; }
    // Whether provisional decodes fit the encoder context to their audio (on by default).
    void setFittedContext(bool fitted) { fittedContext_ = fitted; }

    // Where the loaded model runs; the processor when none is loaded.
    ComputeDevice device() const;

    // The user's vocabulary, most recently used first: given to the decoder as its initial
    // prompt, within the prompt's token limit. No words: no prompt.
    void setVocabularyHints(QStringList words);
    // The prompt the next decode with the loaded model uses; empty without words or model.
    QByteArray vocabularyPrompt();

    bool hasModel() const { return context_ != nullptr; }
    const QString& loadedPath() const { return loadedPath_; }
    bool hasVoiceDetector() const { return voiceDetector_ != nullptr; }
    WhisperEngineStats stats() const;

    // Kelto's data folders (support/DataDirectories.h): installed data only.
    static QStringList defaultResourceDirectories();
    static QString findResource(const QStringList& directories, const QString& name, const QString& extension);
    // Threads for one decode on `activeProcessors` of which other programs keep `busyElsewhere`
    // busy (nullopt: not known). ggml's threads meet at a spinning barrier after every step, so a
    // thread that other work preempts stalls them all: never more threads than the processors
    // left free. Of those, one stays for Kelto's own audio and pill and the desktop's bursts on
    // machines with three processors or more; a 2-processor machine takes both when nothing else
    // runs. Not known: the processors minus two, the safe choice on a busy machine. Within 1 ... 6.
    static int decodeThreadCount(int activeProcessors, std::optional<double> busyElsewhere = std::nullopt);
    // Detector times are in hundredths of a second; 160 samples each at 16 kHz.
    static std::optional<SampleRange> rangeFromDetectorTimes(double firstStart, double lastEnd,
                                                             std::size_t sampleCount);
    static bool keepsSegment(float noSpeechProbability) { return !(noSpeechProbability > kNoSpeechLimit); }
    static bool isKnownLanguage(const QString& language);
    // The decoder's input: the range's samples, padded with silence to one second.
    static std::vector<float> decodeInput(const std::vector<float>& samples, SampleRange range);
    // The graphics devices the backend registry offers, in whisper.cpp's device order.
    static std::vector<GpuCandidate> gpuCandidates();
    // The position in `candidates` of the device to load a model of `modelBytes` on, or none: a
    // device that opens and has room for the model with working space, discrete before
    // integrated, then the most free memory, then the registry's order.
    static std::optional<int> chooseGpu(const std::vector<GpuCandidate>& candidates, std::int64_t modelBytes);
    // Encoder context (in 20 ms frames, at most the model's 1500) for a provisional decode of
    // `samples` samples: the audio plus a margin, rounded up to whole blocks.
    static int fittedAudioContext(std::size_t samples);
    // The full-decoding parameters; `initialPrompt` null for none.
    static whisper_full_params decodeParameters(int threadCount, const char* language, const char* initialPrompt,
                                                const WhisperCancellation& cancellation);

private:
    std::optional<WhisperFailure> loadVoiceDetector();
    int chooseThreads();
    void freeModel();

    QStringList resourceDirectories_;
    DevicePolicy policy_;
    int threadCount_ = 0;
    ProcessorLoad processorLoad_; // read before each decode, on the engine's thread
    int lastThreads_ = 0;         // the rule's last choice, logged when it changes
    int tokenLimit_ = 0;
    bool fittedContext_ = true;
    whisper_context* context_ = nullptr;
    mutable std::mutex deviceLock_; // device() is read from any thread
    ComputeDevice device_;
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
    std::atomic<int> lastAudioContext_{0};
};

} // namespace kelto
