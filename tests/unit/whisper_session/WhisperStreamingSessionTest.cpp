#include "whisper/WhisperStreamingSession.h"
#include "ScriptedRecognizer.h"
#include "VirtualScheduler.h"
#include "whisper/WhisperSessionFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kelto::test {
namespace {

struct Update {
    QString text;
    bool commit = false;
    bool operator==(const Update&) const = default;
};

void PrintTo(const Update& u, std::ostream* os) { *os << "(\"" << u.text.toStdString() << "\", " << u.commit << ")"; }

constexpr std::size_t kSecond = 16000;

class StreamingSessionTest : public ::testing::Test {
protected:
    // The early commit is off unless asked for: these tests count the ticker's passes.
    std::unique_ptr<WhisperStreamingSession> makeSession(bool automaticallyPoll = true, bool earlyCommit = false)
    {
        auto made = std::make_unique<WhisperStreamingSession>(
            clock, engine, QStringLiteral("/models/ggml-base.en-q5_1.bin"), QStringLiteral("en"),
            [this](const QString& text, bool commit) {
                updates.push_back({text, commit});
            },
            [this](const QString& message) { failures.push_back(message); }, automaticallyPoll);
        made->setEarlyCommit(earlyCommit);
        return made;
    }

    // Appends `seconds` of a constant signal (0 is silence) in 1024-frame buffers.
    void feed(OfflineAudioSink& sink, double seconds, float value, double rate = 16000, int channels = 1)
    {
        const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
        std::vector<float> block(1024 * static_cast<std::size_t>(channels), value);
        for (std::size_t done = 0; done < frames; done += 1024) {
            const int n = static_cast<int>(std::min<std::size_t>(1024, frames - done));
            sink.append(AudioBufferView{block.data(), n, channels, rate, true});
        }
    }
    void speech(double seconds) { feed(session->audio(), seconds, 0.5f); }
    void silence(double seconds) { feed(session->audio(), seconds, 0.0f); }
    // Audio as a microphone delivers it: 0.1 s at a time while the clock runs.
    void live(double seconds, float value)
    {
        for (int i = 0; i < static_cast<int>(std::lround(seconds * 10)); ++i) {
            feed(session->audio(), 0.1, value);
            clock.advance(0.1);
        }
    }
    void tick() { clock.advance(WhisperStreamingSession::kTickSeconds); }

    std::optional<OfflineRecognitionSession::FinishResult> finish()
    {
        std::optional<OfflineRecognitionSession::FinishResult> result;
        session->finish([&](const OfflineRecognitionSession::FinishResult& r) { result = r; });
        clock.runPending();
        return result;
    }

    static QString words(std::size_t start, std::size_t end)
    {
        return QStringLiteral("words %1-%2").arg(start).arg(end);
    }

    VirtualScheduler clock;
    ScriptedRecognizer engine{clock};
    std::vector<Update> updates;
    std::vector<QString> failures;
    std::unique_ptr<WhisperStreamingSession> session;
};

TEST_F(StreamingSessionTest, DictationShorterThanHalfASecondIsDecodedOnlyByFinish)
{
    session = makeSession();
    speech(0.4);
    tick();
    EXPECT_EQ(engine.speechPasses, 0);
    EXPECT_TRUE(updates.empty());

    const auto result = finish();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(updates, (std::vector<Update>{{words(0, 6400), true}}));
    EXPECT_EQ(session->audio().sampleCount(), 0u);
}

TEST_F(StreamingSessionTest, ContinuousSpeechCommitsWhenTwentySecondsPileUp)
{
    session = makeSession();
    for (int i = 0; i < 14; ++i) {
        speech(1.5);
        tick();
    }
    ASSERT_EQ(updates.size(), 14u);
    for (std::size_t i = 0; i < 13; ++i) {
        EXPECT_FALSE(updates[i].commit) << i;
        EXPECT_EQ(updates[i].text, words(0, (i + 1) * 24000)) << i;
    }
    // 13 ticks hold 19.5 s; the 14th holds 21 s, at least 320,000 samples.
    EXPECT_EQ(updates[13], (Update{words(0, 336000), true}));
    EXPECT_EQ(session->audio().sampleCount(), 0u);
    EXPECT_FALSE(session->preview());
}

TEST_F(StreamingSessionTest, PauseCommitsUnchangedPreviewWithoutDecodingAgain)
{
    session = makeSession();
    speech(1.5);
    tick();
    // A pause shorter than 0.5 s does not commit; the speech end moved, so it is decoded again.
    speech(1.1);
    silence(0.4);
    tick();
    EXPECT_EQ(engine.decodes, 2);
    // Now 1.9 s of silence follow the same speech end.
    silence(1.5);
    tick();
    EXPECT_EQ(engine.decodes, 2);
    EXPECT_EQ(updates,
              (std::vector<Update>{{words(0, 24000), false}, {words(0, 41600), false}, {words(0, 41600), true}}));
    EXPECT_EQ(session->audio().sampleCount(), 0u);

    // An unchanged speech end without a long enough pause sends nothing.
    speech(1.0);
    tick();
    silence(0.2);
    tick();
    EXPECT_EQ(engine.decodes, 3);
    EXPECT_EQ(updates.size(), 4u);
}

// Previews may come from a shortened encoder context: every decode that commits uses the full
// one, and a preview that would be committed unchanged is decoded again first.
TEST_F(StreamingSessionTest, PreviewsAreProvisionalDecodesAndCommitsAlwaysDecodeInFull)
{
    using P = DecodePurpose;
    for (const bool differ : {false, true}) {
        SCOPED_TRACE(differ ? "previews differ from commits" : "previews equal commits");
        session.reset();
        engine = ScriptedRecognizer(clock);
        engine.previewsDiffer = differ;
        updates.clear();
        session = makeSession();
        speech(1.5);
        tick(); // preview
        silence(1.5);
        tick(); // the pause commits the same speech
        speech(1.5);
        tick(); // preview
        ASSERT_TRUE(finish());
        const std::vector<P> expected = differ
            ? std::vector<P>{P::Provisional, P::Committing, P::Provisional, P::Committing}
            : std::vector<P>{P::Provisional, P::Provisional};
        EXPECT_EQ(engine.purposes, expected);
        EXPECT_EQ(
            updates,
            (std::vector<Update>{
                {words(0, 24000), false}, {words(0, 24000), true}, {words(0, 24000), false}, {words(0, 24000), true}}));
    }
}

TEST_F(StreamingSessionTest, SilentWindowKeepsItsLastPointFourSecondsUntilFinish)
{
    session = makeSession();
    silence(1.5);
    tick();
    EXPECT_EQ(engine.speechPasses, 1);
    EXPECT_EQ(engine.decodes, 0);
    EXPECT_EQ(session->audio().sampleCount(), 6400u);

    const auto result = finish();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(session->audio().sampleCount(), 0u);
    EXPECT_TRUE(updates.empty());
}

TEST_F(StreamingSessionTest, ProvisionalTextIsWithdrawnOnlyWhenOneWasShowing)
{
    session = makeSession();
    speech(1.5);
    tick();
    engine.silenceOnly = true; // with more context the detector decides it was not speech
    speech(1.5);
    tick();
    silence(1.5);
    tick();
    EXPECT_EQ(updates, (std::vector<Update>{{words(0, 24000), false}, {QString(), true}}));
    EXPECT_FALSE(session->preview());
}

// Cancelling while the voice-activity pass (0) or the decode (1) is inside the engine.
class CancelDuringDecode : public StreamingSessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(CancelDuringDecode, NothingArrivesAfterCancelAndFinishReportsCancellation)
{
    session = makeSession();
    speech(1.5);
    engine.hold = true;
    tick();
    for (int i = 0; i < GetParam(); ++i) {
        engine.release();
        clock.runPending();
    }
    EXPECT_EQ(engine.decodes, GetParam());
    session->cancel();
    engine.hold = false;
    engine.release();
    speech(3.0);
    clock.advance(10.0);

    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(engine.speechPasses, 1);
    EXPECT_EQ(clock.pendingDelayedCount(), 0);
    const auto result = finish();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cancelled);
    EXPECT_FALSE(result->errorMessage);
    EXPECT_TRUE(updates.empty());
}

INSTANTIATE_TEST_SUITE_P(Stages, CancelDuringDecode, ::testing::Values(0, 1));

// A stop while the ticker's decode is inside the engine: in the voice-activity pass (0) the
// decode ends before its preview; in the provisional decode (1) that decode is aborted at once.
// Either way the final decode follows and commits the same text.
class FinishDuringTickerDecode : public StreamingSessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(FinishDuringTickerDecode, ThePreviewIsDroppedAndTheFinalDecodeCommits)
{
    session = makeSession();
    speech(1.5);
    engine.hold = true;
    tick();
    if (GetParam() == 1) {
        engine.release();
        clock.runPending();
        ASSERT_EQ(engine.decodes, 1);
        EXPECT_FALSE(engine.stops[0]->isCancelled());
    }
    std::optional<OfflineRecognitionSession::FinishResult> result;
    session->finish([&](const OfflineRecognitionSession::FinishResult& r) { result = r; });
    clock.runPending();
    EXPECT_FALSE(result);
    // An aborted preview is not waited for: the final detector pass is already asked for.
    EXPECT_EQ(engine.speechPasses, GetParam() == 1 ? 2 : 1);
    if (GetParam() == 1) {
        // Aborted before its answer came: the engine stops it at its next check.
        EXPECT_TRUE(engine.stops[0]->isCancelled());
        EXPECT_FALSE(session->cancellation().isCancelled());
    }

    engine.hold = false;
    engine.release();
    ASSERT_TRUE(clock.runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok());
    using P = DecodePurpose;
    const std::vector<P> expected =
        GetParam() == 1 ? std::vector<P>{P::Provisional, P::Committing} : std::vector<P>{P::Committing};
    EXPECT_EQ(engine.purposes, expected);
    EXPECT_EQ(updates, (std::vector<Update>{{words(0, 24000), true}}));
    // The ticker stopped with finish.
    const int passes = engine.speechPasses;
    clock.advance(5.0);
    EXPECT_EQ(engine.speechPasses, passes);
}

INSTANTIATE_TEST_SUITE_P(Stages, FinishDuringTickerDecode, ::testing::Values(0, 1));

// A stop while a tick's committing decode runs waits for it: its text is final.
TEST_F(StreamingSessionTest, FinishWaitsForACommittingTickDecode)
{
    engine.previewsDiffer = true;
    session = makeSession();
    speech(1.0);
    silence(0.5);
    engine.hold = true;
    tick();
    engine.release();
    clock.runPending();
    ASSERT_EQ(engine.purposes, std::vector<DecodePurpose>{DecodePurpose::Committing});
    std::optional<OfflineRecognitionSession::FinishResult> result;
    session->finish([&](const OfflineRecognitionSession::FinishResult& r) { result = r; });
    clock.runPending();
    EXPECT_FALSE(engine.stops[0]->isCancelled());
    engine.hold = false;
    engine.release();
    ASSERT_TRUE(clock.runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(engine.decodes, 1);
    EXPECT_EQ(updates, (std::vector<Update>{{words(0, 16000), true}}));
}

// What is pasted is the committed text. With the early commit the same commits arrive (only
// sooner); a dictation that ends in a pause needs no decode after the stop. Both detectors: one
// whose range ends at the last speech, and one that pads it and closes it only after 0.3 s of
// quiet, as whisper.cpp's does (the closed passes of the watch and the stop then name a range
// that the ticker's passes name only later).
TEST_F(StreamingSessionTest, EarlyCommitChangesWhenNotWhatIsCommitted)
{
    struct Step {
        double seconds;
        bool speaking;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool decodedBeforeStop; // the final text needs no decode after the stop
    } cases[] = {
        {"a pause before the stop", {{2.0, true}, {0.7, false}}, true},
        {"a short pause", {{2.0, true}, {0.2, false}}, true},
        {"a stop as the voice ends", {{2.0, true}, {0.1, false}}, false},
        {"speech resumes after the early commit started",
         {{2.0, true}, {0.7, false}, {1.0, true}, {0.2, false}},
         false},
        {"speech resumes, then a pause", {{1.2, true}, {0.6, false}, {0.6, true}, {0.8, false}}, true},
        {"gaps between words",
         {{0.6, true}, {0.2, false}, {0.5, true}, {0.1, false}, {0.9, true}, {0.3, false}, {0.4, true}, {0.8, false}},
         true},
        {"a tick commits a pause, then more speech",
         {{1.0, true}, {2.0, false}, {1.3, true}, {0.9, false}, {0.4, true}, {1.1, false}},
         true},
        {"no speech at all", {{2.0, false}}, true},
        {"long speech", {{22.0, true}, {0.8, false}}, true},
    };
    for (const bool padded : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (padded ? ", padded detector" : ""));
            std::vector<Update> commits[2];
            int decodesAfterStop[2] = {};
            for (const bool early : {false, true}) {
                engine = ScriptedRecognizer(clock);
                engine.previewsDiffer = true;
                if (padded) {
                    engine.pad = 1600;
                    engine.closingSilence = 4800;
                }
                updates.clear();
                session = makeSession(true, early);
                for (const Step& step : c.steps)
                    live(step.seconds, step.speaking ? 0.5f : 0.0f);
                const int before = engine.decodes;
                ASSERT_TRUE(finish());
                decodesAfterStop[early] = engine.decodes - before;
                for (const Update& u : updates)
                    if (u.commit)
                        commits[early].push_back(u);
            }
            EXPECT_EQ(commits[true], commits[false]);
            if (c.decodedBeforeStop) {
                EXPECT_EQ(decodesAfterStop[true], 0);
            }
        }
    }
}

// The watch's passes hear the audio closed by silence, so the commit starts once the audio goes
// on past the padded range: 0.2 s after the speech, while the ticker's detector has it open.
TEST_F(StreamingSessionTest, EarlyCommitStartsOnceTheAudioHoldsTheClosedRangeAndServesTheStop)
{
    engine.previewsDiffer = true;
    engine.pad = 1600;
    engine.closingSilence = 4800;
    session = makeSession(true, true);
    engine.holdDecodes = true;
    live(1.2, 0.5f);
    live(0.1, 0.0f); // the range ends where the audio does: the voice may go on
    EXPECT_FALSE(session->hasEarlyCommit());
    live(0.1, 0.0f);
    ASSERT_TRUE(session->hasEarlyCommit());
    ASSERT_EQ(engine.decodes, 1);
    EXPECT_EQ(engine.purposes[0], DecodePurpose::Committing);
    EXPECT_EQ(engine.ranges[0], (SampleRange{0, 20800}));

    // The tick at 1.5 s leaves it running; the stop comes while it runs: the final pass finds
    // the same speech and waits for it.
    live(0.5, 0.0f);
    EXPECT_EQ(engine.decodes, 1);
    std::optional<OfflineRecognitionSession::FinishResult> result;
    session->finish([&](const OfflineRecognitionSession::FinishResult& r) { result = r; });
    clock.runPending();
    engine.holdDecodes = false;
    engine.release();
    ASSERT_TRUE(clock.runUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(engine.decodes, 1);
    EXPECT_FALSE(engine.stops[0]->isCancelled());
    EXPECT_EQ(updates, (std::vector<Update>{{words(0, 20800), true}}));
}

// While the voice goes on, the watch listens to the last 1.5 s only; the whole window is
// searched once the voice has stopped.
TEST_F(StreamingSessionTest, WatchSearchesTheWholeWindowOnlyOnceTheVoiceStops)
{
    engine.previewsDiffer = true;
    session = makeSession(true, true);
    live(4.2, 0.5f);
    const auto whole = [&] {
        return std::count_if(engine.passLengths.begin(), engine.passLengths.end(), [](std::size_t n) {
            return n > WhisperStreamingSession::kWatchTailSamples + WhisperStreamingSession::kClosingSilenceSamples;
        });
    };
    EXPECT_EQ(whole(), 1); // the tick at 3 s
    EXPECT_GT(engine.speechPasses, 20);
    live(0.6, 0.0f);
    EXPECT_EQ(whole(), 3); // the tick at 4.5 s, and the watch, which started the commit
    ASSERT_TRUE(session->hasEarlyCommit());
    const int passes = engine.speechPasses;
    live(1.0, 0.0f); // a quiet tail needs no more passes over the whole window
    EXPECT_EQ(whole(), 3);
    EXPECT_GT(engine.speechPasses, passes);
}

TEST_F(StreamingSessionTest, EarlyCommitIsCancelledWhenSpeechResumes)
{
    engine.previewsDiffer = true;
    session = makeSession(true, true);
    engine.holdDecodes = true;
    live(1.5, 0.5f);
    live(0.1, 0.0f);
    // The tick at 1.5 s started a preview; the early commit at 1.6 s aborted it (the speech had
    // ended: the commit's text replaces it).
    ASSERT_EQ(engine.purposes, (std::vector<DecodePurpose>{DecodePurpose::Provisional, DecodePurpose::Committing}));
    EXPECT_TRUE(engine.stops[0]->isCancelled());
    ASSERT_TRUE(session->hasEarlyCommit());
    engine.releaseFirst(); // the aborted preview ends
    clock.runPending();
    live(0.2, 0.5f);
    EXPECT_TRUE(engine.stops[1]->isCancelled());
    EXPECT_FALSE(session->hasEarlyCommit());
    EXPECT_FALSE(session->cancellation().isCancelled());
    // The preview it aborted is decoded again at once, not at the next tick (3 s).
    ASSERT_EQ(engine.purposes.size(), 3u);
    EXPECT_EQ(engine.purposes[2], DecodePurpose::Provisional);

    engine.holdDecodes = false;
    engine.release();
    clock.runPending();
    const auto result = finish();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    // Nothing of the cancelled decodes is shown or committed: the stop decodes all the speech.
    EXPECT_EQ(updates, (std::vector<Update>{{words(0, 27200), false}, {words(0, 28800), true}}));
}

} // namespace
} // namespace kelto::test
