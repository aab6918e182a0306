// The capture bridge's cost per 1024-frame stereo buffer, as a fraction of the buffer's own
// duration at 48 kHz (goal: below 0.5 %), and the heap allocations per call (goal: exactly one,
// the mono buffer).
#include "BenchRatio.h"
#include "audio/AudioCaptureBridge.h"
#include "platform/SpeechRecognition.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {
std::atomic<long> g_allocations{0};
} // namespace

// These operators pair malloc with free; GCC 14 judges the pairs by the operators' names alone.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kelto;

constexpr int kFrames = 1024;
constexpr double kRate = 48000.0;
constexpr double kBufferSeconds = kFrames / kRate;

// A request that only touches the data, as a real one copies it into its queue.
class SinkRequest final : public SpeechRecognitionRequest {
public:
    void append(const AudioBufferView& buffer) override
    {
        float last = buffer.data[buffer.frameCount - 1];
        benchmark::DoNotOptimize(last);
    }
    void endAudio() override {}
};

std::vector<float> stereoSpeechLikeBuffer()
{
    std::vector<float> data(static_cast<std::size_t>(kFrames) * 2);
    for (int i = 0; i < kFrames; ++i) {
        data[static_cast<std::size_t>(2 * i)] = 0.05f * static_cast<float>(std::sin(i * 0.031));
        data[static_cast<std::size_t>(2 * i + 1)] = 0.3f * static_cast<float>(std::sin(i * 0.07) * std::sin(i * 0.003));
    }
    return data;
}

void BM_CaptureProcessStereo1024(benchmark::State& state)
{
    AudioCaptureBridge bridge;
    bridge.configure(std::make_shared<SinkRequest>(), true, {});
    const auto data = stereoSpeechLikeBuffer();
    const AudioBufferView buffer{data.data(), kFrames, 2, kRate, true};

    long allocations = 0;
    long calls = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const long before = g_allocations.load(std::memory_order_relaxed);
        const auto start = std::chrono::steady_clock::now();
        auto m = bridge.process(buffer, 1.2f);
        const auto end = std::chrono::steady_clock::now();
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        benchmark::DoNotOptimize(m);
        seconds += std::chrono::duration<double>(end - start).count();
        ++calls;
    }
    // The reference is the buffer's own duration: the share of real time one buffer costs.
    state.counters["pct_of_buffer_duration"] = 100.0 * (seconds / static_cast<double>(calls)) / kBufferSeconds;
    state.counters["allocations_per_call"] = static_cast<double>(allocations) / static_cast<double>(calls);
}
BENCHMARK(BM_CaptureProcessStereo1024);

// A plain copy of the same buffer, for scale: the floor any processing of it pays.
void BM_ReferenceCopyStereo1024(benchmark::State& state)
{
    const auto data = stereoSpeechLikeBuffer();
    std::vector<float> out(data.size());
    for (auto _ : state) {
        std::copy(data.begin(), data.end(), out.begin());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ReferenceCopyStereo1024);

} // namespace

int main(int argc, char** argv)
{
    return kelto::bench::runWithRatios(argc, argv, {{"BM_CaptureProcessStereo1024", "BM_ReferenceCopyStereo1024"}});
}
