/*
 * Plays results and errors into fake speech tasks and checks what the recorder does with its text,
 * status line and next request. A test first starts a recording, delivers through the current
 * task, then runs the scheduler so that the recorder handles the delivery before anything is
 * checked. Because task() returns the newest request, a pointer saved earlier stands for a
 * replaced one and is used to send late reports. Restart delays run on the virtual clock, so a gap
 * of 120 ms can be tested to the millisecond. The recorder's composer holds the committed text,
 * which later partial results extend.
 */
#include "RecorderFixture.h"
#include "support/Messages.h"

namespace kelto::test {
namespace {

TEST_F(RecorderTest, AFinalResultCommitsAndRestartsAfter120ms)
{
    // The request is ended and its task cancelled at once, but the replacement comes only after
    // the gap, so until then task() still returns the finished one.
    startAndWaitUntilRecording();
    task()->final(QStringLiteral("first sentence."));
    scheduler.runPending();
    EXPECT_EQ(recorder->composer().insertionPrefix(), QStringLiteral("first sentence."));
    EXPECT_EQ(taskCount(), 1);
    EXPECT_TRUE(task()->cancelled);
    EXPECT_TRUE(speech.requests.back()->ended.load());
    deliver(2, 0.1f); // the gap drops audio
    EXPECT_EQ(speech.requests.back()->buffers.load(), 0);

    // The two steps bracket the delay: at 119 ms there is still one task, and at 120 ms the second
    // exists.
    scheduler.advance(0.119);
    EXPECT_EQ(taskCount(), 1);
    scheduler.advance(0.001);
    ASSERT_EQ(taskCount(), 2);
    EXPECT_EQ(recorder->statusText(), msg::recording::listening);
    task()->partial(QStringLiteral("second one"));
    scheduler.runPending();
    EXPECT_EQ(recorder->liveTranscription(), QStringLiteral("first sentence. second one"));
}

TEST_F(RecorderTest, StaleDeliveriesAfterRestartsAndEditsChangeNothing)
{
    startAndWaitUntilRecording();
    FakeSpeechTask* first = task();
    first->partial(QStringLiteral("hello"));
    scheduler.runPending();

    // After an edit, the old request's results and errors are ignored.
    recorder->syncManualEdit(QStringLiteral("hello there"), std::nullopt);
    // These three calls cover a partial result, an error and a final result from the replaced
    // request. If any got through, the text would change or the error count would leave zero.
    first->partial(QStringLiteral("hello old"));
    first->fail(QStringLiteral("other"), 1);
    first->final(QStringLiteral("hello old"));
    scheduler.runPending();
    EXPECT_EQ(recorder->liveTranscription(), QStringLiteral("hello there"));
    EXPECT_EQ(recorder->consecutiveErrorCount(), 0);

    // Five cursor moves within 200 ms start one request.
    for (int i = 0; i < 5; ++i) {
        // The moves fall at 0, 30, 60, 90 and 120 ms, and the clock then runs to 350 ms. A
        // separate restart for each move would leave more than two tasks.
        recorder->setCursor(QStringLiteral("hello there"), 5, 0);
        scheduler.advance(0.03);
    }
    scheduler.advance(0.2);
    ASSERT_EQ(taskCount(), 2);
    FakeSpeechTask* second = task();
    second->final(QStringLiteral("my friend"));
    scheduler.runPending();
    // Cursor position 5 splits "hello there" after "hello", so the new words go between the two
    // halves, with spaces added where they meet.
    EXPECT_EQ(recorder->liveTranscription(), QStringLiteral("hello my friend there"));
    scheduler.advance(0.12);
    ASSERT_EQ(taskCount(), 3);

    // The restarted request's predecessor is stale too.
    second->partial(QStringLiteral("late words"));
    // From a current request this error could print the not-ready line, so the empty console also
    // shows that it was dropped.
    second->fail(kSpeechRecognizerErrorDomain, kSpeechModelUnavailable);
    scheduler.runPending();
    EXPECT_EQ(recorder->liveTranscription(), QStringLiteral("hello my friend there"));
    EXPECT_TRUE(console.isEmpty());
}

TEST_F(RecorderTest, NotReadyRecogniserIsRetriedOnceBeforeAnyText)
{
    startAndWaitUntilRecording();
    task()->fail(kSpeechRecognizerErrorDomain, kSpeechModelUnavailable);
    scheduler.runPending();
    EXPECT_EQ(console, QStringList{msg::recording::recognizerNotReady(QStringLiteral("en-US"))});
    EXPECT_EQ(recorder->statusText(), msg::recording::preparing);
    scheduler.advance(0.12);
    ASSERT_EQ(taskCount(), 2);
    EXPECT_EQ(recorder->statusText(), msg::recording::listening);

    // The second time it is an ordinary counted error: no retry, no console line.
    task()->fail(kSpeechRecognizerErrorDomain, kSpeechUtteranceFailed);
    scheduler.runPending();
    EXPECT_EQ(console.size(), 1);
    EXPECT_EQ(recorder->consecutiveErrorCount(), 1);
    scheduler.advance(1.0);
    EXPECT_EQ(taskCount(), 2);
}

TEST_F(RecorderTest, OtherErrorsBeforeTextRetryOnceSilently)
{
    startAndWaitUntilRecording();
    task()->fail(kSpeechRecognizerErrorDomain, kSpeechDecodingFailed);
    scheduler.runPending();
    EXPECT_TRUE(console.isEmpty());
    EXPECT_TRUE(recorder->hasRetriedInitialRecognition());
    scheduler.advance(0.12);
    EXPECT_EQ(taskCount(), 2);
}

TEST_F(RecorderTest, ErrorThresholdPausesListening)
{
    for (int errors : {3, 4}) {
        SCOPED_TRACE(errors);
        startAndWaitUntilRecording();
        // Text has to arrive first: without it the first error would be retried instead of
        // counted. At 0.3 s apart the errors are a fast run, of which three are tolerated and the
        // fourth pauses listening.
        task()->partial(QStringLiteral("some text"));
        scheduler.runPending();
        for (int i = 0; i < errors; ++i) {
            scheduler.advance(0.3);
            task()->fail(QStringLiteral("net"), 1, QStringLiteral("The network is down"));
            scheduler.runPending();
        }
        if (errors == 3) {
            EXPECT_EQ(recorder->statusText(), msg::recording::listening);
            EXPECT_TRUE(console.isEmpty());
        } else {
            EXPECT_EQ(recorder->statusText(), msg::recording::listeningPaused);
            EXPECT_EQ(console,
                      QStringList{msg::recording::errorThresholdExceeded(QStringLiteral("The network is down"))});
        }
        EXPECT_TRUE(recorder->isRecording()); // the microphone stays on
        scheduler.advance(1.0);
        EXPECT_EQ(taskCount(), 1); // counted errors never restart the request
        recorder->cancelRecording();
        // The recorder is reused for the next pass, so the list is emptied to let taskCount()
        // start from zero again.
        speech.tasks.clear();
    }
}

TEST_F(RecorderTest, SlowErrorsNeverReachTheThreshold)
{
    startAndWaitUntilRecording();
    task()->partial(QStringLiteral("some text"));
    scheduler.runPending();
    for (int i = 0; i < 6; ++i) {
        // A gap of 1.5 s is over the one-second limit for a fast run. The count still climbs to 6,
        // so the pause depends on the pace as well as the number.
        scheduler.advance(1.5);
        task()->fail(QStringLiteral("net"), 1);
        scheduler.runPending();
    }
    EXPECT_EQ(recorder->consecutiveErrorCount(), 6);
    EXPECT_EQ(recorder->statusText(), msg::recording::listening);
}

TEST_F(RecorderTest, CountedErrorWithAFinalResultStillRestarts)
{
    startAndWaitUntilRecording();
    task()->partial(QStringLiteral("some"));
    scheduler.runPending();
    // Result and error arrive in one delivery. The final text must be committed and the restart
    // scheduled, although an error alone would leave the request as it is.
    task()->deliver(SpeechRecognitionResult{QStringLiteral("some text"), true},
                    PlatformError{QStringLiteral("net"), 1, QStringLiteral("x")});
    scheduler.runPending();
    EXPECT_EQ(recorder->composer().insertionPrefix(), QStringLiteral("some text"));
    scheduler.advance(0.12);
    EXPECT_EQ(taskCount(), 2);
}

TEST_F(RecorderTest, SwitchingLanguageKeepsTextAndContinuesAtOnce)
{
    speech.locales << QStringLiteral("de-DE");
    startAndWaitUntilRecording();
    task()->partial(QStringLiteral("hello"));
    scheduler.runPending();

    locale = QStringLiteral("de-DE");
    recorder->switchLanguageLive();
    // The clock has not moved, so a language switch skips the 120 ms gap. The partial "hello"
    // becomes committed text first, otherwise the new request would overwrite it.
    ASSERT_EQ(taskCount(), 2);
    EXPECT_EQ(task()->locale, QStringLiteral("de-DE"));
    EXPECT_EQ(recorder->composer().insertionPrefix(), QStringLiteral("hello"));
    task()->partial(QStringLiteral("hallo"));
    scheduler.runPending();
    EXPECT_EQ(recorder->liveTranscription(), QStringLiteral("hello hallo"));

    // No recogniser for the language: falls back to en-US.
    locale = QStringLiteral("xx-XX");
    recorder->switchLanguageLive();
    EXPECT_EQ(task()->locale, QStringLiteral("en-US"));
    // Not even en-US: the previous one stays.
    speech.locales.clear();
    recorder->switchLanguageLive();
    EXPECT_EQ(recorder->recognizerLocale(), QStringLiteral("en-US"));
}

} // namespace
} // namespace kelto::test
