// The engine's worker thread and its hop back to the main thread, without whisper.cpp's
// computation threads (which the thread sanitizer cannot see into).
#include "TestEnvironment.h"
#include "VirtualScheduler.h"
#include "support/Messages.h"
#include "whisper/WhisperEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace kelto::test {
namespace {

TEST(WhisperEngineThreads, AnswersArriveOnTheMainThreadInSubmissionOrderPerWorker)
{
    VirtualScheduler clock;
    WhisperEngine engine(clock, QStringList{makeTempDir(QStringLiteral("empty"))});
    const auto mainThread = std::this_thread::get_id();
    std::vector<QString> answers;
    const QString missing = makeTempDir(QStringLiteral("models")) + QStringLiteral("/none.bin");

    engine.prepare(missing, [&](std::optional<QString> error) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        answers.push_back(error.value_or(QStringLiteral("loaded")));
    });
    engine.speechRange(std::make_shared<const std::vector<float>>(), [&](auto result) {
        EXPECT_EQ(std::this_thread::get_id(), mainThread);
        answers.push_back(result.ok() && !result.value() ? QStringLiteral("no speech") : QStringLiteral("?"));
    });
    engine.speechRange(std::make_shared<const std::vector<float>>(1600, 0.1f), [&](auto result) {
        answers.push_back(result.ok() ? QStringLiteral("?") : result.error().message());
    });
    engine.unload([&] { answers.push_back(QStringLiteral("unloaded")); });

    ASSERT_TRUE(clock.runUntil([&] { return answers.size() == 4; }));
    // Voice-activity passes have a worker of their own: they answer in their order, beside the
    // model's work; unloading answers after everything asked before it on either worker.
    const QString loadFailure = msg::whisper::modelLoad;
    std::vector<QString> speech;
    for (const QString& answer : answers)
        if (answer != loadFailure && answer != QStringLiteral("unloaded"))
            speech.push_back(answer);
    EXPECT_EQ(speech, (std::vector<QString>{QStringLiteral("no speech"), msg::whisper::detectorMissing}));
    EXPECT_EQ(std::count(answers.begin(), answers.end(), loadFailure), 1);
    EXPECT_EQ(answers.back(), QStringLiteral("unloaded"));
    EXPECT_EQ(engine.stats().modelLoads, 0);
}

// The application owns its engine and ends it at quit: an answer that reaches the main thread
// after that finds nothing to update and calls nobody.
TEST(WhisperEngineThreads, AMeasurementAnsweredAfterTheEngineIsGoneIsDropped)
{
    VirtualScheduler clock;
    int measured = 0;
    {
        WhisperEngine engine(clock, QStringList{makeTempDir(QStringLiteral("empty"))});
        // No models: the measurement itself needs no whisper.cpp threads.
        engine.measureMachineOnce({}, [&] { ++measured; });
    } // the worker runs the measurement and posts its answer while the engine goes
    clock.runPending();
    EXPECT_EQ(measured, 0);
}

} // namespace
} // namespace kelto::test
