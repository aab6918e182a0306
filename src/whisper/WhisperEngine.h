#pragma once

#include "audio/SerialQueue.h"
#include "whisper/ModelEngine.h"
#include "whisper/WhisperRecognizer.h"
#include "whisper/WhisperRuntime.h"

#include <memory>

namespace kelto {

// The only place that talks to whisper.cpp. Holds at most one Whisper model and the
// voice-activity detector, and runs every whisper.cpp call on its own worker thread, one at a
// time, so preview decodes, the final decode, pre-loading and unloading never overlap. Results
// reach the caller on the main thread through Scheduler::main().post.
class WhisperEngine final : public ModelEngine, public WhisperRecognizer {
public:
    // The application's instance, created on first use and kept for the life of the process.
    static WhisperEngine& shared();

    explicit WhisperEngine(QStringList resourceDirectories = WhisperRuntime::defaultResourceDirectories());
    ~WhisperEngine() override;

    void prepare(const QString& modelPath, std::function<void(std::optional<QString> error)> done) override;
    void unload() override;
    // Also frees everything; `done` runs on the main thread once it has.
    void unload(std::function<void()> done);
    void speechRange(Samples samples, RangeHandler done) override;
    void transcribe(Samples samples, const QString& modelPath, const QString& language,
                    std::shared_ptr<const WhisperCancellation> cancellation,
                    std::optional<SampleRange> detectedSpeech, TextHandler done) override;

    // The vocabulary for every later decode, most recently used first (see WhisperRuntime).
    void setVocabularyHints(QStringList words);

    WhisperEngineStats stats() const { return runtime_->stats(); }

private:
    // Runs `work` on the executor and hands its result to `done` on the main thread.
    template <typename Work, typename Done>
    void run(Work work, Done done);

    std::unique_ptr<WhisperRuntime> runtime_; // touched on the executor only
    SerialQueue executor_;                    // destroyed first: no job outlives the runtime
};

} // namespace kelto
