// The voice processor against the webrtc-audio-processing the build found (0.3 or 1.x): the
// layouts it takes and refuses, and that its stages really run on the audio.
#include "platform/pulse/WebRtcVoiceProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace kelto;
using namespace kelto::pulse;

namespace {

// One input format and whether initialize() must take it. The same test body serves both outcomes
// and branches on accepted.
struct Layout {
    int sampleRate;
    int channels;
    bool accepted;
};

class VoiceProcessorLayouts : public testing::TestWithParam<Layout> {};

TEST_P(VoiceProcessorLayouts, AcceptsWhatTheLibraryTakesAndNamesTheRest)
{
    const Layout layout = GetParam();
    WebRtcVoiceProcessor processor;
    const auto error = processor.initialize(layout.sampleRate, layout.channels);
    if (layout.accepted) {
        ASSERT_FALSE(error.has_value()) << error->localizedDescription.toStdString();
        // A chunk is a hundredth of a second per channel: 160 frames at 16000 Hz, 441 at 44100 Hz.
        EXPECT_EQ(processor.chunkFrames(), layout.sampleRate / 100); // 10 ms chunks
    } else {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain, kVoiceProcessingErrorDomain);
        EXPECT_TRUE(error->localizedDescription.startsWith(QStringLiteral("Voice processing could not start:")))
            << error->localizedDescription.toStdString();
        // 480 samples are 10 ms of mono at 48000 Hz. After a refused start processChunk must
        // return false, so the caller can tell that nothing was processed.
        std::vector<float> chunk(480, 0.25f);
        EXPECT_FALSE(processor.processChunk(chunk.data())) << "a processor that did not start passes audio on";
    }
}

// The refused layouts each break one limit: three channels, no channels, a rate of 4000 Hz and one
// of 384000 Hz.
INSTANTIATE_TEST_SUITE_P(Layouts, VoiceProcessorLayouts,
                         testing::Values(Layout{16000, 1, true}, Layout{48000, 1, true}, Layout{44100, 2, true},
                                         Layout{48000, 3, false}, Layout{48000, 0, false}, Layout{4000, 1, false},
                                         Layout{384000, 1, false}));

// The high-pass stage removes a constant offset: with the stages off (or not applied) the offset
// would come out unchanged.
TEST(VoiceProcessor, ItsStagesRunOnTheAudio)
{
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        WebRtcVoiceProcessor processor;
        ASSERT_FALSE(processor.initialize(16000, channels).has_value());
        const int frames = processor.chunkFrames();
        // Holds interleaved samples: 160 frames make 160 floats for mono and 320 for stereo.
        std::vector<float> chunk(static_cast<std::size_t>(frames * channels));
        double lastMean = 0;
        // Runs on across chunks, so the sine keeps its phase and has no jump every 10 ms.
        long sample = 0;
        for (int n = 0; n < 200; ++n) { // two seconds
            for (int f = 0; f < frames; ++f, ++sample)
                for (int c = 0; c < channels; ++c)
                    chunk[static_cast<std::size_t>(f * channels + c)] = 0.3f +
                        0.1f *
                            static_cast<float>(
                                std::sin(2 * std::numbers::pi * 440 * static_cast<double>(sample) / 16000));
            ASSERT_TRUE(processor.processChunk(chunk.data()));
            double sum = 0;
            for (const float v : chunk) {
                ASSERT_TRUE(std::isfinite(v));
                sum += v;
            }
            // Overwritten on each round, so only the last chunk counts, once the filter has had
            // two seconds to settle. A 10 ms chunk holds 4.4 periods of the sine, whose own mean
            // is then at most about 0.007, well below the 0.05 allowed.
            lastMean = sum / static_cast<double>(chunk.size());
        }
        EXPECT_LT(std::abs(lastMean), 0.05) << "the offset of 0.3 went through";
    }
}

} // namespace
