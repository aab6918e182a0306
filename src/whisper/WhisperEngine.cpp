#include "whisper/WhisperEngine.h"

#include "support/Scheduler.h"

namespace kelto {

WhisperEngine& WhisperEngine::shared()
{
    // Kept until the process ends and never destroyed: freeing whisper.cpp handles during static
    // destruction could run after ggml's own globals are gone. The application unloads at quit.
    static WhisperEngine* engine = new WhisperEngine;
    return *engine;
}

WhisperEngine::WhisperEngine(QStringList resourceDirectories)
    : runtime_(std::make_unique<WhisperRuntime>(std::move(resourceDirectories))),
      executor_("Velarin.whisper-engine")
{
}

WhisperEngine::~WhisperEngine()
{
    // The handles are freed on the thread that used them, after the work already queued.
    executor_.async([runtime = runtime_.get()] { runtime->unload(); });
}

template <typename Work, typename Done>
void WhisperEngine::run(Work work, Done done)
{
    executor_.async([work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        if (!done)
            return;
        Scheduler::main().post([done = std::move(done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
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
}

void WhisperEngine::unload(std::function<void()> done)
{
    run(
        [runtime = runtime_.get()] {
            runtime->unload();
            return true;
        },
        std::function<void(bool)>([done = std::move(done)](bool) {
            if (done)
                done();
        }));
}

void WhisperEngine::setVocabularyHints(QStringList words)
{
    executor_.async([runtime = runtime_.get(), words = std::move(words)]() mutable {
        runtime->setVocabularyHints(std::move(words));
    });
}

void WhisperEngine::speechRange(Samples samples, RangeHandler done)
{
    run([runtime = runtime_.get(), samples = std::move(samples)] { return runtime->speechRange(*samples); },
        std::move(done));
}

void WhisperEngine::transcribe(Samples samples, const QString& modelPath, const QString& language,
                               std::shared_ptr<const WhisperCancellation> cancellation,
                               std::optional<SampleRange> detectedSpeech, TextHandler done)
{
    run(
        [runtime = runtime_.get(), samples = std::move(samples), modelPath, language,
         cancellation = std::move(cancellation), detectedSpeech] {
            return runtime->transcribe(*samples, modelPath, language, *cancellation, detectedSpeech);
        },
        std::move(done));
}

} // namespace kelto
