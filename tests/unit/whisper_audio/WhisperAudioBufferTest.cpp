/*
 * Checks that audio of various rates and layouts becomes 16 kHz mono samples, that bad input and
 * overlong backlogs fail with a fixed message, and that windows can be copied out and dropped from
 * the front. The first tests generate a sine, push it through feed() in blocks and measure what
 * contents() returns by its length, frequency and loudness. The later ones append plain sample
 * blocks at 16 kHz, where counts can be checked exactly. The last tests run appending and reading
 * on separate threads, and check that a cancellation flag reaches other threads.
 */
#include "whisper/WhisperAudioBuffer.h"
#include "support/Messages.h"
#include "whisper/WhisperCancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

namespace kelto::test {
namespace {

constexpr double kOut = 16000.0;

// `seconds` of a sine at `hz`, the same on every channel, laid out as asked.
std::vector<float> sine(double seconds, double rate, int channels, bool interleaved, double hz = 440.0)
{
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    std::vector<float> data(frames * static_cast<std::size_t>(channels));
    for (std::size_t f = 0; f < frames; ++f) {
        const auto v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(f) / rate));
        // Interleaved data puts the channels of a frame side by side, planar data puts whole
        // channels one after another. With 2 channels and 48000 frames, frame 3 of channel 1 is at
        // index 7 interleaved and at 48003 planar.
        for (int c = 0; c < channels; ++c)
            data[interleaved ? f * channels + c : c * frames + f] = v;
    }
    return data;
}

// Feeds `data` in buffers of `block` frames (planar data is cut per channel).
void feed(WhisperAudioBuffer& buffer, const std::vector<float>& data, double rate, int channels, bool interleaved,
          std::size_t block = 1024)
{
    const std::size_t frames = data.size() / static_cast<std::size_t>(channels);
    std::vector<float> planar;
    for (std::size_t start = 0; start < frames; start += block) {
        // The last block may be shorter: 48000 frames in blocks of 1024 end with one of 896.
        const std::size_t n = std::min(block, frames - start);
        const float* p = data.data() + start * channels;
        // In the full signal channel c starts at c * frames, but a planar buffer of n frames must
        // have it at c * n. A pointer into the signal would therefore be right for the first
        // channel only, so each block is repacked.
        if (!interleaved) {
            planar.assign(n * channels, 0.0f);
            for (int c = 0; c < channels; ++c)
                std::copy_n(data.data() + c * frames + start, n, planar.data() + c * n);
            p = planar.data();
        }
        buffer.append(AudioBufferView{p, static_cast<int>(n), channels, rate, interleaved});
    }
}

std::vector<float> contents(const WhisperAudioBuffer& buffer)
{
    // A failed snapshot is recorded as a test failure and gives an empty vector, so the error's
    // value is never read.
    auto snapshot = buffer.snapshot(true);
    EXPECT_TRUE(snapshot.ok());
    return snapshot.ok() ? snapshot.value().samples : std::vector<float>{};
}

// Upward zero crossings per second after the filter settled.
double frequencyOf(const std::vector<float>& s)
{
    int crossings = 0;
    // Skips the first 800 samples, 50 ms at 16 kHz. The input must be longer than that, since the
    // divisor is the unsigned difference. One second leaves 15200 samples, where one crossing more
    // or less shifts the result by about 1 Hz.
    const std::size_t from = 800;
    for (std::size_t i = from + 1; i < s.size(); ++i)
        if (s[i - 1] < 0.0f && s[i] >= 0.0f)
            ++crossings;
    return crossings * kOut / static_cast<double>(s.size() - from);
}

// Root mean square over the same settled part, so the input must again be longer than 800 samples.
// Summed in double to keep rounding small over many samples.
double rms(const std::vector<float>& s)
{
    double sum = 0;
    for (std::size_t i = 800; i < s.size(); ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(s.size() - 800));
}

TEST(WhisperAudioBuffer, ConvertsCommonInputFormatsTo16kHzMono)
{
    struct Case {
        double rate;
        int channels;
        bool interleaved;
    };
    for (const Case c : {Case{16000, 1, true}, Case{48000, 2, true}, Case{48000, 2, false}, Case{44100, 1, true},
                         Case{44100, 2, true}, Case{22050, 1, true}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, interleaved " << c.interleaved);
        WhisperAudioBuffer buffer;
        feed(buffer, sine(1.0, c.rate, c.channels, c.interleaved), c.rate, c.channels, c.interleaved);
        const auto out = contents(buffer);
        // The filter holds back a few milliseconds until more audio arrives.
        EXPECT_LE(out.size(), 16000u + 1);
        EXPECT_GE(out.size(), 16000u - 800);
        EXPECT_NEAR(frequencyOf(out), 440.0, 5.0);
        // A sine of amplitude 0.5 has an RMS of about 0.354. Both channels carry the same signal,
        // so averaging them keeps that level, while adding them would double it.
        EXPECT_NEAR(rms(out), 0.5 / std::sqrt(2.0), 0.01);
        EXPECT_FALSE(buffer.failure());
    }
}

// Sends the same two seconds once as 200 buffers of 480 frames and once as a single buffer. A
// converter that started over with each buffer would leave seams, and the outputs would differ.
TEST(WhisperAudioBuffer, ConverterKeepsItsStateBetweenBuffers)
{
    const auto signal = sine(2.0, 48000, 2, true, 1000.0);
    WhisperAudioBuffer small, whole;
    feed(small, signal, 48000, 2, true, 480);
    feed(whole, signal, 48000, 2, true, 96000);
    const auto a = contents(small), b = contents(whole);
    // Must hold before the loop, which indexes both results by the length of the first.
    ASSERT_EQ(a.size(), b.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    EXPECT_LT(worst, 1e-4f);
}

TEST(WhisperAudioBuffer, FormatChangeMidStreamMakesANewConverterAndLosesNothing)
{
    WhisperAudioBuffer buffer;
    feed(buffer, sine(1.0, 48000, 2, true), 48000, 2, true);
    feed(buffer, sine(1.0, 44100, 1, true), 44100, 1, true);
    feed(buffer, sine(0.5, 16000, 1, true), 16000, 1, true);
    // The three parts last 1, 1 and 0.5 seconds, so 40000 samples are expected, give or take 2.
    // Each part holds whole periods of 440 Hz, so the sine runs on smoothly where the formats
    // change.
    const auto out = contents(buffer);
    // The first converter's tail is flushed when it is replaced; only the last stays inside.
    EXPECT_NEAR(static_cast<double>(out.size()), 2.5 * kOut, 2.0);
    EXPECT_NEAR(frequencyOf(out), 440.0, 5.0);
}

TEST(WhisperAudioBuffer, UnusableInputFailsWithItsMessageAndRefusesMore)
{
    const QString prepare = msg::whisper::audioPrepare;
    const QString convert = msg::whisper::audioConvert;
    float data[64] = {};
    struct Case {
        const char* name;
        AudioBufferView view;
        QString message;
    };
    // An unusable format gives the prepare message, and a missing data pointer with a usable
    // format gives the convert one. At a rate of 1e-6 Hz, 64 frames would become about 1e12 output
    // samples, more than an int can count.
    const Case cases[] = {
        {"zero rate", {data, 64, 1, 0.0, true}, prepare},
        {"negative rate", {data, 64, 1, -48000.0, true}, prepare},
        {"NaN rate", {data, 64, 1, std::nan(""), true}, prepare},
        {"no channels", {data, 64, 0, 48000.0, true}, prepare},
        {"output too large for a frame count", {data, 64, 1, 1e-6, true}, prepare},
        {"no sample data", {nullptr, 64, 1, 48000.0, true}, convert},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WhisperAudioBuffer buffer;
        buffer.append(c.view);
        EXPECT_EQ(buffer.failure(), c.message);
        // Correct audio after the failure must not be stored either: the buffer stays failed and
        // keeps its first message.
        buffer.append(AudioBufferView{data, 64, 1, 16000.0, true});
        EXPECT_EQ(buffer.sampleCount(), 0u);
        auto snapshot = buffer.snapshot(false);
        ASSERT_FALSE(snapshot.ok());
        EXPECT_EQ(snapshot.error().message(), c.message);
    }
}

TEST(WhisperAudioBuffer, NinetySecondsAreTheLimitAndTheSamplesStay)
{
    WhisperAudioBuffer buffer;
    std::vector<float> block(16000, 0.25f);
    // Ninety blocks of one second make 1,440,000 samples, exactly the limit, which is still
    // allowed.
    for (int i = 0; i < 90; ++i)
        buffer.append(AudioBufferView{block.data(), 16000, 1, 16000.0, true});
    EXPECT_FALSE(buffer.failure());
    // One sample over the limit sets the failure, yet that sample is kept, giving 1,440,001. The
    // block appended afterwards is refused whole, so the count stays.
    buffer.append(AudioBufferView{block.data(), 1, 1, 16000.0, true});
    EXPECT_EQ(buffer.failure(), msg::whisper::cannotKeepUp);
    EXPECT_EQ(buffer.sampleCount(), 1'440'001u);
    buffer.append(AudioBufferView{block.data(), 16000, 1, 16000.0, true});
    EXPECT_EQ(buffer.sampleCount(), 1'440'001u);
}

TEST(WhisperAudioBuffer, SnapshotTakesTheFirstWindowAndConsumeDropsFromTheFront)
{
    struct Case {
        std::size_t count;
        bool final;
        std::size_t window;
        bool commit;
    };
    // A window commits from 320,000 samples (20 s) on, or at any length when final is set, and
    // holds at most 400,000 (25 s). So 319,999 is not yet committed, and 500,000 gives a window of
    // 400,000 and leaves the rest for later.
    for (const Case c : {Case{100, false, 100, false}, Case{100, true, 100, true}, Case{319'999, false, 319'999, false},
                         Case{320'000, false, 320'000, true}, Case{500'000, false, 400'000, true}}) {
        SCOPED_TRACE(c.count);
        WhisperAudioBuffer buffer;
        std::vector<float> samples(c.count);
        // Values repeat the position modulo 1000, so after 50 samples are consumed the first one
        // left must be 50.
        for (std::size_t i = 0; i < c.count; ++i)
            samples[i] = static_cast<float>(i % 1000);
        buffer.append(AudioBufferView{samples.data(), static_cast<int>(c.count), 1, 16000.0, true});
        auto snapshot = buffer.snapshot(c.final);
        ASSERT_TRUE(snapshot.ok());
        EXPECT_EQ(snapshot.value().samples.size(), c.window);
        EXPECT_EQ(snapshot.value().commit, c.commit);
        EXPECT_EQ(buffer.sampleCount(), c.count); // a snapshot is a copy

        buffer.consume(50);
        EXPECT_EQ(contents(buffer).front(), 50.0f);
        // Asks for 50 samples more than are left, which must empty the buffer and not run past its
        // end.
        buffer.consume(c.count);
        EXPECT_EQ(buffer.sampleCount(), 0u);
    }
}

// The capture thread appends while the main thread takes windows and consumes; the lock keeps
// every sample exactly once.
TEST(WhisperAudioBufferThreads, AppendRacesSnapshotAndConsume)
{
    WhisperAudioBuffer buffer;
    // 1000 buffers of 1024 samples are 1,024,000, against a limit of 1,440,000.
    constexpr int kBuffers = 1000; // below the 90 s limit even if the consumer never runs
    std::atomic<bool> done{false};
    std::thread capture([&] {
        std::vector<float> block(1024, 0.5f);
        for (int i = 0; i < kBuffers; ++i)
            buffer.append(AudioBufferView{block.data(), 1024, 1, 16000.0, true});
        done = true;
    });
    std::size_t consumed = 0;
    while (!done) {
        auto snapshot = buffer.snapshot(false);
        ASSERT_TRUE(snapshot.ok());
        // Takes only half of each window, so samples remain in the buffer while the other thread
        // appends behind them.
        const std::size_t take = snapshot.value().samples.size() / 2;
        // The buffer may have grown since the snapshot. New samples go to the end, so the front
        // still holds those just copied.
        buffer.consume(take);
        consumed += take;
    }
    capture.join();
    // Read after the join, when no append can be under way. The input is already 16 kHz mono, so
    // the total must match to the sample.
    EXPECT_EQ(consumed + buffer.sampleCount(), std::size_t{kBuffers} * 1024);
}

TEST(WhisperAudioBufferThreads, ConverterIsUsedByOneThreadAtATime)
{
    WhisperAudioBuffer buffer;
    // Stereo at 48000 Hz has to be converted, so here the snapshots compete with a converter that
    // carries state from one buffer to the next.
    std::thread capture([&] { feed(buffer, sine(3.0, 48000, 2, true), 48000, 2, true); });
    std::size_t consumed = 0;
    for (int i = 0; i < 200; ++i) {
        auto snapshot = buffer.snapshot(false);
        ASSERT_TRUE(snapshot.ok());
        buffer.consume(snapshot.value().samples.size());
        consumed += snapshot.value().samples.size();
    }
    capture.join();
    // Samples arriving after the last round are still in the buffer and are added here. The 800
    // allow for what the converter's filter holds back out of 48000.
    EXPECT_NEAR(static_cast<double>(consumed + buffer.sampleCount()), 3.0 * kOut, 800.0);
}

TEST(WhisperCancellationThreads, ReadersOnOtherThreadsSeeTheFlag)
{
    WhisperCancellation cancellation;
    EXPECT_FALSE(cancellation.isCancelled());
    std::atomic<int> stopped{0};
    std::vector<std::thread> readers;
    // Each reader spins until it sees the flag, so the joins below return only after all four have
    // seen the cancel made on this thread.
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!cancellation.isCancelled())
                std::this_thread::yield();
            ++stopped;
        });
    cancellation.cancel();
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(stopped.load(), 4);
    cancellation.cancel(); // stays set
    EXPECT_TRUE(cancellation.isCancelled());
}

} // namespace
} // namespace kelto::test
