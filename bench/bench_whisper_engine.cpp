// Engine overhead: our transcription of jfk.wav (reading the file, model load, decode) against
// whisper.cpp's own command-line example, built from the same sources, with the same model,
// thread count and decoding parameters, decoding the same stretch of speech. The command is
// given that stretch as offset and duration.
//   ratio       the decode of the detected stretch, as the streaming session asks for it (its
//               detector pass is a separate call), against the command: the engine's overhead.
//   ratio_full  transcribe finding the stretch itself (one more detector pass, work the command
//               does not do) against the command.
//   ratio_vad   the same against the command with its own voice-activity option and our
//               detector settings (it runs the detector with the decoding threads and stitches
//               the segments, so it decodes slightly different audio).

#include "../tests/unit/whisper_engine/WavFile.h"
#include "bench_whisper_support.h"
#include "whisper/WhisperEngine.h"

#include <QThread>

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace kelto;
using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One cold transcription: a fresh engine loads the model (and the detector when it has to find
// the speech), as the command does.
double runEngine(bench::WaitingScheduler& scheduler, const QString& wav, const QString& model,
                 std::optional<SampleRange> speech)
{
    const auto start = Clock::now();
    auto samples = test::readMonoWav16(wav);
    if (!samples)
        return -1;
    WhisperEngine engine(scheduler);
    std::optional<WhisperResult<QString>> result;
    engine.transcribe(std::make_shared<const std::vector<float>>(std::move(*samples)), model, QStringLiteral("en"),
                      std::make_shared<WhisperCancellation>(), speech, DecodePurpose::Committing,
                      [&](WhisperResult<QString> r) { result.emplace(std::move(r)); });
    scheduler.runUntil([&] { return result.has_value(); });
    const auto end = Clock::now();
    return result->ok() ? seconds(end - start) : -1;
}

double runCommand(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds(end - start) : -1;
}

void BM_TranscribeJfkAgainstWhisperCli(benchmark::State& state)
{
    const QString wav = bench::dataFile(QStringLiteral("fixtures/jfk.wav"));
    const QString model = bench::dataFile(QStringLiteral("models/for-tests-ggml-tiny.en.bin"));
    const QString detector = WhisperRuntime::findResource(WhisperRuntime::defaultResourceDirectories(),
                                                          QStringLiteral("ggml-silero-v5.1.2"), QStringLiteral("bin"));
    const std::string cli = KELTO_WHISPER_CLI;
    if (wav.isEmpty() || model.isEmpty() || detector.isEmpty() || cli.empty() || access(cli.c_str(), X_OK) != 0) {
        state.SkipWithError("jfk.wav, the test model, the detector or whisper-cli is missing");
        return;
    }
    const int threads = WhisperRuntime::decodeThreadCount(QThread::idealThreadCount());
    // The engine's parameters in the command's terms: greedy without temperature fallback,
    // non-speech tokens suppressed, no timestamps.
    std::vector<std::string> command = {cli,
                                        "-m",
                                        model.toStdString(),
                                        "-f",
                                        wav.toStdString(),
                                        "-t",
                                        std::to_string(threads),
                                        "-l",
                                        "en",
                                        "-bs",
                                        "1",
                                        "-nf",
                                        "-nt",
                                        "-sns",
                                        "-np"};

    bench::WaitingScheduler scheduler;
    // The stretch our detector finds, for the command's offset and duration.
    WhisperRuntime probe(WhisperRuntime::defaultResourceDirectories());
    const auto samples = test::readMonoWav16(wav);
    const auto range =
        samples ? probe.speechRange(*samples) : WhisperResult<std::optional<SampleRange>>(WhisperFailure{});
    if (!range.ok() || !range.value()) {
        state.SkipWithError("no speech found in jfk.wav");
        return;
    }
    const auto probeStart = Clock::now();
    (void)probe.speechRange(*samples);
    const double detectorSeconds = seconds(Clock::now() - probeStart);
    const std::size_t offsetMs = range.value()->start / 16;
    const std::size_t durationMs = range.value()->length() / 16;
    std::vector<std::string> withVad = command;
    withVad.insert(withVad.end(),
                   {"--vad", "-vm", detector.toStdString(), "-vt", "0.5", "-vspd", "100", "-vsd", "300", "-vp", "100"});
    command.insert(command.end(), {"-ot", std::to_string(offsetMs), "-d", std::to_string(durationMs)});

    // Warm the file cache for all.
    runEngine(scheduler, wav, model, std::nullopt);
    runCommand(command);

    double decode = 0, full = 0, plain = 0, cliVad = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Alternate who goes first, so neither always runs on a warmer machine.
        double a, b, c, d;
        if (rounds % 2 == 0) {
            a = runEngine(scheduler, wav, model, range.value());
            b = runCommand(command);
            c = runEngine(scheduler, wav, model, std::nullopt);
            d = runCommand(withVad);
        } else {
            d = runCommand(withVad);
            c = runEngine(scheduler, wav, model, std::nullopt);
            b = runCommand(command);
            a = runEngine(scheduler, wav, model, range.value());
        }
        if (a < 0 || b < 0 || c < 0 || d < 0) {
            state.SkipWithError("a transcription failed");
            return;
        }
        decode += a;
        plain += b;
        full += c;
        cliVad += d;
        ++rounds;
        state.SetIterationTime(a);
    }
    state.counters["kelto_decode_ms"] = 1000.0 * decode / rounds;
    state.counters["kelto_full_ms"] = 1000.0 * full / rounds;
    state.counters["whisper_cli_ms"] = 1000.0 * plain / rounds;
    state.counters["whisper_cli_vad_ms"] = 1000.0 * cliVad / rounds;
    state.counters["ratio"] = decode / plain;
    state.counters["ratio_full"] = full / plain;
    state.counters["ratio_vad"] = full / cliVad;
    state.counters["threads"] = threads;
    state.counters["detector_pass_ms"] = 1000.0 * detectorSeconds;
}
// KELTO_BENCH_ENGINE_ROUNDS overrides the 8 rounds (the run on the software Vulkan driver uses 2).
BENCHMARK(BM_TranscribeJfkAgainstWhisperCli)
    ->UseManualTime()
    ->Iterations(qEnvironmentVariableIntValue("KELTO_BENCH_ENGINE_ROUNDS") > 0
                     ? qEnvironmentVariableIntValue("KELTO_BENCH_ENGINE_ROUNDS")
                     : 8)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
