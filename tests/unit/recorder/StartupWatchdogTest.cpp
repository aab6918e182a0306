/*
 * Checks what the watchdog decides and which failure text goes with a decision, with no clock,
 * microphone or recogniser running. Time exists only as numbers in a snapshot: recordingFor()
 * builds a base one, a case may alter its own copy, and decideWatchdogTick() turns the result into
 * an action that is compared by name. A second table passes actions, paired with a microphone
 * access problem, to watchdogFailureMessage(). The cases share no changing state, so their order
 * does not matter.
 */
#include "recording/StartupWatchdog.h"

#include "RecorderFixture.h"
#include "support/Messages.h"

#include <functional>

namespace kelto::test {
namespace {

using Action = WatchdogAction;

// Turns an action into text so that a failed comparison or a trace shows a word instead of a bare
// enum number. A new action needs its own case here, or it prints as "?".
const char* name(Action a)
{
    switch (a) {
    case Action::keepWaiting:
        return "keepWaiting";
    case Action::failStartTimedOut:
        return "failStartTimedOut";
    case Action::stop:
        return "stop";
    case Action::recoverMicrophone:
        return "recoverMicrophone";
    case Action::failNoAudio:
        return "failNoAudio";
    case Action::retryRecognition:
        return "retryRecognition";
    case Action::failRecognitionNotResponding:
        return "failRecognitionNotResponding";
    }
    return "?";
}

constexpr double kStart = 1000.0;

// A recording with the system recogniser that started at kStart, `seconds` ago; buffers with
// signal arrived until `audioUntil` seconds after the start (none when absent).
WatchdogSnapshot recordingFor(double seconds, std::optional<double> audioUntil)
{
    WatchdogSnapshot s;
    s.now = kStart + seconds;
    s.captureStartedAt = kStart;
    s.health.startedAt = kStart;
    // Buffer and signal share one time, so recordingFor(6.0, 2.0) means now = 1006 and both last
    // seen at 1002, a gap of 4 s. Cases that need them to differ change lastSignalAt afterwards.
    if (audioUntil) {
        s.health.lastBufferAt = kStart + *audioUntil;
        s.health.lastSignalAt = kStart + *audioUntil;
    }
    s.isRecording = true;
    return s;
}

// Most limits are tested as a pair, just before and exactly at the limit: a missing buffer still
// waits at 3.875 s and triggers the reconnection at 4.0 s. Retry flags then show that the same
// stall gives a failure once the single retry is spent.
TEST(StartupWatchdogDecision, WaitsRetriesOnceOrGivesUp)
{
    struct Case {
        const char* name;
        WatchdogSnapshot snapshot;
        std::function<void(WatchdogSnapshot&)> change;
        Action expected;
    };
    // recordingFor() marks the snapshot as recording, so both flags must change to describe a
    // start that is still pending.
    const auto preparing = [](WatchdogSnapshot& s) {
        s.isRecording = false;
        s.isPreparingToRecord = true;
    };
    // Buffers keep arriving and only the signal is missing. With the last buffer 0.1 s old, the 4
    // s buffer limit cannot be what triggers the action, which leaves the 8 s signal limit.
    const auto digitalSilence = [](WatchdogSnapshot& s) { s.health.lastSignalAt.reset(); };
    // The returned lambda outlives this call, so it must hold its own copy of seconds; a reference
    // would dangle.
    const auto audible = [](double seconds) {
        return [seconds](WatchdogSnapshot& s) { s.audibleAudioDuration = seconds; };
    };
    const Case cases[] = {
        // The microphone start.
        {"start pending for 3.5 s", recordingFor(3.5, std::nullopt), preparing, Action::keepWaiting},
        {"start pending for 4 s", recordingFor(4.0, std::nullopt), preparing, Action::failStartTimedOut},
        {"start pending, retry spent", recordingFor(4.0, std::nullopt),
         [&](WatchdogSnapshot& s) {
             preparing(s);
             s.hasRetriedMicrophone = true;
         },
         Action::failStartTimedOut},

        // Buffers.
        {"audio flowing", recordingFor(3.0, 2.9), {}, Action::keepWaiting},
        {"no buffer yet after 3.9 s", recordingFor(3.875, std::nullopt), {}, Action::keepWaiting},
        {"no buffer for 4 s since the start", recordingFor(4.0, std::nullopt), {}, Action::recoverMicrophone},
        {"no buffer for 4 s since the last one", recordingFor(6.0, 2.0), {}, Action::recoverMicrophone},
        {"no buffer again after the reconnection", recordingFor(4.0, std::nullopt),
         [](WatchdogSnapshot& s) { s.hasRetriedMicrophone = true; }, Action::failNoAudio},

        // Signal.
        {"digital silence for 7.5 s", recordingFor(7.5, 7.4), digitalSilence, Action::keepWaiting},
        {"digital silence for 8 s", recordingFor(8.0, 7.9), digitalSilence, Action::recoverMicrophone},
        {"signal gone for 8 s", recordingFor(9.0, 8.9),
         [](WatchdogSnapshot& s) { s.health.lastSignalAt = kStart + 1.0; }, Action::recoverMicrophone},
        {"digital silence after the reconnection", recordingFor(8.0, 7.9),
         [&](WatchdogSnapshot& s) {
             digitalSilence(s);
             s.hasRetriedMicrophone = true;
         },
         Action::failNoAudio},

        // Text from the system recogniser.
        {"no text after 7.9 s of speech", recordingFor(7.875, 7.8), audible(7.0), Action::keepWaiting},
        {"no text after 8 s, enough speech", recordingFor(8.0, 7.9), audible(1.5), Action::retryRecognition},
        {"no text after 8 s, the user barely spoke", recordingFor(8.0, 7.9), audible(1.4), Action::keepWaiting},
        {"no text after 20 s of quiet", recordingFor(20.0, 19.9), {}, Action::keepWaiting},
        {"no text after the retry, quiet", recordingFor(8.0, 7.9),
         [](WatchdogSnapshot& s) { s.hasRetriedInitialRecognition = true; }, Action::failRecognitionNotResponding},
        {"the retry's own 8 s have not passed", recordingFor(12.0, 11.9),
         [](WatchdogSnapshot& s) {
             // Only the capture start moves, to 1008, while now is 1012: 4 s of the new attempt
             // have passed. Measured from the first start it would be 12 s, and with the retry
             // spent that would be a failure.
             s.captureStartedAt = kStart + 8.0;
             s.hasRetriedInitialRecognition = true;
             s.audibleAudioDuration = 3.0;
         },
         Action::keepWaiting},
        {"a stalled microphone comes before a silent recogniser", recordingFor(8.0, 3.0), audible(2.0),
         Action::recoverMicrophone},
        {"text arrived: only the microphone counts", recordingFor(20.0, 19.9),
         [](WatchdogSnapshot& s) {
             // Without this flag, 20 s with 15 s of audible speech would call for a recognition
             // retry.
             s.hasProducedRecognitionText = true;
             s.audibleAudioDuration = 15.0;
         },
         Action::keepWaiting},

        // A recogniser still loading its model has not begun to listen: its 8 s start once it has.
        {"no text after 20 s of speech, the model still loading", recordingFor(20.0, 19.9),
         [](WatchdogSnapshot& s) {
             s.audibleAudioDuration = 3.0;
             s.recognizerLoading = true;
             // The load time keeps pace with now while loading, so the time spent listening stays
             // at 0 s.
             s.recognizerLoadedAt = s.now;
         },
         Action::keepWaiting},
        {"loaded 7.5 s ago, 20 s after the start", recordingFor(20.0, 19.9),
         [](WatchdogSnapshot& s) {
             s.audibleAudioDuration = 3.0;
             // 1020 - 7.5 puts the load at 1012.5. The wait counts from there, not from the start
             // 20 s ago.
             s.recognizerLoadedAt = s.now - 7.5;
         },
         Action::keepWaiting},
        {"loaded 8 s ago, still no text", recordingFor(20.0, 19.9),
         [](WatchdogSnapshot& s) {
             s.audibleAudioDuration = 3.0;
             s.recognizerLoadedAt = s.now - 8.0;
         },
         Action::retryRecognition},
        {"loaded before this recording began", recordingFor(8.0, 7.9),
         [](WatchdogSnapshot& s) {
             s.audibleAudioDuration = 3.0;
             // A load at 900 precedes the start at 1000, so it gives no extra time: the 8 s run
             // from the start and are up at 1008.
             s.recognizerLoadedAt = kStart - 100.0;
         },
         Action::retryRecognition},
        {"a stalled microphone while the model loads", recordingFor(8.0, 3.0),
         [](WatchdogSnapshot& s) {
             // Loading holds back only the wait for text. The last buffer came at 1003 and now is
             // 1008, so the 5 s gap still exceeds the buffer limit.
             s.recognizerLoading = true;
             s.recognizerLoadedAt = s.now;
         },
         Action::recoverMicrophone},

        // The offline engine never waits for text, but its microphone is guarded throughout.
        {"offline, long speech without text", recordingFor(30.0, 29.9),
         [](WatchdogSnapshot& s) {
             // The same speech without text would make the system recogniser retry; here only the
             // engine flag prevents that.
             s.offlineEngine = true;
             s.audibleAudioDuration = 25.0;
         },
         Action::keepWaiting},
        {"offline, buffers stop mid-recording", recordingFor(30.0, 26.0),
         [](WatchdogSnapshot& s) { s.offlineEngine = true; }, Action::recoverMicrophone},

        // Neither starting nor recording any more.
        {"stopped, stalled", recordingFor(4.0, std::nullopt), [](WatchdogSnapshot& s) { s.isRecording = false; },
         Action::stop},
        {"stopped, nothing to act on", recordingFor(1.0, 0.9), [](WatchdogSnapshot& s) { s.isRecording = false; },
         Action::keepWaiting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WatchdogSnapshot snapshot = c.snapshot;
        // Cases written with {} hold an empty std::function, and calling one throws
        // std::bad_function_call.
        if (c.change)
            c.change(snapshot);
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two const char pointers would compare
        // addresses.
        EXPECT_STREQ(name(decideWatchdogTick(snapshot)), name(c.expected));
    }
}

// The access problem changes the text only for a start that timed out, and only when the server is
// unreachable. A refused access keeps the timeout text, and missing audio keeps its own text even
// with the server gone. Actions that are not failures expect an empty message.
TEST(StartupWatchdogDecision, FailuresSayWhatToCheck)
{
    const QString timedOut = msg::audio::microphoneDidNotStart;
    const QString serverGone = msg::audio::soundServerUnreachable;
    const QString noAudio = msg::audio::microphoneSilent;
    const QString notResponding = msg::recording::recognitionNotResponding;

    struct Case {
        Action action;
        MicrophoneAccessProblem problem;
        QString message;
    };
    const Case cases[] = {
        {Action::failStartTimedOut, MicrophoneAccessProblem::none, timedOut},
        {Action::failStartTimedOut, MicrophoneAccessProblem::refused, timedOut},
        // A start that hangs because the server stopped answering blames the server.
        {Action::failStartTimedOut, MicrophoneAccessProblem::serverUnreachable, serverGone},
        {Action::failNoAudio, MicrophoneAccessProblem::none, noAudio},
        {Action::failNoAudio, MicrophoneAccessProblem::serverUnreachable, noAudio},
        {Action::failRecognitionNotResponding, MicrophoneAccessProblem::none, notResponding},
        {Action::keepWaiting, MicrophoneAccessProblem::serverUnreachable, QString()},
        {Action::stop, MicrophoneAccessProblem::none, QString()},
        {Action::recoverMicrophone, MicrophoneAccessProblem::none, QString()},
        {Action::retryRecognition, MicrophoneAccessProblem::none, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(name(c.action));
        EXPECT_EQ(watchdogFailureMessage(c.action, c.problem), c.message);
    }
}

} // namespace
} // namespace kelto::test
