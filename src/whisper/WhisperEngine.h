#pragma once

#include "recording/OfflineEngine.h"
#include "support/SerialQueue.h"
#include "whisper/WhisperMachineFit.h"
#include "whisper/WhisperRecognizer.h"
#include "whisper/WhisperRuntime.h"

#include <QObject>

#include <memory>

namespace kelto {

class Scheduler;

// The only place that talks to whisper.cpp. Holds at most one Whisper model and the
// voice-activity detector, and runs every whisper.cpp call on its own worker thread, one at a
// time, so preview decodes, the final decode, pre-loading and unloading never overlap. The
// session's voice-activity passes run on a second worker with a detector of their own, so
// finding where the speech ends never waits behind a decode. Results
// reach the caller on the main thread through the given scheduler; those still on their way
// when the engine is destroyed are dropped. The composition root owns it; destroy it before the
// process exits, not during static destruction: freeing whisper.cpp handles then could run after
// ggml's own globals are gone.
class WhisperEngine final : public ModelEngine, public WhisperRecognizer {
public:
    explicit WhisperEngine(Scheduler& scheduler,
                           QStringList resourceDirectories = WhisperRuntime::defaultResourceDirectories(),
                           WhisperRuntime::DevicePolicy policy = WhisperRuntime::DevicePolicy::GpuThenCpu);
    ~WhisperEngine() override;

    void prepare(const QString& modelPath, std::function<void(std::optional<QString> error)> done) override;
    void unload() override;
    // Also frees everything; `done` runs on the main thread once it has.
    void unload(std::function<void()> done);
    void speechRange(Samples samples, RangeHandler done) override;
    void transcribe(Samples samples, const QString& modelPath, const QString& language,
                    std::shared_ptr<const WhisperCancellation> cancellation, std::optional<SampleRange> detectedSpeech,
                    DecodePurpose purpose, TextHandler done) override;
    bool previewsDifferFromCommits() const override { return WhisperEngine::kFittedPreviewContext; }

    // Decoding threads and a token limit for every later decode (see WhisperRuntime); only
    // benchmarks set them.
    void setDecodeLimits(int threads, int tokens);

    // The vocabulary for every later decode, most recently used first (see WhisperRuntime).
    void setVocabularyHints(QStringList words);

    WhisperEngineStats stats() const;
    // Where the loaded model runs (the processor while none is loaded). Any thread.
    ComputeDevice device() const { return runtime_->device(); }

    // Measures how each of `models` (catalogue id, file size) would run here: the device it would
    // load on, that device's speed, and the estimate from the benchmark table. Runs between
    // decodes on the executor and takes a fraction of a second; `done` runs on the main thread.
    void measureMachine(std::vector<std::pair<QString, qint64>> models,
                        std::function<void(std::vector<ModelFit>)> done);

    // measureMachine the first time it is called, keeping the result for machineFits();
    // `measured` runs on the main thread once a result is there (at once after the first).
    void measureMachineOnce(std::vector<std::pair<QString, qint64>> models, std::function<void()> measured);
    // The last measurement, in the order asked for; empty until one finished. Main thread.
    std::vector<ModelFit> machineFits() const { return machineFits_; }
    // Display names are not the engine's: the catalogue maps these ids.
    QStringList modelsKeepingUp() const { return WhisperMachineFit::keepingUp(machineFits_); }

    // Provisional decodes fit the encoder context to their audio.
    static constexpr bool kFittedPreviewContext = true;

private:
    // Runs `work` on the executor and hands its result to `done` on the main thread.
    template <typename Work, typename Done>
    void run(Work work, Done done);
    template <typename Work, typename Done>
    void runOn(SerialQueue& queue, Work work, Done done);

    Scheduler& scheduler_;
    // The context of every result posted from the executor: declared before the executor, so it
    // outlives every job (the executor is destroyed, and joined, first).
    QObject lifetime_;
    std::vector<ModelFit> machineFits_; // main thread
    bool measuring_ = false;            // main thread
    std::vector<std::function<void()>> measuredWaiters_;
    std::unique_ptr<WhisperRuntime> runtime_; // touched on the executor only
    std::unique_ptr<WhisperRuntime> speech_;  // the detector of speechRange; on speechExecutor_ only
    // Destroyed first, speech worker first (its jobs may wait for the other): no job outlives
    // the runtimes.
    SerialQueue executor_;
    SerialQueue speechExecutor_;
};

} // namespace kelto
