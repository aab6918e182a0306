#include "RecorderFixture.h"
#include "support/Messages.h"

namespace kelto::test {
namespace {

const QString kNoAudio = msg::audio::microphoneSilent;

TEST_F(RecorderTest, EngineStartNotFinishedAfterFourSecondsFails)
{
    startWithTheEngineHeld();

    scheduler.advance(3.5);
    EXPECT_TRUE(failures.isEmpty());
    scheduler.advance(0.5);
    EXPECT_EQ(failures, QStringList{msg::audio::microphoneDidNotStart});
    EXPECT_FALSE(recorder->isPreparingToRecord());

    // The late start is ignored, and the queued stop takes the engine down again. The stop runs
    // after the start has handed its result back: once the engine is down, the recorder has it.
    backend.openStartGate();
    EXPECT_TRUE(engineStops());
    scheduler.runPending();
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(RecorderTest, AStartWaitingForAnUnansweringSoundServerNamesTheServer)
{
    // The server stopped answering after access was granted: the engine start hangs.
    startWithTheEngineHeld();
    permissions.accessProblem = MicrophoneAccessProblem::serverUnreachable;
    scheduler.advance(4.0);
    EXPECT_EQ(failures, QStringList{msg::audio::soundServerUnreachable});
    backend.openStartGate();
    EXPECT_TRUE(engineStops());
    scheduler.runPending();
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(RecorderTest, NoBuffersReconnectsOnceThenFails)
{
    startAndWaitUntilRecording();
    scheduler.advance(3.5);
    EXPECT_TRUE(recorder->isRecording());
    backend.closeStartGate(); // hold the reconnection where the test can see it
    scheduler.advance(0.5);
    EXPECT_EQ(recorder->statusText(), msg::recording::reconnectingMicrophone);
    EXPECT_TRUE(recorder->isPreparingToRecord());
    backend.openStartGate();

    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    EXPECT_EQ(backend.enginesCreated(), 2);
    EXPECT_FALSE(backend.runningWithVoiceProcessing()); // the retry never uses voice processing
    EXPECT_EQ(recorder->statusText(), msg::recording::listening);
    EXPECT_EQ(taskCount(), 2);

    scheduler.advance(3.5);
    EXPECT_TRUE(failures.isEmpty());
    scheduler.advance(0.5);
    EXPECT_EQ(failures, QStringList{kNoAudio});
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(RecorderTest, DigitalSilenceReconnectsWithoutVoiceProcessingThenFails)
{
    startAndWaitUntilRecording();
    EXPECT_TRUE(backend.runningWithVoiceProcessing());
    runFor(7.5, 0.0f);
    EXPECT_TRUE(recorder->isRecording());
    backend.closeStartGate();
    runFor(0.5, 0.0f);
    EXPECT_EQ(recorder->statusText(), msg::recording::reconnectingMicrophone);
    backend.openStartGate();

    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    EXPECT_FALSE(backend.runningWithVoiceProcessing());
    runFor(7.5, 0.0f);
    EXPECT_TRUE(failures.isEmpty());
    runFor(0.5, 0.0f);
    EXPECT_EQ(failures, QStringList{kNoAudio});
}

TEST_F(RecorderTest, SpeechWithoutTextRetriesRecognitionOnceThenFails)
{
    startAndWaitUntilRecording();
    runFor(2.0, 0.2f);   // audible
    runFor(5.5, 0.001f); // quiet, but signal
    EXPECT_EQ(taskCount(), 1);
    runFor(0.5, 0.001f); // 8 s after the start
    EXPECT_EQ(recorder->statusText(), msg::recording::restartingRecognition);
    EXPECT_TRUE(recorder->hasRetriedInitialRecognition());
    scheduler.advance(0.12);
    EXPECT_EQ(taskCount(), 2);
    EXPECT_EQ(recorder->statusText(), msg::recording::listening);

    runFor(7.75, 0.2f);
    EXPECT_TRUE(failures.isEmpty());
    runFor(0.25, 0.2f);
    EXPECT_EQ(failures, QStringList{msg::recording::recognitionNotResponding});
}

// On a busy machine the recogniser's first model load takes longer than its 8 s: the user's words
// wait in its request meanwhile, and a restart would drop them.
TEST_F(RecorderTest, ARecogniserLoadingItsModelGetsItsEightSecondsOnceLoaded)
{
    speech.loadingModel = true;
    startAndWaitUntilRecording();
    runFor(3.0, 0.2f);   // audible
    runFor(9.0, 0.001f); // 12 s after the start, still loading
    speech.loadingModel = false;
    runFor(7.5, 0.001f);
    EXPECT_EQ(taskCount(), 1);
    EXPECT_EQ(recorder->statusText(), QStringLiteral("Listening..."));
    runFor(0.5, 0.001f); // 8 s after the load, still no text
    EXPECT_EQ(recorder->statusText(), QStringLiteral("Restarting speech recognition..."));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(RecorderTest, QuietUserKeepsTheWatchdogWaiting)
{
    startAndWaitUntilRecording();
    runFor(20.0, 0.001f);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(failures.isEmpty());
    EXPECT_EQ(taskCount(), 1);
    EXPECT_EQ(recorder->statusText(), msg::recording::listening);
}

TEST_F(RecorderTest, FirstTextEndsTheWatchdogForTheSystemRecogniser)
{
    startAndWaitUntilRecording();
    task()->partial(QStringLiteral("hi"));
    scheduler.runPending();
    scheduler.advance(30.0); // no buffers at all, but the watchdog is gone
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(backend.enginesCreated(), 1);
}

TEST_F(RecorderTest, OfflineWatchdogGuardsTheWholeRecording)
{
    models.selected = QStringLiteral("base");
    models.installed = {QStringLiteral("base")};
    make();
    recorder->startRecording();
    scheduler.runPending();
    modelEngine.answer();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    offline.last()->update(QStringLiteral("words"), true);
    runFor(20.0, 0.2f);
    EXPECT_TRUE(recorder->isRecording());
    backend.closeStartGate();
    scheduler.advance(4.0); // the microphone stops delivering mid-recording
    EXPECT_EQ(recorder->statusText(), msg::recording::reconnectingMicrophone);
    EXPECT_TRUE(offline.last()->cancelled);
    backend.openStartGate();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    EXPECT_EQ(offline.sessions.size(), 2u);
    EXPECT_EQ(recorder->composer().insertionPrefix(), QStringLiteral("words"));
}

TEST_F(RecorderTest, HealthMovesOnlyWhileRecording)
{
    startWithTheEngineHeld();
    backend.openStartGate();
    ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    EXPECT_FALSE(recorder->inputHealth().lastBufferAt.has_value());
    scheduler.advance(1.0);
    deliver(1, 0.1f);
    ASSERT_TRUE(recorder->inputHealth().lastBufferAt.has_value());
    EXPECT_DOUBLE_EQ(*recorder->inputHealth().lastBufferAt, scheduler.uptime());
    recorder->stopRecording();
    const double before = *recorder->inputHealth().lastBufferAt;
    scheduler.advance(1.0);
    deliver(1, 0.1f);
    EXPECT_DOUBLE_EQ(*recorder->inputHealth().lastBufferAt, before);
}

} // namespace
} // namespace kelto::test

namespace kelto::test {
namespace {

TEST_F(RecorderTest, AFailedReconnectionReportsTheEngineError)
{
    startAndWaitUntilRecording();
    FakeEngineScript broken;
    broken.startError = PlatformError{QStringLiteral("pulse"), 9, QStringLiteral("No such entity")};
    backend.setScript(broken);
    scheduler.advance(4.0); // no buffers: the one reconnection, which fails
    ASSERT_TRUE(scheduler.runUntil([this] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, QStringList{msg::audio::couldNotStart(QStringLiteral("No such entity"))});
    EXPECT_FALSE(recorder->isPreparingToRecord());
    EXPECT_FALSE(recorder->isRecording());
}

TEST_F(RecorderTest, ASoundServerLostWhileRecordingIsNamedWhenTheReconnectionFails)
{
    startAndWaitUntilRecording();
    // The server goes: the stream delivers nothing more and no new engine starts.
    permissions.accessProblem = MicrophoneAccessProblem::serverUnreachable;
    FakeEngineScript broken;
    broken.startError = PlatformError{QStringLiteral("PulseAudio"), 6, QStringLiteral("Connection refused")};
    backend.setScript(broken);
    scheduler.advance(4.0); // no buffers: the one reconnection, which fails
    ASSERT_TRUE(scheduler.runUntil([this] { return !failures.isEmpty(); }));
    EXPECT_TRUE(recorder->hasRetriedMicrophone());
    EXPECT_EQ(failures, QStringList{msg::audio::soundServerUnreachable});
    EXPECT_FALSE(recorder->isRecording());
}

} // namespace
} // namespace kelto::test
