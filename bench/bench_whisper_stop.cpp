// The wait between the stop and the final text, through a real streaming session and engine,
// with random-weight models of real size (RandomWhisperModel.h) decoding jfk.wav (11 s, speech
// to 10.55 s). Audio after the speech arrives in real time, 50 ms at a time, and the session's
// speech-end watch runs every 0.1 s, as in the application. Reported, each the fastest of the
// repeats, all from one run:
//   commit         the stop 0.7 s after the speech ended without the early commit: one detector
//                  pass and one committing decode (the reference of the ratios)
//   preview        one provisional decode of the same window
//   pause 0.7 s    the stop 0.7 s after the speech ended; the early commit starts 0.5 s after
//                  the detector's speech end (early at: when it started, after the speech end)
//   pause, 0.2 s   the same with the early commit started 0.2 s after the detector's speech end
//   mid-preview    the stop half-way through a provisional decode (the preview is aborted)
//   waiting        the same stop if it waited for the preview to end first (as before)
// and whether every road committed the same text as `commit`.
//
// Environment: KELTO_BENCH_MODELS (default ggml-base.en-q5_1,ggml-small.en-q5_1; also
// ggml-tiny.en-q5_1, a random model of tiny.en's shape),
// KELTO_BENCH_MODEL_DIR, KELTO_BENCH_THREADS (default 8), KELTO_BENCH_REPEATS (default 3).

#include "../tests/unit/whisper_engine/WavFile.h"
#include "RandomWhisperModel.h"
#include "bench_whisper_support.h"
#include "whisper/WhisperEngine.h"
#include "whisper/WhisperStreamingSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using namespace kelto;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

struct Run {
    double stopToText = 0;
    double earlyStart = -1; // seconds after the speech end, -1: none
    QString text;
};

class StopBench {
public:
    StopBench(bench::WaitingScheduler& scheduler, WhisperEngine& engine, QString model, std::vector<float> speech,
              std::size_t speechEnd)
        : scheduler_(scheduler), engine_(engine), model_(std::move(model)), speech_(std::move(speech)),
          speechEnd_(speechEnd)
    {
    }

    // The stop `pause` seconds after the speech end; `earlySilence` 0: no early commit.
    Run pauseThenStop(double pause, std::size_t earlySilence)
    {
        Run run;
        QString committed;
        WhisperStreamingSession session(
            scheduler_, engine_, model_, QStringLiteral("en"),
            [&](const QString& text, bool commit) {
                if (commit)
                    committed += text;
            },
            [](const QString& message) { std::printf("failed: %s\n", qPrintable(message)); }, false);
        session.setEarlyCommit(earlySilence > 0);
        if (earlySilence > 0)
            session.setEarlyCommitSilence(earlySilence);
        std::size_t fed = append(session, 0, speechEnd_);
        const auto start = Clock::now();
        double nextWatch = 0.1;
        while (since(start) < pause) {
            scheduler_.runFor(std::min(0.05, pause - since(start)));
            fed = append(session, fed, speechEnd_ + static_cast<std::size_t>(since(start) * 16000));
            if (since(start) >= nextWatch) {
                session.watchSpeechEnd();
                nextWatch += 0.1;
            }
            if (run.earlyStart < 0 && session.hasEarlyCommit())
                run.earlyStart = since(start);
        }
        append(session, fed, speechEnd_ + static_cast<std::size_t>(pause * 16000));
        run.stopToText = finish(session);
        run.text = committed;
        return run;
    }

    // The stop `at` seconds into a provisional decode of the whole utterance; `wait` lets the
    // preview end first.
    Run stopDuringPreview(double at, bool wait)
    {
        Run run;
        QString committed;
        WhisperStreamingSession session(
            scheduler_, engine_, model_, QStringLiteral("en"),
            [&](const QString& text, bool commit) {
                if (commit)
                    committed += text;
            },
            [](const QString&) {}, false);
        session.setEarlyCommit(false);
        append(session, 0, speechEnd_ + 3200);
        session.poll();
        scheduler_.runFor(at);
        const auto start = Clock::now();
        if (wait)
            scheduler_.runUntil([&] { return !session.isDecoding(); });
        finish(session);
        run.stopToText = since(start);
        run.text = committed;
        return run;
    }

    // One provisional decode of the utterance.
    double preview()
    {
        WhisperStreamingSession session(scheduler_, engine_, model_, QStringLiteral("en"), nullptr, nullptr, false);
        session.setEarlyCommit(false);
        append(session, 0, speechEnd_ + 3200);
        const auto start = Clock::now();
        session.poll();
        scheduler_.runUntil([&] { return !session.isDecoding(); });
        return since(start);
    }

private:
    std::size_t append(WhisperStreamingSession& session, std::size_t from, std::size_t to)
    {
        // The speech, then the quiet of the room.
        static const std::vector<float> quiet(16000, 0.0f);
        while (from < to) {
            const float* data = from < speech_.size() ? speech_.data() + from : quiet.data();
            const std::size_t available = from < speech_.size() ? speech_.size() - from : quiet.size();
            const int n = static_cast<int>(std::min({to - from, available, std::size_t{1024}}));
            session.audio().append(AudioBufferView{data, n, 1, 16000.0, true});
            from += static_cast<std::size_t>(n);
        }
        return from;
    }

    double finish(WhisperStreamingSession& session)
    {
        bool done = false;
        const auto start = Clock::now();
        session.finish([&](const OfflineRecognitionSession::FinishResult& result) {
            if (!result.ok())
                std::printf("finish failed\n");
            done = true;
        });
        scheduler_.runUntil([&] { return done; });
        return since(start);
    }

    bench::WaitingScheduler& scheduler_;
    WhisperEngine& engine_;
    QString model_;
    std::vector<float> speech_;
    std::size_t speechEnd_;
};

template <typename F>
Run fastest(int repeats, F run)
{
    Run best;
    best.stopToText = 1e9;
    for (int i = 0; i < repeats; ++i) {
        Run r = run();
        if (r.stopToText < best.stopToText)
            best = r;
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString wav = bench::dataFile(QStringLiteral("fixtures/jfk.wav"));
    auto speech = wav.isEmpty() ? std::nullopt : test::readMonoWav16(wav);
    if (!speech) {
        std::printf("bench_whisper_stop: jfk.wav is missing (run scripts/setup.sh)\n");
        return 0;
    }
    QString folder = QString::fromLocal8Bit(qgetenv("KELTO_BENCH_MODEL_DIR"));
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath() + QStringLiteral("/../random-models");
    QDir().mkpath(folder);
    QString models = QString::fromLocal8Bit(qgetenv("KELTO_BENCH_MODELS"));
    if (models.isEmpty())
        models = QStringLiteral("ggml-base.en-q5_1,ggml-small.en-q5_1");
    const int threads = qEnvironmentVariableIntValue("KELTO_BENCH_THREADS") > 0
        ? qEnvironmentVariableIntValue("KELTO_BENCH_THREADS")
        : 8;
    const int repeats = qEnvironmentVariableIntValue("KELTO_BENCH_REPEATS") > 0
        ? qEnvironmentVariableIntValue("KELTO_BENCH_REPEATS")
        : 3;

    bench::WaitingScheduler scheduler;
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    std::printf(
        "| model | threads | commit | preview | pause 0.7 s (early at) | ratio | goal | pause, 0.2 s (early at) | "
        "mid-preview | ratio | waiting | ratio | same text |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    // Beside the catalogue, the tiny.en shape: the same road at a tenth of base.en's cost, for a
    // loaded machine.
    std::vector<bench::RandomModelShape> shapes = bench::catalogueShapes();
    shapes.insert(shapes.begin(), {"ggml-tiny.en-q5_1", 51864, 80, 384, 6, 4, 384, 6, 4, GGML_FTYPE_MOSTLY_Q5_1});
    for (const bench::RandomModelShape& shape : shapes) {
        if (!models.split(QLatin1Char(',')).contains(QLatin1String(shape.id)))
            continue;
        const QString model = bench::randomModel(shape, folder);
        if (model.isEmpty()) {
            std::printf("| %s | could not write the model in %s |\n", shape.id, qPrintable(folder));
            continue;
        }
        WhisperEngine engine(scheduler, WhisperRuntime::defaultResourceDirectories(),
                             WhisperRuntime::DevicePolicy::CpuOnly);
        // Random weights never end their text: the tokens a speaker produces in 11 s.
        engine.setDecodeLimits(threads, 33);

        // Where the detector says the speech ends.
        std::optional<SampleRange> range;
        bool ranged = false;
        engine.speechRange(std::make_shared<const std::vector<float>>(*speech), [&](auto r) {
            if (r.ok())
                range = r.value();
            ranged = true;
        });
        scheduler.runUntil([&] { return ranged; });
        if (!range) {
            std::printf("| %s | the detector found no speech in jfk.wav |\n", shape.id);
            continue;
        }
        // The detector pads its speech end by 0.1 s: the speaker stopped that much earlier.
        const std::size_t speechEnd = range->end - 1600;
        StopBench bench(scheduler, engine, model, *speech, speechEnd);
        bench.pauseThenStop(0.0, 0); // warm-up: loads the model and the detectors

        const auto progress = [&](const char* what, const Run& run) {
            std::fprintf(stderr, "%s %s: %.2f s\n", shape.id, what, run.stopToText);
        };
        const Run commit = fastest(repeats, [&] { return bench.pauseThenStop(0.7, 0); });
        progress("commit", commit);
        double preview = 1e9;
        for (int i = 0; i < repeats; ++i)
            preview = std::min(preview, bench.preview());
        const Run pause = fastest(repeats, [&] { return bench.pauseThenStop(0.7, 8000); });
        progress("pause", pause);
        const Run pauseSoon = fastest(repeats, [&] { return bench.pauseThenStop(0.7, 3200); });
        progress("pause, early at 0.2 s", pauseSoon);
        const Run middle = fastest(repeats, [&] { return bench.stopDuringPreview(preview / 2, false); });
        progress("mid-preview", middle);
        const Run waiting = fastest(repeats, [&] { return bench.stopDuringPreview(preview / 2, true); });
        // Committed text within 0.1 s of what is left of one committing decode after the pause.
        const double goal = std::max(0.0, commit.stopToText - 0.7) + 0.1;
        // The stop during the preview has less audio after the speech: it is compared with its own.
        const bool same = pause.text == commit.text && pauseSoon.text == commit.text && middle.text == waiting.text;
        std::printf("| %s | %d | %.2f s | %.2f s | %.2f s (%.2f s) | %.2f | %.2f s | %.2f s (%.2f s) | %.2f s | %.2f | "
                    "%.2f s | %.2f | %s |\n",
                    shape.id, threads, commit.stopToText, preview, pause.stopToText, pause.earlyStart,
                    pause.stopToText / commit.stopToText, goal, pauseSoon.stopToText, pauseSoon.earlyStart,
                    middle.stopToText, middle.stopToText / commit.stopToText, waiting.stopToText,
                    waiting.stopToText / commit.stopToText, same ? "yes" : "NO");
        std::fflush(stdout);
    }
    std::printf("load average at the end: %s\n", qPrintable(loadAverage()));
    return 0;
}
