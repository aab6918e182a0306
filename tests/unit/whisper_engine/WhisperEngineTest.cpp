/*
 * Tests the whisper.cpp engine in two parts. The first calls static rules with tables of inputs
 * and needs no model: threads, sample ranges, padding, choice of device, encoder context and
 * machine fit. The second runs a WhisperEngine on real files: a call is worked off on the engine's
 * worker, its answer is posted to the virtual clock, and the test receives it when it runs that
 * clock. The counters in stats() then show which steps ran and which were skipped; each test has a
 * fresh engine, so they start at zero.
 */
#include "whisper/WhisperEngine.h"
#include "Skip.h"
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "Wait.h"
#include "WavFile.h"
#include "support/Messages.h"
#include "whisper/WhisperStreamingSession.h"

#include <QFile>

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

namespace kelto::test {
namespace {

// The rules that need no model.
TEST(WhisperRules, DecodeThreadsNeverOutnumberTheFreeProcessors)
{
    struct Case {
        int processors;
        std::optional<double> busyElsewhere;
        int threads;
    };
    // A known load replaces the fixed reserve of two. With 8 processors and 3.0 of them busy, 5
    // are free and one is kept back, which gives 4 threads. The result stays within 1 and 6 even
    // when the load exceeds the number of processors, as in the row with 20.0.
    const Case cases[] = {
        // Load not known yet: processors minus two, within 1 ... 6.
        {1, std::nullopt, 1},
        {2, std::nullopt, 1},
        {3, std::nullopt, 1},
        {4, std::nullopt, 2},
        {8, std::nullopt, 6},
        {16, std::nullopt, 6},
        // Idle: a 2-processor machine takes both; larger ones keep one back.
        {1, 0.0, 1},
        {2, 0.0, 2},
        {2, 0.2, 2},
        {3, 0.0, 2},
        {4, 0.1, 3},
        {8, 0.0, 6},
        {16, 0.0, 6},
        // Other work takes its processors first, a quarter of one being noise.
        {2, 0.3, 1},
        {2, 1.0, 1},
        {2, 2.0, 1},
        {4, 1.0, 2},
        {4, 0.8, 2},
        {4, 4.0, 1},
        {8, 1.0, 6},
        {8, 3.0, 4},
        {8, 7.9, 1},
        {8, 20.0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WhisperRuntime::decodeThreadCount(c.processors, c.busyElsewhere), c.threads)
            << c.processors << " processors, busy elsewhere " << c.busyElsewhere.value_or(-1);
}

TEST(WhisperRules, SegmentsAboveSevenTenthsNoSpeechAreDropped)
{
    // The limit itself is still kept: 0.7 passes and 0.71 does not.
    const std::pair<float, bool> cases[] = {{0.0f, true}, {0.7f, true}, {0.71f, false}, {1.0f, false}};
    for (const auto& [probability, kept] : cases)
        EXPECT_EQ(WhisperRuntime::keepsSegment(probability), kept) << probability;
}

TEST(WhisperRules, DetectorTimesBecomeClampedSampleRanges)
{
    struct Case {
        double start, end;
        std::size_t count;
        std::optional<SampleRange> range;
    };
    // The detector's times are hundredths of a second, which is 160 samples each at 16 kHz: 29.0
    // becomes 4640, 1066.0 becomes 170560, and 0.339 gives 54.24, cut to 54. A start that is not a
    // number counts as 0. A range that is empty, reversed or begins after the last sample gives no
    // range at all.
    const Case cases[] = {
        {29.0, 1066.0, 176000, SampleRange{4640, 170560}},
        {0.339, 10.0, 16000, SampleRange{54, 1600}},    // truncated towards zero
        {-5.0, 50.0, 16000, SampleRange{0, 8000}},      // starts before the samples
        {10.0, 200.0, 16000, SampleRange{1600, 16000}}, // ends after them
        {120.0, 300.0, 16000, std::nullopt},            // entirely after them
        {50.0, 50.0, 16000, std::nullopt},
        {60.0, 50.0, 16000, std::nullopt},
        {std::nan(""), 50.0, 16000, SampleRange{0, 8000}},
    };
    for (const Case& c : cases) {
        const auto range = WhisperRuntime::rangeFromDetectorTimes(c.start, c.end, c.count);
        EXPECT_EQ(range.has_value(), c.range.has_value()) << c.start << " " << c.end;
        // Both have to hold a value before they are read; a mismatch has already been reported by
        // the check above.
        if (range && c.range) {
            EXPECT_EQ(*range, *c.range) << c.start << " " << c.end;
        }
    }
}

TEST(WhisperRules, ShortSpeechIsPaddedWithSilenceToOneSecond)
{
    std::vector<float> samples(40000, 0.25f);
    // The range holds 9000 - 1000 = 8000 samples, half of the required second. Index 7999 is
    // therefore the last sample of speech, and 8000 to 15999 are the added zeros.
    const auto shortInput = WhisperRuntime::decodeInput(samples, {1000, 9000});
    ASSERT_EQ(shortInput.size(), 16000u);
    EXPECT_EQ(shortInput[7999], 0.25f);
    EXPECT_EQ(shortInput[8000], 0.0f);
    EXPECT_EQ(shortInput[15999], 0.0f);

    // At 28000 samples the range is already longer than a second, so nothing is added.
    EXPECT_EQ(WhisperRuntime::decodeInput(samples, {2000, 30000}).size(), 28000u);
    // A range reaching past the samples is cut to them.
    EXPECT_EQ(WhisperRuntime::decodeInput(samples, {10000, 90000}).size(), 30000u);
}

TEST(WhisperRules, LanguageIsAutoOrACodeWhisperKnows)
{
    // whisper.cpp also knows languages by their English names.
    for (const char* known : {"auto", "en", "de", "fr", "zh", "english"})
        EXPECT_TRUE(WhisperRuntime::isKnownLanguage(QString::fromLatin1(known))) << known;
    // The match is exact: an empty name does not stand for "auto", a capital letter is not
    // ignored, and a region suffix is not stripped.
    for (const char* unknown : {"", "xx", "en-US", "Auto"})
        EXPECT_FALSE(WhisperRuntime::isKnownLanguage(QString::fromLatin1(unknown))) << unknown;
}

TEST(WhisperRules, GraphicsDeviceIsOneThatOpensWithRoomForTheModelDiscreteFirst)
{
    constexpr std::size_t MB = 1024 * 1024;
    // Builds a candidate from the values the cases vary; the free memory is given in MB and also
    // entered doubled as the following field.
    const auto gpu = [](bool integrated, std::size_t freeMB, bool opens = true) {
        return GpuCandidate{
            QStringLiteral("Vulkan"), QStringLiteral("adapter"), integrated, freeMB * MB, freeMB * MB * 2, opens};
    };
    struct Case {
        const char* what;
        std::vector<GpuCandidate> candidates;
        std::int64_t modelBytes;
        std::optional<int> chosen;
    };
    // In units of 1024 * 1024 bytes the larger model takes about 547 and the smaller about 57. The
    // larger one would fit into 1024 by its file size alone, so its refusal there shows that
    // working space is added to the size before the comparison.
    const std::int64_t turbo = 574'041'195, base = 59'721'011;
    const Case cases[] = {
        {"none", {}, base, std::nullopt},
        {"one that fits", {gpu(true, 2048)}, turbo, 0},
        {"too little free memory for the model and its working space", {gpu(false, 1024)}, turbo, std::nullopt},
        {"the same device has room for a small model", {gpu(false, 1024)}, base, 0},
        {"a device that does not open", {gpu(false, 8192, false), gpu(true, 2048)}, base, 1},
        {"discrete before integrated", {gpu(true, 16384), gpu(false, 4096)}, turbo, 1},
        {"then the most free memory", {gpu(true, 2048), gpu(true, 4096), gpu(true, 3000)}, base, 1},
        {"a tie keeps the registry's order", {gpu(false, 4096), gpu(false, 4096)}, base, 0},
        {"a driver that reports no memory is tried", {GpuCandidate{}}, turbo, 0},
    };
    // The answer is an index into the candidates, so their order must not change between choosing
    // a device and opening it. No value means that none of them is suitable.
    for (const Case& c : cases)
        EXPECT_EQ(WhisperRuntime::chooseGpu(c.candidates, c.modelBytes), c.chosen) << c.what;
}

TEST(WhisperRules, ProvisionalEncoderContextCoversTheAudioWithAMarginAndNeverExceedsThirtySeconds)
{
    // 20 ms frames of 320 samples, 64 frames of margin, whole blocks of 64.
    const std::pair<std::size_t, int> cases[] = {{0, 64},
                                                 {16000, 128},
                                                 {3 * 16000, 256},
                                                 {10 * 16000, 576},
                                                 {25 * 16000, 1344},
                                                 {28 * 16000, 1472},
                                                 {29 * 16000, 1500},
                                                 {30 * 16000, 1500},
                                                 {40 * 16000, 1500}};
    // Ten seconds are 160000 samples, or 500 frames; with the margin that is 564, rounded up to
    // 576. At 29 seconds the same steps give 1450, 1514 and 1536, which the cap brings down to
    // 1500.
    for (const auto& [samples, context] : cases) {
        const int fitted = WhisperRuntime::fittedAudioContext(samples);
        EXPECT_EQ(fitted, context) << samples;
        // The context has to span the audio, or its end would not reach the encoder. Beyond 30
        // seconds just the first 480000 samples are asked for, which 1500 frames cover exactly.
        EXPECT_GE(fitted * 320, static_cast<int>(std::min<std::size_t>(samples, 30 * 16000))) << samples;
    }
}

TEST(WhisperRules, MachineFitScalesTheBenchmarkTableAndJudgesByTheTick)
{
    // Both limits belong to the better class: 1.5 seconds still keeps up and 4.5 still merely
    // lags.
    const std::pair<double, LiveFit> judged[] = {{0.2, LiveFit::KeepsUp},      {1.5, LiveFit::KeepsUp},
                                                 {1.51, LiveFit::PreviewLags}, {4.5, LiveFit::PreviewLags},
                                                 {4.51, LiveFit::TooSlow},     {60.0, LiveFit::TooSlow}};
    for (const auto& [seconds, fit] : judged)
        EXPECT_EQ(WhisperMachineFit::classify(seconds), fit) << seconds;
    EXPECT_EQ(WhisperMachineFit::label(LiveFit::KeepsUp), QStringLiteral("keeps up live"));
    EXPECT_EQ(WhisperMachineFit::label(LiveFit::PreviewLags), QStringLiteral("preview lags"));
    EXPECT_EQ(WhisperMachineFit::label(LiveFit::TooSlow), QStringLiteral("too slow for live preview"));

    // Every catalogue model has a row; a machine twice as slow as the row's doubles its times.
    double previous = 0;
    for (const char* id : {"ggml-base.en-q5_1", "ggml-small.en-q5_1", "ggml-medium.en-q5_0", "ggml-large-v3-turbo-q5_0",
                           "ggml-large-v3-turbo-q8_0", "ggml-large-v3-turbo"}) {
        const auto row = WhisperMachineFit::reference(QString::fromLatin1(id));
        ASSERT_TRUE(row) << id;
        ASSERT_GT(row->speedSeconds, 0.0) << id;
        EXPECT_GE(row->finalSeconds, row->previewSeconds) << id << ": a commit decodes the full context";
        // Just the English models are compared with each other, in the order of the list. The
        // turbo models skip this check and leave the previous value alone.
        if (std::string_view(id).find(".en") != std::string_view::npos) {
            EXPECT_GT(row->previewSeconds, previous) << id << ": larger English models take longer";
            previous = row->previewSeconds;
        }
        // The last value is this machine's measured time for the benchmark. Giving it the row's
        // own time makes the scale 1, so the row's figures must come back unchanged; twice the
        // time must double both of them.
        const auto same = WhisperMachineFit::estimate(QString::fromLatin1(id), {false, QString(), row->speedSeconds});
        const auto slower =
            WhisperMachineFit::estimate(QString::fromLatin1(id), {false, QString(), 2 * row->speedSeconds});
        ASSERT_TRUE(same && slower);
        EXPECT_DOUBLE_EQ(same->previewSeconds, row->previewSeconds);
        EXPECT_DOUBLE_EQ(slower->previewSeconds, 2 * row->previewSeconds);
        EXPECT_DOUBLE_EQ(slower->finalSeconds, 2 * row->finalSeconds);
        // The verdict rests on the scaled preview time, not on the time of a final decode.
        EXPECT_EQ(slower->fit, WhisperMachineFit::classify(slower->previewSeconds));
    }
    // A model without a row in the table gets no estimate rather than a guessed one.
    EXPECT_FALSE(WhisperMachineFit::estimate(QStringLiteral("apple"), {false, QString(), 0.1}));

    const std::vector<ModelFit> fits = {{QStringLiteral("a"), {}, 1.0, 1.0, LiveFit::KeepsUp},
                                        {QStringLiteral("b"), {}, 2.0, 2.0, LiveFit::PreviewLags},
                                        {QStringLiteral("c"), {}, 1.4, 2.0, LiveFit::KeepsUp}};
    // The choice goes by the verdict and keeps the order of the input: "c" stays although its
    // final time equals that of "b".
    EXPECT_EQ(WhisperMachineFit::keepingUp(fits), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
}

// A whole decode with real models on a loaded machine (and on the software Vulkan driver, which
// compiles its shaders first) may take longer than an event: twice the shared deadline.
constexpr int kDecodeDeadlineMs = 2 * kEventDeadlineMs;

// Loads the test data, or ends the test when it was skipped (or failed) for want of it.
#define REQUIRE_DATA()                                                                                                 \
    do {                                                                                                               \
        loadData();                                                                                                    \
        if (IsSkipped() || HasFatalFailure())                                                                          \
            return;                                                                                                    \
    } while (false)

// The real engine: whisper.cpp, the Silero detector and the loadable test models.
class WhisperEngineTest : public ::testing::Test {
protected:
    // Only looks up the paths; a missing file leaves its path empty. Loading and skipping are left
    // to loadData(), so the test that needs no speech data also runs where there is none.
    void SetUp() override
    {
        jfkPath = testDataFile(QStringLiteral("fixtures/jfk.wav"));
        tinyEn = testDataFile(QStringLiteral("models/for-tests-ggml-tiny.en.bin"));
        tiny = testDataFile(QStringLiteral("models/for-tests-ggml-tiny.bin"));
    }

    // Loads the speech; skips without the test data. Through REQUIRE_DATA, which ends the test then.
    void loadData()
    {
        if (jfkPath.isEmpty() || tinyEn.isEmpty() || tiny.isEmpty())
            KELTO_SKIP_WITHOUT(Need::testData)
                << "not run: jfk.wav or the test models are missing (run scripts/setup.sh)";
        if (WhisperRuntime::findResource(WhisperRuntime::defaultResourceDirectories(),
                                         QStringLiteral("ggml-silero-v5.1.2"), QStringLiteral("bin"))
                .isEmpty())
            KELTO_SKIP_WITHOUT(Need::testData)
                << "not run: the voice-activity model is not installed (run scripts/setup.sh)";
        auto wav = readMonoWav16(jfkPath);
        ASSERT_TRUE(wav);
        // Shared and constant, so that many requests can hand the same samples to the worker
        // without copying them.
        jfk = std::make_shared<const std::vector<float>>(std::move(*wav));
    }

    // Turns an answer that arrives through a callback into a return value: the callback stores it
    // in out, and the clock runs until something is there. The clock has to be run because the
    // engine posts its answers to it. T appears in no argument, so each caller names it.
    template <typename T, typename Call>
    T await(Call call)
    {
        std::optional<T> out;
        call([&](T result) { out.emplace(std::move(result)); });
        const bool arrived = clock.runUntil([&] { return out.has_value(); }, kDecodeDeadlineMs);
        if (!arrived)
            ADD_FAILURE() << "the engine did not answer";
        return std::move(*out);
    }

    WhisperResult<std::optional<SampleRange>> speechRange(WhisperEngine& e, WhisperRecognizer::Samples samples)
    {
        return await<WhisperResult<std::optional<SampleRange>>>(
            [&](auto done) { e.speechRange(std::move(samples), std::move(done)); });
    }
    // The defaults describe a plain final transcription: a flag of its own that nobody raises, no
    // range, so the engine looks for the speech itself, and a committing decode.
    WhisperResult<QString> transcribe(WhisperEngine& e, WhisperRecognizer::Samples samples, const QString& model,
                                      const QString& language, std::shared_ptr<WhisperCancellation> cancellation = {},
                                      std::optional<SampleRange> range = {},
                                      DecodePurpose purpose = DecodePurpose::Committing)
    {
        if (!cancellation)
            cancellation = std::make_shared<WhisperCancellation>();
        return await<WhisperResult<QString>>([&](auto done) {
            e.transcribe(std::move(samples), model, language, cancellation, range, purpose, std::move(done));
        });
    }
    // An empty result means success; otherwise it holds the error message.
    std::optional<QString> prepare(WhisperEngine& e, const QString& model)
    {
        return await<std::optional<QString>>([&](auto done) { e.prepare(model, std::move(done)); });
    }

    static WhisperRecognizer::Samples silence(double seconds)
    {
        return std::make_shared<const std::vector<float>>(static_cast<std::size_t>(seconds * 16000), 0.0f);
    }

    // Must stay declared before the engine, which is built with a reference to it. Members are
    // destroyed in reverse order, so the engine goes first and can still post the answers to its
    // last queued work.
    VirtualScheduler clock;
    QString jfkPath, tinyEn, tiny;
    WhisperRecognizer::Samples jfk;
    WhisperEngine engine{clock};
};

TEST_F(WhisperEngineTest, AnswersStillOnTheirWayWhenTheEngineGoesAreDropped)
{
    auto doomed = std::make_unique<WhisperEngine>(clock);
    bool answered = false;
    // The first round shows that an answer does arrive in the normal case; without it, the silence
    // after the reset could have another cause.
    doomed->unload([&] { answered = true; });
    ASSERT_TRUE(clock.runUntil([&] { return answered; })) << "answers arrive while the engine lives";

    bool late = false;
    doomed->unload([&] { late = true; });
    doomed.reset(); // finishes the queued work first, so the answer is posted by now
    // At least one posted item has to run here. It shows that the answer was really waiting and
    // was dropped on delivery, not that it was never posted.
    EXPECT_GE(clock.runPending(), 1);
    EXPECT_FALSE(late);
}

TEST_F(WhisperEngineTest, SpeechRangeOfJfkSpansTheSpokenWords)
{
    REQUIRE_DATA();
    const auto range = speechRange(engine, jfk);
    ASSERT_TRUE(range.ok()) << range.error().message().toStdString();
    ASSERT_TRUE(range.value());
    // In samples, the start has to lie from 3200 to 4800 and the end from 169600 to 171200. The
    // bounds leave a tenth of a second for small differences in the detector's result.
    EXPECT_GE(range.value()->start, 0.2 * 16000);
    EXPECT_LE(range.value()->start, 0.3 * 16000);
    EXPECT_GE(range.value()->end, 10.6 * 16000);
    EXPECT_LE(range.value()->end, 10.7 * 16000);
    // Detection uses its own small model, so no transcription model may have been loaded for it.
    EXPECT_EQ(engine.stats().modelLoads, 0);
}

TEST_F(WhisperEngineTest, SilenceHasNoSpeechAndLoadsNoModel)
{
    REQUIRE_DATA();
    const auto none = speechRange(engine, std::make_shared<const std::vector<float>>());
    ASSERT_TRUE(none.ok());
    // No speech is a success without a range, not an error, so callers have to check for both.
    EXPECT_FALSE(none.value());
    EXPECT_EQ(engine.stats().detectorLoads, 0); // not loaded for no samples

    const auto range = speechRange(engine, silence(3.0));
    ASSERT_TRUE(range.ok());
    EXPECT_FALSE(range.value());

    // Without a given range, transcribe() runs the detector first. It finds nothing, so the answer
    // is an empty text before the model would be loaded or a decode begun.
    const auto text = transcribe(engine, silence(3.0), tinyEn, QStringLiteral("en"));
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), QString());
    EXPECT_EQ(engine.stats().modelLoads, 0);
    EXPECT_EQ(engine.stats().decodes, 0);
    // One detector for the session's passes, one inside the decode worker (a transcribe that was
    // given no range): each loaded once.
    EXPECT_EQ(engine.stats().detectorLoads, 2);
    // Both ways into detection are used once more. The count has to stay at 2, because each
    // detector is kept after its first use.
    speechRange(engine, silence(1.0));
    transcribe(engine, silence(1.0), tinyEn, QStringLiteral("en"));
    EXPECT_EQ(engine.stats().detectorLoads, 2);
}

TEST_F(WhisperEngineTest, MissingOrBrokenDetectorFailsAndTheNextCallTriesAgain)
{
    REQUIRE_DATA();
    const QString dir = makeTempDir(QStringLiteral("resources"));
    // This engine searches just the empty temporary directory, so a detector installed on the
    // machine cannot be found by it.
    WhisperEngine isolated(clock, QStringList{dir});
    auto result = speechRange(isolated, jfk);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), msg::whisper::detectorMissing);

    const QString file = dir + QStringLiteral("/ggml-silero-v5.1.2.bin");
    {
        QFile broken(file);
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("not a model");
    }
    // A file that exists but cannot be loaded gives a message different from that of a missing
    // one.
    result = speechRange(isolated, jfk);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), msg::whisper::detectorLoad);

    // QFile::copy does not overwrite, so the broken file has to go first.
    QFile::remove(file);
    ASSERT_TRUE(QFile::copy(WhisperRuntime::findResource(WhisperRuntime::defaultResourceDirectories(),
                                                         QStringLiteral("ggml-silero-v5.1.2"), QStringLiteral("bin")),
                            file));
    // The same engine is asked again: neither of its earlier failures may be remembered.
    result = speechRange(isolated, jfk);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result.value());
}

TEST_F(WhisperEngineTest, PrepareLoadsOnceAndHoldsOnlyOneModel)
{
    REQUIRE_DATA();
    // Some of the calls go through the base interface, which has to reach the same model and the
    // same counters.
    ModelEngine& models = engine;
    EXPECT_FALSE(await<std::optional<QString>>([&](auto done) { models.prepare(tinyEn, std::move(done)); }));
    EXPECT_FALSE(prepare(engine, tinyEn));
    EXPECT_EQ(engine.stats().modelLoads, 1);
    EXPECT_EQ(engine.stats().modelFrees, 0);

    // Another path replaces the model: the old one is freed, so loads go to 2 and frees to 1.
    EXPECT_FALSE(prepare(engine, tiny));
    EXPECT_EQ(engine.stats().modelLoads, 2);
    EXPECT_EQ(engine.stats().modelFrees, 1);

    // A file that does not load leaves no model; the next prepare tries again.
    const QString missing = makeTempDir(QStringLiteral("models")) + QStringLiteral("/ggml-base.en-q5_1.bin");
    EXPECT_EQ(prepare(engine, missing), msg::whisper::modelLoad);
    EXPECT_EQ(engine.stats().modelFrees, 2);
    EXPECT_FALSE(prepare(engine, tiny));
    // The count goes from 2 to 3, so the failed attempt was not counted as a load. The old model
    // had nevertheless been freed, which is why the same path has to be loaded again.
    EXPECT_EQ(engine.stats().modelLoads, 3);

    models.unload();
    // Had the model survived the unload, this call would find it and load nothing. Instead frees
    // go from 2 to 3 and loads from 3 to 4.
    EXPECT_FALSE(prepare(engine, tiny));
    EXPECT_EQ(engine.stats().modelFrees, 3);
    EXPECT_EQ(engine.stats().modelLoads, 4);
}

TEST_F(WhisperEngineTest, TranscribeRunsThePipelineAndReusesTheModel)
{
    REQUIRE_DATA();
    // The test model's weights are untrained: its text means nothing, the pipeline does.
    auto text = transcribe(engine, jfk, tinyEn, QStringLiteral("en"));
    ASSERT_TRUE(text.ok()) << text.error().message().toStdString();
    // The text comes back without white space at either end.
    EXPECT_EQ(text.value(), text.value().trimmed());
    EXPECT_EQ(engine.stats().speechPasses, 1);
    EXPECT_EQ(engine.stats().decodes, 1);

    // A given range skips the detector; half a second of speech is decoded padded to a second.
    text = transcribe(engine, jfk, tinyEn, QStringLiteral("auto"), {}, SampleRange{16000, 24000});
    ASSERT_TRUE(text.ok()) << text.error().message().toStdString();
    // The counter stays at 1 from the first call, which shows that the detector did not run again,
    // while the second decode used the model already loaded.
    EXPECT_EQ(engine.stats().speechPasses, 1);
    EXPECT_EQ(engine.stats().decodes, 2);
    EXPECT_EQ(engine.stats().modelLoads, 1);
}

TEST_F(WhisperEngineTest, GivenRangeOutsideTheSamplesDecodesNothing)
{
    REQUIRE_DATA();
    // The range begins after the end of the recording, so cutting it to the samples leaves
    // nothing. That is answered with an empty text, not with an error.
    const auto text = transcribe(engine, jfk, tinyEn, QStringLiteral("en"), {}, SampleRange{200000, 300000});
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text.value(), QString());
    EXPECT_EQ(engine.stats().decodes, 0);
}

TEST_F(WhisperEngineTest, UnknownLanguageFailsBeforeDecoding)
{
    REQUIRE_DATA();
    const auto text = transcribe(engine, jfk, tinyEn, QStringLiteral("xx"), {}, SampleRange{0, 32000});
    ASSERT_FALSE(text.ok());
    // A wrong language is a real failure and must not be taken for a cancellation, which callers
    // can tell apart by this flag.
    EXPECT_FALSE(text.error().isCancellation());
    EXPECT_EQ(text.error().message(), msg::whisper::unsupportedLanguage);
    EXPECT_EQ(engine.stats().decodes, 0);
}

TEST_F(WhisperEngineTest, CancellationBeforeStartingTouchesNothing)
{
    REQUIRE_DATA();
    auto cancellation = std::make_shared<WhisperCancellation>();
    cancellation->cancel();
    const auto text = transcribe(engine, jfk, tinyEn, QStringLiteral("en"), cancellation);
    ASSERT_FALSE(text.ok());
    EXPECT_TRUE(text.error().isCancellation());
    // No range was given, so the detector would have been the first step. A count of 0 shows that
    // the flag is looked at even before that.
    EXPECT_EQ(engine.stats().speechPasses, 0);
    EXPECT_EQ(engine.stats().modelLoads, 0);
}

TEST_F(WhisperEngineTest, CancellationDuringADecodeEndsWithTheCancellationErrorAndKeepsTheModel)
{
    REQUIRE_DATA();
    auto cancellation = std::make_shared<WhisperCancellation>();
    std::optional<WhisperResult<QString>> result;
    // Called directly, because the helper would wait for the answer and leave no moment to cancel.
    // The given range spares the detector, so the worker goes on to the decode.
    engine.transcribe(jfk, tinyEn, QStringLiteral("en"), cancellation, SampleRange{0, 176000},
                      DecodePurpose::Committing, [&](WhisperResult<QString> r) { result.emplace(std::move(r)); });
    // Wait until the worker is inside the decode, then cancel from this thread.
    ASSERT_TRUE(waitUntil([&] { return engine.stats().decodes > 0; }));
    ASSERT_EQ(engine.stats().decodes, 1);
    cancellation->cancel();
    ASSERT_TRUE(clock.runUntil([&] { return result.has_value(); }));
    ASSERT_FALSE(result->ok());
    EXPECT_TRUE(result->error().isCancellation()) << result->error().message().toStdString();

    // The model has to survive the aborted decode: this prepare finds it in place, and the count
    // of loads stays at 1.
    EXPECT_FALSE(prepare(engine, tinyEn));
    EXPECT_EQ(engine.stats().modelLoads, 1);
}

// A preview is stopped through a flag of its own: whisper.cpp aborts it, the session's flag stays
// clear, and the decode after it reads the same text as one that never followed an abort.
TEST_F(WhisperEngineTest, ADecodeAbortedThroughItsOwnFlagLeavesTheNextDecodeUnchanged)
{
    REQUIRE_DATA();
    const SampleRange speech{0, 176000};
    // The text to compare with has to be read first, while the engine has not yet aborted
    // anything.
    const auto reference = transcribe(engine, jfk, tinyEn, QStringLiteral("en"), {}, speech);
    ASSERT_TRUE(reference.ok()) << reference.error().message().toStdString();

    auto session = std::make_shared<WhisperCancellation>();
    // The preview's flag is built on the session's. Raising the preview's flag must not raise the
    // session's, or the final decode that follows would be cancelled too.
    auto preview = std::make_shared<WhisperCancellation>(session);
    std::optional<WhisperResult<QString>> aborted;
    // The reference decode has already been counted, so the wait below looks for a change and not
    // for a number above zero.
    const int before = engine.stats().decodes;
    engine.transcribe(jfk, tinyEn, QStringLiteral("en"), preview, speech, DecodePurpose::Provisional,
                      [&](WhisperResult<QString> r) { aborted.emplace(std::move(r)); });
    // The decode has begun on the engine's worker: its answer is still to come.
    ASSERT_TRUE(test::waitUntil([&] { return engine.stats().decodes != before; }, test::runNothing));
    // Cancelling before the decode had begun would end the request early and leave the abort
    // inside whisper.cpp untested.
    preview->cancel();
    ASSERT_TRUE(clock.runUntil([&] { return aborted.has_value(); }, 60000));
    ASSERT_FALSE(aborted->ok());
    EXPECT_TRUE(aborted->error().isCancellation()) << aborted->error().message().toStdString();
    EXPECT_FALSE(session->isCancelled());

    // Runs with the session's own flag, so a cancellation that had leaked into it would make this
    // call fail. The model is also still the one loaded for the reference.
    const auto after = transcribe(engine, jfk, tinyEn, QStringLiteral("en"), session, speech);
    ASSERT_TRUE(after.ok()) << after.error().message().toStdString();
    EXPECT_EQ(after.value(), reference.value());
    EXPECT_EQ(engine.stats().modelLoads, 1);
}

TEST_F(WhisperEngineTest, StreamingSessionFlushesADictationThroughTheRealEngine)
{
    REQUIRE_DATA();
    std::vector<std::pair<QString, bool>> updates;
    WhisperStreamingSession session(
        clock, engine, tinyEn, QStringLiteral("en"),
        [&](const QString& text, bool commit) { updates.emplace_back(text, commit); },
        [](const QString& message) { ADD_FAILURE() << message.toStdString(); }, false);
    // Feeds the recording in blocks, as a microphone would, the last one cut to what is left:
    // 176000 samples make 171 full blocks and one of 896. The clock is not run in between, so the
    // whole recording is waiting when finish() is called.
    for (std::size_t at = 0; at < jfk->size(); at += 1024) {
        const int n = static_cast<int>(std::min<std::size_t>(1024, jfk->size() - at));
        session.audio().append(AudioBufferView{jfk->data() + at, n, 1, 16000.0, true});
    }
    std::optional<OfflineRecognitionSession::FinishResult> result;
    session.finish([&](const OfflineRecognitionSession::FinishResult& r) { result = r; });
    ASSERT_TRUE(clock.runUntil([&] { return result.has_value(); }, kDecodeDeadlineMs));
    EXPECT_TRUE(result->ok());
    // One update, marked as a commit, for the whole dictation; no preview comes before it.
    // Afterwards the session holds no samples, and the engine has run one detection and one
    // decode.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0].second);
    EXPECT_EQ(session.audio().sampleCount(), 0u);
    EXPECT_EQ(engine.stats().speechPasses, 1);
    EXPECT_EQ(engine.stats().decodes, 1);
}

// The graphics road and the processor road read jfk.wav alike. The test command runs this test
// again on Mesa's software Vulkan driver (KELTO_EXPECT_WHISPER_DEVICE=gpu) and with no Vulkan
// driver at all (=cpu); a plain run accepts whatever this machine has. The test model has no
// trained weights: whatever it reads, both roads must read the same.
TEST_F(WhisperEngineTest, GraphicsAndProcessorRoadsTranscribeJfkAlike)
{
    REQUIRE_DATA();
    const SampleRange speech{0, 4 * 16000};
    // Gives both runtimes the same samples, range, language and token limit, so they differ just
    // in their device policy. A runtime is called directly here, without the engine's worker, and
    // returns its result at once.
    const auto read = [&](WhisperRuntime& road) {
        road.setTokenLimit(6);
        WhisperCancellation cancellation;
        return road.transcribe(*jfk, tinyEn, QStringLiteral("en"), cancellation, speech);
    };
    WhisperRuntime processorOnly(WhisperRuntime::defaultResourceDirectories(), WhisperRuntime::DevicePolicy::CpuOnly);
    const auto onProcessor = read(processorOnly);
    ASSERT_TRUE(onProcessor.ok()) << onProcessor.error().message().toStdString();
    EXPECT_FALSE(processorOnly.device().gpu);

    WhisperRuntime preferredRoad(WhisperRuntime::defaultResourceDirectories());
    const auto preferred = read(preferredRoad);
    ASSERT_TRUE(preferred.ok()) << preferred.error().message().toStdString();
    // A copy, taken while the model is loaded: after the unload below, the runtime describes the
    // processor again.
    const ComputeDevice device = preferredRoad.device();
    std::cerr << "Whisper ran on " << device.name.toStdString() << " (" << device.description.toStdString() << ")\n";

    const QByteArray expected = qgetenv("KELTO_EXPECT_WHISPER_DEVICE");
    if (expected == "gpu") {
        EXPECT_TRUE(device.gpu) << "a Vulkan device was expected";
    } else if (expected == "cpu") {
        EXPECT_FALSE(device.gpu) << "no Vulkan device was expected";
    }
    EXPECT_EQ(preferred.value(), onProcessor.value());

    // Unloading returns to the processor.
    preferredRoad.unload();
    EXPECT_FALSE(preferredRoad.device().gpu);
}

// A provisional decode fits the encoder context to its audio; a committing decode keeps the full
// 30 s context, and what it reads is not changed by the previews before it.
TEST_F(WhisperEngineTest, OnlyProvisionalDecodesFitTheEncoderContext)
{
    REQUIRE_DATA();
    const SampleRange speech{0, 10 * 16000};
    const auto committed = transcribe(engine, jfk, tinyEn, QStringLiteral("en"), {}, speech);
    ASSERT_TRUE(committed.ok());
    // Zero is whisper.cpp's value for the full context, so it marks a decode that was not
    // shortened.
    EXPECT_EQ(engine.stats().lastAudioContext, 0);
    const auto provisional =
        transcribe(engine, jfk, tinyEn, QStringLiteral("en"), {}, speech, DecodePurpose::Provisional);
    ASSERT_TRUE(provisional.ok()) << provisional.error().message().toStdString();
    // Ten seconds of audio fit into 576 frames, against 1500 for the full context.
    EXPECT_EQ(engine.stats().lastAudioContext, WhisperRuntime::fittedAudioContext(10 * 16000));
    const auto again = transcribe(engine, jfk, tinyEn, QStringLiteral("en"), {}, speech);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(engine.stats().lastAudioContext, 0);
    // The shortened context must not stay behind in the model's state: the same audio has to give
    // the same text after a preview as before it.
    EXPECT_EQ(again.value(), committed.value());
    EXPECT_TRUE(engine.previewsDifferFromCommits());
}

} // namespace
} // namespace kelto::test
