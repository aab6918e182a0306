// What the recorder does around its transcript composer: which deliveries reach it, the
// restarts after the user's edits, and the signals that carry each publication out.
#include "RecorderFixture.h"
#include "support/Messages.h"

namespace kelto::test {
namespace {

TEST_F(RecorderTest, EachPublicationSignalsTextWithCursorThenPlainText)
{
    startAndWaitUntilRecording();
    recorder->syncManualEdit(QStringLiteral("Hello again"), 5);
    scheduler.advance(AudioRecorderManager::kEditRestartDelaySeconds);
    ASSERT_EQ(taskCount(), 2);
    QObject::connect(recorder.get(), &DictationRecorder::liveTranscriptUpdated, [this](const QString& text) {
        // The signal with the cursor came first, and the observable text is up to date.
        ASSERT_FALSE(publications.empty());
        EXPECT_EQ(publications.back().text, text);
        EXPECT_EQ(recorder->liveTranscription(), text);
    });
    task()->partial(QStringLiteral("world"));
    scheduler.runPending();
    ASSERT_EQ(publications.size(), 1u); // the edit itself publishes nothing
    EXPECT_EQ(publications[0].text, QStringLiteral("Hello world again"));
    EXPECT_EQ(publications[0].cursor, 11);
    EXPECT_EQ(plainTranscripts, QStringList{QStringLiteral("Hello world again")});
}

TEST_F(RecorderTest, ResultsInFlightBeforeACursorMoveChangeNothing)
{
    startAndWaitUntilRecording();
    FakeSpeechTask* first = task();
    first->partial(QStringLiteral("hello world"));
    scheduler.runPending();
    const QUuid before = recorder->activeSessionID();
    recorder->setCursor(QStringLiteral("hello world"), 5, 0);
    EXPECT_NE(recorder->activeSessionID(), before);
    EXPECT_TRUE(first->cancelled);
    publications.clear();

    first->partial(QStringLiteral("hello world again"));
    first->final(QStringLiteral("hello world again"));
    scheduler.runPending();
    EXPECT_TRUE(publications.empty());
    EXPECT_EQ(recorder->composer().insertionPrefix(), QStringLiteral("hello"));
    EXPECT_EQ(recorder->composer().insertionSuffix(), QStringLiteral(" world"));
    EXPECT_TRUE(recorder->composer().currentActiveUtterance().isEmpty());

    // The next request's words land at the caret.
    scheduler.advance(AudioRecorderManager::kEditRestartDelaySeconds);
    ASSERT_EQ(taskCount(), 2);
    task()->partial(QStringLiteral("big"));
    scheduler.runPending();
    ASSERT_EQ(publications.size(), 1u);
    EXPECT_EQ(publications[0].text, QStringLiteral("hello big world"));
    EXPECT_EQ(publications[0].cursor, 9);
}

TEST_F(RecorderTest, ResetRenewsTheSessionAndPublishesEmptyText)
{
    startAndWaitUntilRecording();
    task()->partial(QStringLiteral("a b"));
    scheduler.runPending();
    const QUuid before = recorder->activeSessionID();
    publications.clear();
    plainTranscripts.clear();
    recorder->resetTextBuffer();
    EXPECT_NE(recorder->activeSessionID(), before);
    ASSERT_EQ(publications.size(), 1u);
    EXPECT_EQ(publications[0].text, QString());
    EXPECT_EQ(publications[0].cursor, 0);
    EXPECT_EQ(plainTranscripts, QStringList{QString()});

    task()->partial(QStringLiteral("a b c"));
    scheduler.runPending();
    EXPECT_EQ(publications.size(), 1u);
    EXPECT_TRUE(recorder->liveTranscription().isEmpty());
}

TEST_F(RecorderTest, CursorMovesWithin200msRestartRecognitionOnce)
{
    startAndWaitUntilRecording();
    task()->partial(QStringLiteral("one two three")); // text: the start-up watchdog is done
    scheduler.runPending();
    FakeSpeechTask* first = task();
    const auto request = speech.requests.back();
    const QString text = QStringLiteral("one two three");
    for (int i = 0; i < 5; ++i) {
        recorder->setCursor(text, i, 0);
        EXPECT_TRUE(first->cancelled);
        EXPECT_TRUE(request->ended.load());
        scheduler.advance(0.04);
    }
    EXPECT_EQ(taskCount(), 1);
    scheduler.advance(0.159);
    EXPECT_EQ(taskCount(), 1);
    scheduler.advance(0.002);
    EXPECT_EQ(taskCount(), 2);
    scheduler.advance(5);
    EXPECT_EQ(taskCount(), 2);
    EXPECT_TRUE(recorder->isRecording());
}

TEST_F(RecorderTest, EditsRestartOnlyWhileRecording)
{
    // Not recording: an edit only changes the text.
    make();
    recorder->syncManualEdit(QStringLiteral("typed"), std::nullopt);
    scheduler.advance(1);
    EXPECT_TRUE(speech.requests.empty());
    EXPECT_EQ(taskCount(), 0);
    EXPECT_EQ(recorder->liveTranscription(), QStringLiteral("typed"));

    // The recording ends during the delay: the restart gives up. A device change leaves the
    // pending restart in place, so only the restart's own check stops it.
    startAndWaitUntilRecording();
    recorder->syncManualEdit(QStringLiteral("typed more"), 5);
    devices->setSelectedDeviceID(QStringLiteral("builtin-mic"));
    scheduler.runPending();
    ASSERT_FALSE(recorder->isRecording());
    scheduler.advance(1);
    EXPECT_EQ(taskCount(), 1);

    // A stop during the delay drops the restart and still delivers the edited text.
    startAndWaitUntilRecording();
    ASSERT_EQ(taskCount(), 2);
    recorder->syncManualEdit(QStringLiteral("typed again"), std::nullopt);
    recorder->stopRecording();
    scheduler.advance(1);
    EXPECT_EQ(taskCount(), 2);
    EXPECT_EQ(finals, QStringList{QStringLiteral("typed again")});
}

TEST_F(RecorderTest, AnEditReplacesThePendingRestartAfterAFinalResult)
{
    startAndWaitUntilRecording();
    task()->final(QStringLiteral("first sentence."));
    scheduler.runPending();
    scheduler.advance(0.05);
    recorder->setCursor(QStringLiteral("first sentence."), 5, 0);
    scheduler.advance(0.12); // past the restart after the result, 70 ms before the edit's
    EXPECT_EQ(taskCount(), 1);
    scheduler.advance(0.1);
    EXPECT_EQ(taskCount(), 2);
    scheduler.advance(1.0);
    EXPECT_EQ(taskCount(), 2);
}

TEST_F(RecorderTest, TheWatchdogsRetryReplacesAPendingEditRestart)
{
    startAndWaitUntilRecording();
    runFor(7.875, 0.2f);                  // speech, but no text
    recorder->setCursor(QString(), 0, 0); // its restart would come 75 ms after the 8 s tick
    runFor(0.125, 0.2f);
    EXPECT_EQ(recorder->statusText(), msg::recording::restartingRecognition);
    scheduler.advance(0.1); // past the edit's restart, 20 ms before the retry
    EXPECT_EQ(taskCount(), 1);
    scheduler.advance(0.05);
    EXPECT_EQ(taskCount(), 2);
    scheduler.advance(1.0);
    EXPECT_EQ(taskCount(), 2);
}

TEST_F(RecorderTest, APendingRestartDiesWithTheRecorder)
{
    startAndWaitUntilRecording();
    recorder->setCursor(QStringLiteral("abc"), 1, 0);
    recorder.reset();
    scheduler.advance(1);
    EXPECT_EQ(taskCount(), 1);
}

// MARK: offline updates

class OfflineTranscriptTest : public RecorderTest {
protected:
    OfflineTranscriptTest()
    {
        models.selected = QStringLiteral("base");
        models.installed = {QStringLiteral("base")};
    }

    void startOffline()
    {
        make();
        recorder->startRecording();
        scheduler.runPending();
        modelEngine.answer();
        ASSERT_TRUE(scheduler.runUntil([this] { return recorder->isRecording(); }));
    }
};

TEST_F(OfflineTranscriptTest, UpdatesCountWhileRecordingOrFlushingOnly)
{
    startOffline();
    auto* session = offline.last();
    // An empty final update withdraws nothing new and is no text.
    session->update(QString(), true);
    EXPECT_FALSE(recorder->hasProducedRecognitionText());
    EXPECT_EQ(publications.size(), 1u);

    recorder->stopRecording();
    ASSERT_TRUE(recorder->isFlushingFinalResult());
    session->update(QStringLiteral(" hello"), false);
    EXPECT_EQ(recorder->composer().currentActiveUtterance(), QStringLiteral(" hello")); // as delivered
    EXPECT_TRUE(recorder->hasProducedRecognitionText());
    EXPECT_EQ(publications.size(), 2u);
    session->answerFinish();
    ASSERT_EQ(finals.size(), 1);

    // The same session, after the final text: neither recording nor flushing.
    const QString shown = recorder->liveTranscription();
    session->update(QStringLiteral("late words"), true);
    EXPECT_EQ(publications.size(), 2u);
    EXPECT_EQ(recorder->liveTranscription(), shown);
    EXPECT_TRUE(recorder->composer().insertionPrefix().isEmpty());
}

TEST_F(OfflineTranscriptTest, UpdatesOfAnOlderSessionAreDropped)
{
    startOffline();
    auto* first = offline.last();
    first->update(QStringLiteral("kept"), true);
    recorder->syncManualEdit(QStringLiteral("kept"), std::nullopt);
    scheduler.advance(AudioRecorderManager::kEditRestartDelaySeconds);
    ASSERT_EQ(offline.sessions.size(), 2u);
    const auto count = publications.size();
    first->update(QStringLiteral("late"), true);
    EXPECT_EQ(publications.size(), count);
    EXPECT_EQ(recorder->composer().insertionPrefix(), QStringLiteral("kept"));
    offline.last()->update(QStringLiteral("new"), false);
    EXPECT_EQ(recorder->liveTranscription(), QStringLiteral("kept new"));
}

} // namespace
} // namespace kelto::test
