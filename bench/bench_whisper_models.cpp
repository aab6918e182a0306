// Decode times of the six catalogue models at their real sizes, with random weights (see
// RandomWhisperModel.h), through the engine's own decoding path (WhisperRuntime::transcribe):
//   prov 3/10/25 s  a provisional decode of a window of that length (fitted encoder context)
//   full 10 s       the same window decoded with the full 30 s context (what a commit costs)
//   final 10 s      the wait after the user stops a 10 s utterance whose preview is showing: one
//                   detector pass and one committing decode of the window
//   speed           the machine measurement the models page takes (WhisperMachineSpeed), on the
//                   same device and threads, so the page can scale this table to other machines
// per model on all processor threads, on 2 threads, and on the Vulkan device when one is usable.
// Random weights never end their text, so each decode is held to the tokens a speaker produces
// in that time (3 a second).
//
// Environment: KELTO_BENCH_MODELS (comma-separated catalogue ids, default all),
// KELTO_BENCH_MODEL_DIR (where the random models are written, default build-bench/random-models),
// KELTO_BENCH_CONFIGS (any of cpu-all,cpu-2,gpu; default all three), KELTO_BENCH_REPEATS
// (default 2; the fastest run counts).

#include "../tests/unit/whisper_engine/WavFile.h"
#include "RandomWhisperModel.h"
#include "bench_whisper_support.h"
#include "whisper/WhisperMachineSpeed.h"
#include "whisper/WhisperRuntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using namespace kelto;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

QStringList envList(const char* name, const QString& fallback)
{
    const QString value = QString::fromLocal8Bit(qgetenv(name));
    return (value.isEmpty() ? fallback : value).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

struct Config {
    QString name;
    bool gpu;
    int threads;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString wav = bench::dataFile(QStringLiteral("fixtures/jfk.wav"));
    auto speech = wav.isEmpty() ? std::nullopt : test::readMonoWav16(wav);
    if (!speech) {
        std::printf("bench_whisper_models: jfk.wav is missing (run scripts/setup.sh)\n");
        return 0;
    }
    // 25 s of speech: jfk.wav over and over.
    std::vector<float> audio;
    while (audio.size() < 25 * 16000)
        audio.insert(audio.end(), speech->begin(), speech->end());
    const auto window = [&](int secondsLong) {
        return std::vector<float>(audio.begin(), audio.begin() + secondsLong * 16000);
    };

    QString folder = QString::fromLocal8Bit(qgetenv("KELTO_BENCH_MODEL_DIR"));
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../random-models");
    QDir().mkpath(folder);
    const QStringList wanted = envList("KELTO_BENCH_MODELS", QString());
    const QStringList configNames = envList("KELTO_BENCH_CONFIGS", QStringLiteral("cpu-all,cpu-2,gpu"));
    const int repeats = std::max(1,
                                 qEnvironmentVariableIntValue("KELTO_BENCH_REPEATS") > 0
                                     ? qEnvironmentVariableIntValue("KELTO_BENCH_REPEATS")
                                     : 2);

    const int allThreads = QThread::idealThreadCount();
    std::vector<Config> configs;
    for (const QString& name : configNames) {
        if (name == QLatin1String("cpu-all"))
            configs.push_back({QStringLiteral("CPU, %1 threads").arg(allThreads), false, allThreads});
        else if (name == QLatin1String("cpu-2"))
            configs.push_back({QStringLiteral("CPU, 2 threads"), false, 2});
        else if (name == QLatin1String("gpu"))
            configs.push_back({QString(), true, WhisperRuntime::decodeThreadCount(allThreads)});
    }

    std::printf("| model | device | speed (ms) | prov 3 s | prov 10 s | prov 25 s | full 10 s | final 10 s |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    for (const bench::RandomModelShape& shape : bench::catalogueShapes()) {
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(shape.id)))
            continue;
        const QString model = bench::randomModel(shape, folder);
        if (model.isEmpty()) {
            std::printf("| %s | could not write the model in %s |\n", shape.id, qPrintable(folder));
            continue;
        }
        for (const Config& config : configs) {
            WhisperRuntime runtime(WhisperRuntime::defaultResourceDirectories(),
                                   config.gpu ? WhisperRuntime::DevicePolicy::GpuThenCpu
                                              : WhisperRuntime::DevicePolicy::CpuOnly);
            runtime.setThreadCount(config.threads);
            if (runtime.prepare(model)) {
                std::printf("| %s | %s | the model does not load |\n", shape.id, qPrintable(config.name));
                continue;
            }
            if (config.gpu && !runtime.device().gpu)
                break; // no usable graphics device: the processor rows say it all
            const QString device = config.gpu ? runtime.device().description : config.name;
            const std::optional<double> speed =
                WhisperMachineSpeed::measure(runtime.device().gpu ? runtime.device().name : QString(), config.threads);

            WhisperCancellation cancellation;
            const auto decode = [&](int secondsLong, DecodePurpose purpose) {
                const std::vector<float> samples = window(secondsLong);
                runtime.setTokenLimit(3 * secondsLong);
                double best = 1e9;
                for (int r = 0; r < repeats; ++r) {
                    const auto start = Clock::now();
                    const auto text = runtime.transcribe(samples, model, QStringLiteral("en"), cancellation,
                                                         SampleRange{0, samples.size()}, purpose);
                    if (!text.ok())
                        return -1.0;
                    best = std::min(best, seconds(Clock::now() - start));
                }
                return best;
            };
            const auto finalWait = [&]() {
                const std::vector<float> samples = window(10);
                runtime.setTokenLimit(30);
                double best = 1e9;
                for (int r = 0; r < repeats; ++r) {
                    const auto start = Clock::now();
                    const auto range = runtime.speechRange(samples);
                    if (!range.ok() || !range.value())
                        return -1.0;
                    const auto text = runtime.transcribe(samples, model, QStringLiteral("en"), cancellation,
                                                         range.value(), DecodePurpose::Committing);
                    if (!text.ok())
                        return -1.0;
                    best = std::min(best, seconds(Clock::now() - start));
                }
                return best;
            };
            decode(3, DecodePurpose::Provisional); // warm-up: first-use allocations and shader compiles
            const double p3 = decode(3, DecodePurpose::Provisional);
            const double p10 = decode(10, DecodePurpose::Provisional);
            const double p25 = decode(25, DecodePurpose::Provisional);
            const double f10 = decode(10, DecodePurpose::Committing);
            const double w10 = finalWait();
            std::printf("| %s | %s | %.1f | %.2f s | %.2f s | %.2f s | %.2f s | %.2f s |\n", shape.id,
                        qPrintable(device), speed ? *speed * 1000.0 : -1.0, p3, p10, p25, f10, w10);
            std::fflush(stdout);
        }
    }
    return 0;
}
