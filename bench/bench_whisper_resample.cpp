// Resampling 48 kHz stereo microphone buffers to 16 kHz mono in the audio buffer, per second of
// audio, against appending audio that is already 16 kHz mono (no conversion) in the same run.

#include "whisper/WhisperAudioBuffer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <numbers>

namespace {

using namespace kelto;

// Frames per append, not samples: one block spans about 21 ms at 48 kHz but 64 ms at 16 kHz, so
// the plain feed makes about a third as many appends.
constexpr int kFrames = 1024;
constexpr double kAudioSeconds = 20.0;

// Interleaved 220 Hz sine with the same value in each channel of a frame; 20 s at 48 kHz stereo
// gives 960000 frames, 1920000 floats.
std::vector<float> tone(double rate, int channels)
{
    const auto frames = static_cast<std::size_t>(kAudioSeconds * rate);
    std::vector<float> data(frames * channels);
    for (std::size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            data[f * channels + c] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220.0 * f / rate));
    return data;
}

// Each call fills a fresh buffer, built before the clock starts and destroyed after it is read, so
// neither is timed.
double feedSeconds(const std::vector<float>& data, double rate, int channels)
{
    WhisperAudioBuffer buffer;
    const std::size_t frames = data.size() / channels;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < frames; at += kFrames) {
        // The last block may be short: 960000 frames make 937 full blocks and one of 512.
        const int n = static_cast<int>(std::min<std::size_t>(kFrames, frames - at));
        buffer.append(AudioBufferView{data.data() + at * channels, n, channels, rate, true});
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(buffer.sampleCount());
    return elapsed;
}

void BM_Resample48kStereoTo16kMono(benchmark::State& state)
{
    const auto stereo48 = tone(48000, 2);
    const auto mono16 = tone(16000, 1);
    double converting = 0, plain = 0;
    int rounds = 0;
    for (auto _ : state) {
        const double a = feedSeconds(stereo48, 48000, 2);
        const double b = feedSeconds(mono16, 16000, 1);
        converting += a;
        plain += b;
        ++rounds;
        // Only the converting feed becomes the benchmark's reported time; the plain one shows up
        // just in the counters.
        state.SetIterationTime(a);
    }
    state.counters["us_per_audio_second"] = 1e6 * converting / (rounds * kAudioSeconds);
    state.counters["plain_us_per_audio_second"] = 1e6 * plain / (rounds * kAudioSeconds);
    state.counters["ratio"] = converting / plain;
    // The inverse of the first counter: 500 us per audio second would be a factor of 2000.
    state.counters["realtime_factor"] = rounds * kAudioSeconds / converting;
}
BENCHMARK(BM_Resample48kStereoTo16kMono)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
