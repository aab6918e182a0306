// A silent pause must cost one voice-activity pass per tick and no Whisper decode. 30 s of quiet
// microphone noise go through a real streaming session and engine, 1.5 s per tick; reported are
// the decodes and detector passes counted, and the time of a silent tick against one detector
// pass over the same window measured directly.

#include "bench_whisper_support.h"
#include "whisper/WhisperEngine.h"
#include "whisper/WhisperStreamingSession.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace {

using namespace kelto;
using Clock = std::chrono::steady_clock;

// Quiet noise as a microphone delivers it in a silent room.
std::vector<float> roomNoise(std::size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.001f);
    std::vector<float> samples(count);
    for (float& s : samples)
        s = noise(random);
    return samples;
}

void BM_SilentTicks(benchmark::State& state)
{
    const QString model = bench::dataFile(QStringLiteral("models/for-tests-ggml-tiny.en.bin"));
    if (model.isEmpty()) {
        state.SkipWithError("the test model is missing");
        return;
    }
    bench::WaitingScheduler scheduler;
    WhisperEngine engine(scheduler);
    constexpr int kTicks = 20; // 30 s
    constexpr std::size_t kTickSamples = 24000;

    double tickSeconds = 0, passSeconds = 0;
    int decodes = 0, passes = 0, updates = 0, rounds = 0;
    for (auto _ : state) {
        const WhisperEngineStats before = engine.stats();
        WhisperStreamingSession session(
            scheduler, engine, model, QStringLiteral("en"), [&](const QString&, bool) { ++updates; },
            [](const QString&) {}, false);
        for (int tick = 0; tick < kTicks; ++tick) {
            const auto audio = roomNoise(kTickSamples, static_cast<unsigned>(tick));
            session.audio().append(AudioBufferView{audio.data(), static_cast<int>(audio.size()), 1, 16000.0, true});
            const auto start = Clock::now();
            session.poll();
            scheduler.runUntil([&] { return !session.isDecoding(); });
            tickSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        const WhisperEngineStats after = engine.stats();
        decodes += after.decodes - before.decodes;
        passes += after.speechPasses - before.speechPasses;

        // Reference: the detector alone over a window of the size a silent tick sees
        // (1.5 s of new audio after the 0.4 s kept from the last one).
        auto window = std::make_shared<const std::vector<float>>(roomNoise(kTickSamples + 6400, 99));
        for (int i = 0; i < kTicks; ++i) {
            bool done = false;
            const auto start = Clock::now();
            engine.speechRange(window, [&](auto) { done = true; });
            scheduler.runUntil([&] { return done; });
            passSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        ++rounds;
    }
    state.counters["decodes_per_30s"] = static_cast<double>(decodes) / rounds;
    state.counters["vad_passes_per_30s"] = static_cast<double>(passes) / rounds;
    state.counters["updates"] = updates;
    state.counters["tick_ms"] = 1000.0 * tickSeconds / (rounds * kTicks);
    state.counters["vad_pass_ms"] = 1000.0 * passSeconds / (rounds * kTicks);
    state.counters["ratio"] = tickSeconds / passSeconds;
}
BENCHMARK(BM_SilentTicks)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
