#include "audio/AudioCaptureBridge.h"

#include "FakeSpeechRecognition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace kelto::test {
namespace {

AudioBufferView view(const std::vector<float>& data, int channels, bool interleaved = true)
{
    return {data.data(), static_cast<int>(data.size()) / channels, channels, 48000.0, interleaved};
}

std::vector<float> constant(int frames, float value)
{
    return std::vector<float>(static_cast<std::size_t>(frames), value);
}

TEST(AudioCaptureBridgeMono, PicksTheLoudestChannelInBothLayouts)
{
    // Left silent, right speech; interleaved L R L R ... and planar LLL RRR.
    const std::vector<float> right{0.1f, -0.2f, 0.3f, -0.4f};
    std::vector<float> interleaved, planar(8, 0.0f);
    for (float s : right) {
        interleaved.push_back(0.0f);
        interleaved.push_back(s);
    }
    std::copy(right.begin(), right.end(), planar.begin() + 4);

    for (const auto& [data, isInterleaved] : {std::pair{interleaved, true}, std::pair{planar, false}}) {
        SCOPED_TRACE(isInterleaved ? "interleaved" : "planar");
        const auto mono = AudioCaptureBridge::monoBuffer(view(data, 2, isInterleaved), 1.5f);
        ASSERT_TRUE(mono);
        ASSERT_EQ(mono->frameCount(), 4);
        EXPECT_EQ(mono->sampleRate(), 48000.0);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(mono->data()[i], right[static_cast<std::size_t>(i)] * 1.5f);
    }
}

TEST(AudioCaptureBridgeMono, TiesKeepTheLowerChannelAndGainClips)
{
    // Channel 0: 0.7, channel 1: -0.7 (same energy) -> channel 0. Channel 2 louder -> wins.
    const std::vector<float> tie{0.7f, -0.7f, 0.7f, -0.7f};
    auto mono = AudioCaptureBridge::monoBuffer(view(tie, 2), 2.0f);
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->data()[0], 1.0f);
    EXPECT_EQ(mono->data()[1], 1.0f);

    const std::vector<float> third{0.1f, 0.1f, -0.7f, 0.1f, 0.1f, -0.7f};
    mono = AudioCaptureBridge::monoBuffer(view(third, 3), 2.0f);
    ASSERT_TRUE(mono);
    EXPECT_EQ(mono->data()[0], -1.0f);
    EXPECT_EQ(mono->data()[1], -1.0f);
}

TEST(AudioCaptureBridgeMono, RejectsUnusableBuffers)
{
    const std::vector<float> some{0.5f, 0.5f};
    EXPECT_FALSE(AudioCaptureBridge::monoBuffer({nullptr, 2, 1, 48000.0, true}, 1.0f));
    EXPECT_FALSE(AudioCaptureBridge::monoBuffer({some.data(), 0, 1, 48000.0, true}, 1.0f));
    EXPECT_FALSE(AudioCaptureBridge::monoBuffer({some.data(), 2, 0, 48000.0, true}, 1.0f));
}

TEST(AudioCaptureBridgeMeasure, SlicesInDecibels)
{
    // Six slices of 100 frames plus 4 left over: full-scale sine (-3 dB, clamps to 1), silence, RMS 0.01 (-40 dB),
    // RMS 0.1 (-20 dB), RMS 0.5 (-6 dB, clamps to 1), RMS 0.0251 (-32 dB); the leftover is loud
    // and belongs to no slice.
    const int seg = 100;
    std::vector<float> data;
    for (int i = 0; i < seg; ++i)
        data.push_back(static_cast<float>(std::sin(2.0 * M_PI * i / 20.0)));
    for (float value : {0.0f, 0.01f, 0.1f, 0.5f, 0.025118864f})
        for (int i = 0; i < seg; ++i)
            data.push_back(i % 2 ? value : -value);
    for (int i = 0; i < 4; ++i)
        data.push_back(1.0f);

    const auto m = AudioCaptureBridge::measure(view(data, 1));
    ASSERT_TRUE(m);
    const float expected[6] = {1.0f, 0.0f, 0.0f, 20.0f / 28.0f, 1.0f, 8.0f / 28.0f};
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(m->bands[static_cast<std::size_t>(k)], expected[k], 1e-4) << "slice " << k;
    float sum = 0;
    for (float b : expected)
        sum += b;
    EXPECT_NEAR(m->level, sum / 6.0f, 1e-4);
    EXPECT_FLOAT_EQ(m->peak, 1.0f); // the leftover samples count for the peak
}

TEST(AudioCaptureBridgeProcess, ForwardsMeasuresAndRespectsAccepting)
{
    AudioCaptureBridge bridge;
    auto request = std::make_shared<FakeSpeechRequest>(SpeechRequestOptions{});
    std::vector<float> local;
    bridge.configure(request, true,
                     [&](const AudioBufferView& mono) { local.assign(mono.data, mono.data + mono.frameCount); });

    // A 5-frame buffer is forwarded but not measured.
    const std::vector<float> five = constant(5, 0.25f);
    EXPECT_FALSE(bridge.process(view(five, 1), 2.0f));
    EXPECT_EQ(request->frames.load(), 5);
    EXPECT_EQ(local, constant(5, 0.5f));

    const std::vector<float> digitalSilence = constant(1024, 0.0f);
    const auto m = bridge.process(view(digitalSilence, 1), 1.0f);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->level, 0.0f);
    EXPECT_EQ(m->peak, 0.0f);
    EXPECT_EQ(request->buffers.load(), 2);

    // Not accepting: the request is kept, but nothing is forwarded or measured.
    bridge.configure(request, false, {});
    local.clear();
    const std::vector<float> loud = constant(1024, 0.9f);
    EXPECT_FALSE(bridge.process(view(loud, 1), 1.0f));
    EXPECT_EQ(request->buffers.load(), 2);
    EXPECT_TRUE(local.empty());
}

// configure() on the main thread races process() on the audio thread: once configure returns,
// the old targets never see another buffer.
TEST(AudioCaptureBridgeThreads, NoBufferReachesTheOldTargetAfterConfigure)
{
    AudioCaptureBridge bridge;
    std::atomic<bool> stop{false};
    std::atomic<int> current{0};
    std::atomic<int> late{0};
    std::atomic<long> processed{0};

    std::thread audio([&] {
        const std::vector<float> stereo(2048, 0.3f);
        while (!stop.load()) {
            bridge.process(view(stereo, 2), 1.0f);
            processed.fetch_add(1);
        }
    });

    auto sinkFor = [&](int generation, std::shared_ptr<std::atomic<int>> count) {
        return [&current, &late, generation, count](const AudioBufferView&) {
            // Late on entry, or still running after a newer configure returned.
            if (current.load() > generation)
                late.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
            while (std::chrono::steady_clock::now() < until) {}
            if (current.load() > generation)
                late.fetch_add(1);
            count->fetch_add(1);
        };
    };
    std::vector<std::shared_ptr<FakeSpeechRequest>> requests;
    for (int generation = 1; generation <= 600; ++generation) {
        auto count = std::make_shared<std::atomic<int>>(0);
        auto request = std::make_shared<FakeSpeechRequest>(SpeechRequestOptions{});
        requests.push_back(request);
        // Mark the generation only after configure returned: an earlier one is then late.
        const bool accepting = generation % 3 != 0;
        bridge.configure(request, accepting, sinkFor(generation, count));
        current.store(generation);
        // Let the audio thread reach the new target, so that configure always races a forward.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (accepting && count->load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (requests.size() > 1) {
            const auto& previous = *requests[requests.size() - 2];
            const int before = previous.buffers.load();
            std::this_thread::yield();
            EXPECT_EQ(previous.buffers.load(), before);
        }
    }
    bridge.configure(nullptr, false, {});
    current.store(1 << 30);
    while (processed.load() < 1000)
        std::this_thread::yield();
    stop.store(true);
    audio.join();

    EXPECT_EQ(late.load(), 0);
    int reached = 0;
    for (const auto& r : requests)
        reached += r->buffers.load() > 0 ? 1 : 0;
    EXPECT_EQ(reached, 400); // every accepting target got audio
}

} // namespace
} // namespace kelto::test
