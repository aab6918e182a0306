/*
 * Turns calls into jobs on two serial queues and hands the results back through the scheduler.
 * Jobs on executor_ use runtime_ to load, decode and change settings, and also measure the
 * machine; those on speechExecutor_ use speech_ to find speech. A job computes a value on its
 * queue, and runOn posts it to `done` with lifetime_ as context, which ties delivery to the
 * engine's life. Since a queue keeps its order, a setting or an unload takes effect after the
 * decodes queued before it. stats bypasses the queues and reads both runtimes directly.
 */
#include "whisper/WhisperEngine.h"

#include "support/Scheduler.h"
#include "whisper/WhisperBackends.h"
#include "whisper/WhisperMachineSpeed.h"

#include <QThread>

#include <future>
#include <malloc.h>

#include <map>
#include <utility>

namespace kelto {

// runtime_ is declared before speech_ and so is initialised first; that is why the directories can
// be moved from in the second initialiser. Swapping the two members would hand runtime_ a
// moved-from list.
WhisperEngine::WhisperEngine(Scheduler& scheduler, QStringList resourceDirectories, WhisperRuntime::DevicePolicy policy)
    : scheduler_(scheduler), runtime_(std::make_unique<WhisperRuntime>(resourceDirectories, policy)),
      speech_(std::make_unique<WhisperRuntime>(std::move(resourceDirectories), WhisperRuntime::DevicePolicy::CpuOnly)),
      executor_("Velarin.whisper-engine"), speechExecutor_("Velarin.whisper-speech")
{
}

WhisperEngine::~WhisperEngine()
{
    // The handles are freed on the thread that used them, after the work already queued.
    executor_.async([runtime = runtime_.get()] { runtime->unload(); });
    speechExecutor_.async([speech = speech_.get()] { speech->unload(); });
}

// Both runtimes can run a detector, so its loads and passes are summed. The remaining figures are
// those of runtime_ alone.
WhisperEngineStats WhisperEngine::stats() const
{
    WhisperEngineStats stats = runtime_->stats();
    const WhisperEngineStats speech = speech_->stats();
    stats.detectorLoads += speech.detectorLoads;
    stats.speechPasses += speech.speechPasses;
    return stats;
}

template <typename Work, typename Done>
void WhisperEngine::run(Work work, Done done)
{
    runOn(executor_, std::move(work), std::move(done));
}

// `work` must return a value, since its result is stored and moved into `done`. With an empty
// `done` the work still runs and its result is discarded. The lambdas are mutable because they
// move out of their own captures.
template <typename Work, typename Done>
void WhisperEngine::runOn(SerialQueue& queue, Work work, Done done)
{
    queue.async([this, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        if (!done)
            return;
        scheduler_.post(&lifetime_,
                        [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

void WhisperEngine::prepare(const QString& modelPath, std::function<void(std::optional<QString> error)> done)
{
    run(
        [runtime = runtime_.get(), modelPath]() -> std::optional<QString> {
            if (auto failure = runtime->prepare(modelPath))
                return failure->message;
            return std::nullopt;
        },
        std::move(done));
}

void WhisperEngine::unload()
{
    executor_.async([runtime = runtime_.get()] { runtime->unload(); });
    speechExecutor_.async([speech = speech_.get()] { speech->unload(); });
}

// Reports completion only when both queues have got through their unloads. The model's unload is
// queued first, then the speech worker frees its detector, queues a marker behind the model's
// unload and waits for it. The wait blocks the speech worker and not the caller. It also means
// that no job on executor_ may ever wait for speechExecutor_, or the two would deadlock.
void WhisperEngine::unload(std::function<void()> done)
{
    executor_.async([runtime = runtime_.get()] { runtime->unload(); });
    runOn(
        speechExecutor_,
        [this, speech = speech_.get()] {
            speech->unload();
            // Also after the model is freed: the executor is idle once this job has run on it.
            // (The job holds the promise: it may still be inside set_value when wait() returns.)
            auto freed = std::make_shared<std::promise<void>>();
            std::future<void> ready = freed->get_future();
            executor_.async([freed] { freed->set_value(); });
            ready.wait();
            // Only there because runOn needs a result to pass on; the wrapper below ignores it.
            return true;
        },
        std::function<void(bool)>([done = std::move(done)](bool) {
            if (done)
                done();
        }));
}

void WhisperEngine::setDecodeLimits(int threads, int tokens)
{
    executor_.async([runtime = runtime_.get(), threads, tokens] {
        runtime->setThreadCount(threads);
        runtime->setTokenLimit(tokens);
    });
}

void WhisperEngine::setVocabularyHints(QStringList words)
{
    executor_.async([runtime = runtime_.get(), words = std::move(words)]() mutable {
        runtime->setVocabularyHints(std::move(words));
    });
}

void WhisperEngine::speechRange(Samples samples, RangeHandler done)
{
    runOn(
        speechExecutor_,
        [speech = speech_.get(), samples = std::move(samples)] { return speech->speechRange(*samples); },
        std::move(done));
}

// The job shares ownership of the cancellation flag, so the caller may let go of its own pointer
// while the decode is queued or running, and a cancel() made meanwhile is still seen. The flag is
// dereferenced unconditionally and must not be null.
void WhisperEngine::transcribe(Samples samples, const QString& modelPath, const QString& language,
                               std::shared_ptr<const WhisperCancellation> cancellation,
                               std::optional<SampleRange> detectedSpeech, DecodePurpose purpose, TextHandler done)
{
    run(
        [runtime = runtime_.get(), samples = std::move(samples), modelPath, language,
         cancellation = std::move(cancellation), detectedSpeech, purpose] {
            return runtime->transcribe(*samples, modelPath, language, *cancellation, detectedSpeech, purpose);
        },
        std::move(done));
}

void WhisperEngine::measureMachine(std::vector<std::pair<QString, qint64>> models,
                                   std::function<void(std::vector<ModelFit>)> done)
{
    run(
        [models = std::move(models)] {
            // Probing the graphics devices maps the Vulkan drivers for the rest of the process; the
            // measurement alone (the models page measures at start) does not do it. Once a model
            // has loaded the devices are known and are measured too.
            const std::vector<GpuCandidate> candidates =
                WhisperBackends::graphicsLoaded() ? WhisperRuntime::gpuCandidates() : std::vector<GpuCandidate>();
            const int threads = WhisperRuntime::decodeThreadCount(QThread::idealThreadCount());
            // The outer optional says whether the processor was measured, the inner one whether
            // that gave a speed. Together with the map, keyed by device position, this keeps a
            // device from being measured twice, even after a failure. Three models, two of them on
            // device 0 and one on none, cost one graphics and one processor measurement.
            std::optional<std::optional<double>> processor;
            std::map<int, std::optional<double>> graphics;
            std::vector<ModelFit> fits;
            for (const auto& [id, bytes] : models) {
                std::optional<DeviceSpeed> speed;
                if (const std::optional<int> gpu = WhisperRuntime::chooseGpu(candidates, bytes)) {
                    const GpuCandidate& candidate = candidates[static_cast<std::size_t>(*gpu)];
                    if (!graphics.count(*gpu))
                        graphics[*gpu] = WhisperMachineSpeed::measure(candidate.name, threads);
                    if (const auto seconds = graphics[*gpu])
                        speed = DeviceSpeed{true, candidate.description, *seconds};
                }
                // Reached when no graphics device was chosen for the model, and also when the
                // chosen one could not be measured.
                if (!speed) {
                    if (!processor)
                        processor = WhisperMachineSpeed::measure(QString(), threads);
                    if (*processor)
                        speed = DeviceSpeed{false, QStringLiteral("the processor"), **processor};
                }
                // A model without a speed or an estimate is left out, so the result can be shorter
                // than `models` and must be matched by id, not by position.
                if (speed)
                    if (auto fit = WhisperMachineFit::estimate(id, *speed))
                        fits.push_back(std::move(*fit));
            }
            // The measurement's buffers are freed; give their pages back rather than keep them in
            // this thread's heap while Kelto sits idle.
            ::malloc_trim(0);
            return fits;
        },
        std::move(done));
}

// Calls made during a measurement join its waiters, and their `models` are ignored, as they are
// once a result exists. A measurement that yields no fits leaves machineFits_ empty, so the next
// call measures again.
void WhisperEngine::measureMachineOnce(std::vector<std::pair<QString, qint64>> models, std::function<void()> measured)
{
    if (!machineFits_.empty()) {
        if (measured)
            measured();
        return;
    }
    if (measured)
        measuredWaiters_.push_back(std::move(measured));
    if (measuring_)
        return;
    measuring_ = true;
    measureMachine(std::move(models), [this](std::vector<ModelFit> fits) {
        measuring_ = false;
        machineFits_ = std::move(fits);
        // The list is emptied before the waiters run, so one that calls measureMachineOnce again
        // cannot alter the vector being walked. The result is already stored by then, so waiters
        // can read machineFits().
        for (auto& waiter : std::exchange(measuredWaiters_, {}))
            waiter();
    });
}

} // namespace kelto
