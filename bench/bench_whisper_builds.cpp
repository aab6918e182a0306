// The shipped whisper.cpp build (backends loaded at run time, the processor variant chosen for
// this processor) against a build of the same sources compiled for exactly this processor
// (-march=native, backends linked in), side by side: whisper.cpp's command from each build
// decodes jfk.wav on the processor, rounds alternating A/B, B/A so that load from other work
// falls on both alike. Goal: shipped/native <= 1.05.
//   ratio_encode   encoder time (the same work in both: the full 30 s window)
//   ratio_token    decoder time per token (test models without trained weights may make the two
//                  read different token counts, so decoding is compared per token)
//   ratio_wall     the whole command, start and model load included
// The model is the tiny test model unless KELTO_BENCH_BUILDS_MODEL names another (a real model
// gives larger kernels; a model with random weights never ends its text in the command, which has
// no token limit). Environment: KELTO_WHISPER_CLI_SHIPPED and KELTO_WHISPER_CLI_NATIVE
// (scripts/bench.sh sets both), KELTO_BENCH_BUILDS_THREADS (default: the engine's rule).

#include "bench_whisper_support.h"
#include "whisper/WhisperRuntime.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

using namespace kelto;

struct Timings {
    double encodeMs = -1;
    double tokenMs = -1; // decoder time per run (one token per run)
    double wallMs = -1;
};

double timing(const QString& output, const char* name, bool perRun)
{
    // "whisper_print_timings:   encode time =   123.45 ms /     1 runs (   123.45 ms per run)"
    const QRegularExpression line(
        QStringLiteral("%1 time =\\s*([0-9.]+) ms /\\s*([0-9]+) runs \\(\\s*([0-9.]+) ms per run")
            .arg(QLatin1String(name)));
    const QRegularExpressionMatch m = line.match(output);
    if (!m.hasMatch())
        return -1;
    return (perRun ? m.captured(3) : m.captured(1)).toDouble();
}

Timings runCli(const QString& cli, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(cli, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    Timings t;
    t.wallMs = double(clock.nsecsElapsed()) / 1e6;
    const QString out = QString::fromUtf8(p.readAll());
    t.encodeMs = timing(out, "encode", false);
    t.tokenMs = timing(out, "decode", true);
    return t;
}

void BM_ShippedAgainstNativeBuild(benchmark::State& state)
{
    const QString shipped = qEnvironmentVariable("KELTO_WHISPER_CLI_SHIPPED");
    const QString native = qEnvironmentVariable("KELTO_WHISPER_CLI_NATIVE");
    const QString wav = bench::dataFile(QStringLiteral("fixtures/jfk.wav"));
    if (shipped.isEmpty() || native.isEmpty() || access(qPrintable(shipped), X_OK) != 0 ||
        access(qPrintable(native), X_OK) != 0 || wav.isEmpty()) {
        state.SkipWithError(
            "KELTO_WHISPER_CLI_SHIPPED, KELTO_WHISPER_CLI_NATIVE or jfk.wav is missing (scripts/bench.sh)");
        return;
    }
    QString model = qEnvironmentVariable("KELTO_BENCH_BUILDS_MODEL");
    if (model.isEmpty())
        model = bench::dataFile(QStringLiteral("models/for-tests-ggml-tiny.en.bin"));
    if (model.isEmpty()) {
        state.SkipWithError("the tiny test model is missing (scripts/setup.sh)");
        return;
    }
    const int threads = qEnvironmentVariableIntValue("KELTO_BENCH_BUILDS_THREADS") > 0
        ? qEnvironmentVariableIntValue("KELTO_BENCH_BUILDS_THREADS")
        : WhisperRuntime::decodeThreadCount(QThread::idealThreadCount());
    const QStringList args = {"-m", model, "-f",  wav,    "-t", QString::number(threads), "-l", "en", "-bs",
                              "1",  "-nf", "-nt", "-sns", "-ng"};

    // Warm the file cache and each build's first start.
    runCli(shipped, args);
    runCli(native, args);

    Timings sum[2];
    int rounds = 0;
    bool failed = false;
    for (auto _ : state) {
        const bool shippedFirst = rounds % 2 == 0;
        for (int k = 0; k < 2; ++k) {
            const int which = (k == 0) == shippedFirst ? 0 : 1;
            const Timings t = runCli(which == 0 ? shipped : native, args);
            if (t.wallMs < 0 || t.encodeMs < 0 || t.tokenMs < 0)
                failed = true;
            sum[which].encodeMs += t.encodeMs;
            sum[which].tokenMs += t.tokenMs;
            sum[which].wallMs += t.wallMs;
        }
        ++rounds;
    }
    if (failed || rounds == 0) {
        state.SkipWithError("a whisper-cli run failed or printed no timings");
        return;
    }
    state.counters["shipped_encode_ms"] = sum[0].encodeMs / rounds;
    state.counters["native_encode_ms"] = sum[1].encodeMs / rounds;
    state.counters["shipped_token_ms"] = sum[0].tokenMs / rounds;
    state.counters["native_token_ms"] = sum[1].tokenMs / rounds;
    state.counters["ratio_encode"] = sum[0].encodeMs / sum[1].encodeMs;
    state.counters["ratio_token"] = sum[0].tokenMs / sum[1].tokenMs;
    state.counters["ratio_wall"] = sum[0].wallMs / sum[1].wallMs;
    state.counters["rounds"] = rounds;
}
BENCHMARK(BM_ShippedAgainstNativeBuild)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
