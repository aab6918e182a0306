// Decode times of base.en (random weights of the real size) for a 10 s window of jfk.wav at 1, 2,
// 3 and 4 decoding threads, on the processors this program may run on. bench/whisper_threads.sh
// runs it under taskset on 2, 4 and 8 cores, with and without a second busy process, for the
// thread rule's table in docs/performance.md.
//   full   a committing decode (the full 30 s encoder context): what the stop waits for
//   prov   a provisional decode (the context fitted to the window)
//
// Environment: KELTO_BENCH_THREAD_LIST (default 1,2,3,4), KELTO_BENCH_REPEATS (default 2; the
// fastest counts), KELTO_BENCH_MODEL_DIR, KELTO_BENCH_BUSY (a label for the busy column),
// KELTO_BENCH_ROWS_ONLY=1 (no table header).

#include "../tests/unit/whisper_engine/WavFile.h"
#include "RandomWhisperModel.h"
#include "bench_whisper_support.h"
#include "whisper/WhisperRuntime.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv)
{
    using namespace kelto;
    using Clock = std::chrono::steady_clock;
    QCoreApplication app(argc, argv);
    const QString wav = bench::dataFile(QStringLiteral("fixtures/jfk.wav"));
    auto speech = wav.isEmpty() ? std::nullopt : test::readMonoWav16(wav);
    if (!speech) {
        std::printf("bench_whisper_threads: jfk.wav is missing (run scripts/setup.sh)\n");
        return 0;
    }
    const std::vector<float> window(speech->begin(), speech->begin() + 10 * 16000);
    QString folder = QString::fromLocal8Bit(qgetenv("KELTO_BENCH_MODEL_DIR"));
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../random-models");
    QDir().mkpath(folder);
    const QString model = bench::randomModel(bench::catalogueShapes().front(), folder); // base.en
    if (model.isEmpty()) {
        std::printf("bench_whisper_threads: could not write the model in %s\n", qPrintable(folder));
        return 0;
    }
    QString list = QString::fromLocal8Bit(qgetenv("KELTO_BENCH_THREAD_LIST"));
    if (list.isEmpty())
        list = QStringLiteral("1,2,3,4");
    const int repeats = qEnvironmentVariableIntValue("KELTO_BENCH_REPEATS") > 0
        ? qEnvironmentVariableIntValue("KELTO_BENCH_REPEATS")
        : 2;
    QString busy = QString::fromLocal8Bit(qgetenv("KELTO_BENCH_BUSY"));
    if (busy.isEmpty())
        busy = QStringLiteral("no");
    const int cores = QThread::idealThreadCount(); // the processors of this process's affinity

    WhisperRuntime runtime(WhisperRuntime::defaultResourceDirectories(), WhisperRuntime::DevicePolicy::CpuOnly);
    runtime.setTokenLimit(30); // 3 tokens a second, as a speaker produces
    WhisperCancellation cancellation;
    const auto decode = [&](DecodePurpose purpose) {
        double best = 1e9;
        for (int r = 0; r < repeats; ++r) {
            const auto start = Clock::now();
            const auto text = runtime.transcribe(window, model, QStringLiteral("en"), cancellation,
                                                 SampleRange{0, window.size()}, purpose);
            if (!text.ok())
                return -1.0;
            best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        }
        return best;
    };
    if (qgetenv("KELTO_BENCH_ROWS_ONLY") != "1") {
        std::printf("| cores | busy process | threads | full 10 s | prov 10 s |\n|---|---|---|---|---|\n");
    }
    runtime.setThreadCount(2);
    decode(DecodePurpose::Provisional); // warm-up: loads the model
    for (const QString& item : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int threads = item.toInt();
        if (threads <= 0)
            continue;
        runtime.setThreadCount(threads);
        const double full = decode(DecodePurpose::Committing);
        const double prov = decode(DecodePurpose::Provisional);
        std::printf("| %d | %s | %d | %.2f s | %.2f s |\n", cores, qPrintable(busy), threads, full, prov);
        std::fflush(stdout);
    }
    // What the rule chooses here, from the load it measured since the model loaded (the busy
    // process ran all along; the rows' own decodes are this process's time, not counted).
    runtime.setThreadCount(0);
    const double full = decode(DecodePurpose::Committing);
    const double prov = decode(DecodePurpose::Provisional);
    std::printf("| %d | %s | rule: %d | %.2f s | %.2f s |\n", cores, qPrintable(busy), runtime.lastDecodeThreads(),
                full, prov);
    return 0;
}
