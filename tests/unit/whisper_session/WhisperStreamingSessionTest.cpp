#include "ScriptedRecognizer.h"
#include "VirtualScheduler.h"
#include "whisper/WhisperSessionFactory.h"
#include "whisper/WhisperStreamingSession.h"

#include <gtest/gtest.h>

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
    void SetUp() override { clock.install(); }

    std::unique_ptr<WhisperStreamingSession> makeSession(bool automaticallyPoll = true)
    {
        return std::make_unique<WhisperStreamingSession>(
            engine, QStringLiteral("/models/ggml-base.en-q5_1.bin"), QStringLiteral("en"),
            [this](const QString& text, bool commit) { updates.push_back({text, commit}); },
            [this](const QString& message) { failures.push_back(message); }, automaticallyPoll);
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
    void tick() { clock.advance(WhisperStreamingSession::kTickSeconds); }

    std::optional<OfflineRecognitionSession::FinishResult> finish()
    {
        std::optional<OfflineRecognitionSession::FinishResult> result;
        session->finish([&](const OfflineRecognitionSession::FinishResult& r) { result = r; });
        clock.runPending();
        return result;
    }

    static QString words(std::size_t start, std::size_t end) { return QStringLiteral("words %1-%2").arg(start).arg(end); }

    VirtualScheduler clock;
    ScriptedRecognizer engine;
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
    EXPECT_EQ(updates, (std::vector<Update>{{words(0, 24000), false}, {words(0, 41600), false}, {words(0, 41600), true}}));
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
        engine = ScriptedRecognizer();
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
        const std::vector<P> expected = differ ? std::vector<P>{P::Provisional, P::Committing, P::Provisional, P::Committing}
                                               : std::vector<P>{P::Provisional, P::Provisional};
        EXPECT_EQ(engine.purposes, expected);
        EXPECT_EQ(updates, (std::vector<Update>{{words(0, 24000), false},
                                                {words(0, 24000), true},
                                                {words(0, 24000), false},
                                                {words(0, 24000), true}}));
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

TEST_F(StreamingSessionTest, FinishWaitsForTheTickerDecodeThenCommitsItsText)
{
    session = makeSession();
    speech(1.5);
    engine.hold = true;
    tick();
    std::optional<OfflineRecognitionSession::FinishResult> result;
    session->finish([&](const OfflineRecognitionSession::FinishResult& r) { result = r; });
    clock.runPending();
    EXPECT_EQ(engine.speechPasses, 1);
    EXPECT_FALSE(result);

    engine.hold = false;
    engine.release();
    clock.runPending();
    engine.release();
    clock.runPending();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    // The final pass finds the same speech end: the provisional text is committed as it was.
    EXPECT_EQ(engine.decodes, 1);
    EXPECT_EQ(updates, (std::vector<Update>{{words(0, 24000), false}, {words(0, 24000), true}}));
    // The ticker stopped with finish.
    clock.advance(5.0);
    EXPECT_EQ(engine.speechPasses, 2);
}

TEST_F(StreamingSessionTest, EngineFailureDuringATickIsReportedEachTickAndEndsFinish)
{
    const QString message = QStringLiteral("Offline transcription failed. Try again or choose another model.");
    engine.decodeFailure = message;
    session = makeSession();
    speech(1.5);
    tick();
    speech(1.5);
    tick();
    EXPECT_EQ(failures, (std::vector<QString>{message, message}));
    EXPECT_TRUE(updates.empty());

    const auto result = finish();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->cancelled);
    EXPECT_EQ(result->errorMessage, message);
}

TEST_F(StreamingSessionTest, AudioBufferFailuresSurfaceOnTheNextTickAndInFinish)
{
    struct Case {
        const char* name;
        std::function<void()> input;
        QString message;
    };
    const std::vector<Case> cases = {
        {"unusable format",
         [this] {
             float s[4] = {};
             session->audio().append(AudioBufferView{s, 4, 1, 0.0, true});
         },
         QStringLiteral("Could not prepare microphone audio for Whisper.")},
        {"buffer without data",
         [this] { session->audio().append(AudioBufferView{nullptr, 1024, 1, 48000.0, true}); },
         QStringLiteral("Could not convert microphone audio for Whisper.")},
        {"more than 90 s", [this] { speech(90.1); },
         QStringLiteral("This model cannot keep up on this computer. Choose a smaller model in Settings > Speech Models.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        updates.clear();
        session = makeSession();
        c.input();
        speech(1.0); // refused once the buffer failed
        tick();
        EXPECT_EQ(failures, (std::vector<QString>{c.message}));
        const auto result = finish();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->errorMessage, c.message);
        EXPECT_TRUE(updates.empty());
    }
    EXPECT_EQ(engine.speechPasses, 0);
}

TEST_F(StreamingSessionTest, LongBacklogIsFlushedInWindowsOfTwentyFiveSeconds)
{
    session = makeSession(false);
    speech(60.0);
    const auto result = finish();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(updates, (std::vector<Update>{{words(0, 400000), true}, {words(0, 400000), true}, {words(0, 160000), true}}));
    EXPECT_EQ(session->audio().sampleCount(), 0u);
}

TEST_F(StreamingSessionTest, InputAt48And44kHzWithAFormatChangeIsDecodedAs16kHz)
{
    session = makeSession();
    feed(session->audio(), 1.5, 0.5f, 48000, 2);
    tick();
    ASSERT_EQ(engine.decodes, 1);
    // The resampling filter holds back a few milliseconds until more audio comes.
    EXPECT_NEAR(static_cast<double>(engine.lastDecodeLength), 1.5 * kSecond, 0.05 * kSecond);

    feed(session->audio(), 1.5, 0.5f, 44100, 1);
    const auto result = finish();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok());
    EXPECT_EQ(engine.decodes, 2);
    EXPECT_NEAR(static_cast<double>(engine.lastDecodeLength), 3.0 * kSecond, 0.05 * kSecond);
}

TEST_F(StreamingSessionTest, DestroyingTheSessionWhileTheEngineWorksIsHarmless)
{
    session = makeSession();
    speech(1.5);
    engine.hold = true;
    tick();
    session.reset();
    engine.hold = false;
    engine.release();
    clock.advance(5.0);
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(engine.speechPasses, 1);
}

TEST_F(StreamingSessionTest, FactoryStartsATickingSessionWithTheModelAndLanguage)
{
    WhisperSessionFactory factory(engine);
    auto created = factory.create(QStringLiteral("/m/ggml-small.en-q5_1.bin"), QStringLiteral("de"),
                                  [this](const QString& text, bool commit) { updates.push_back({text, commit}); },
                                  [](const QString&) {});
    feed(created->audio(), 1.5, 0.5f);
    tick();
    EXPECT_EQ(engine.lastModel, QStringLiteral("/m/ggml-small.en-q5_1.bin"));
    EXPECT_EQ(engine.lastLanguage, QStringLiteral("de"));
    EXPECT_EQ(updates.size(), 1u);
}

// When decoding falls behind, the failure names the models that keep up on this machine.
TEST_F(StreamingSessionTest, FallingBehindNamesTheModelsThatKeepUpHere)
{
    const struct {
        QStringList keepUp;
        QString message;
    } cases[] = {
        {{}, QStringLiteral("This model cannot keep up on this computer. Choose a smaller model in Settings > Speech Models.")},
        {{QStringLiteral("Base · smallest download")},
         QStringLiteral("This model cannot keep up on this computer. Choose a model that keeps up here in Settings > Speech "
                        "Models: Base · smallest download.")},
        {{QStringLiteral("Base · smallest download"), QStringLiteral("Small · balanced"), QStringLiteral("Medium · larger model")},
         QStringLiteral("This model cannot keep up on this computer. Choose a model that keeps up here in Settings > Speech "
                        "Models: Base · smallest download, Small · balanced or Medium · larger model.")},
    };
    for (const auto& c : cases) {
        failures.clear();
        WhisperSessionFactory factory(engine, [&] { return c.keepUp; });
        auto created = factory.create(QStringLiteral("/m/ggml-large-v3-turbo.bin"), QStringLiteral("en"),
                                      [](const QString&, bool) {}, [this](const QString& m) { failures.push_back(m); });
        engine.hold = true; // the decodes never come back: the backlog grows past 90 s
        feed(created->audio(), 91, 0.5f);
        tick();
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures.front(), c.message);
        created->cancel();
        engine.hold = false;
        engine.release();
        clock.runPending();
    }
}

} // namespace
} // namespace kelto::test
