#include "recording/StartupWatchdog.h"

#include "recording/RecognitionErrors.h"
#include "support/Messages.h"

#include <algorithm>

namespace kelto {

namespace {

constexpr double kNoBufferLimit = 4.0;
constexpr double kNoSignalLimit = 8.0;
constexpr double kNoTextLimit = 8.0;
constexpr double kAudibleSpeechNeeded = 1.5;

} // namespace

WatchdogAction decideWatchdogTick(const WatchdogSnapshot& s)
{
    // A recogniser that has not begun to listen cannot have answered yet.
    const double elapsed = s.recognizerLoading ? 0.0 : s.now - std::max(s.captureStartedAt, s.recognizerLoadedAt);
    const bool noBuffer = s.now - s.health.lastBufferAt.value_or(s.health.startedAt) >= kNoBufferLimit;
    const bool noSignal = s.now - s.health.lastSignalAt.value_or(s.health.startedAt) >= kNoSignalLimit;
    const bool stalled = noBuffer || noSignal;

    bool act = stalled;
    // The system recogniser should have said something by now, unless the user has not spoken
    // enough yet.
    if (!s.offlineEngine && !s.hasProducedRecognitionText && elapsed >= kNoTextLimit)
        act = s.audibleAudioDuration >= kAudibleSpeechNeeded || s.hasRetriedInitialRecognition || stalled;
    if (!act)
        return WatchdogAction::keepWaiting;

    if (s.isPreparingToRecord)
        return WatchdogAction::failStartTimedOut;
    if (!s.isRecording)
        return WatchdogAction::stop;
    if (stalled)
        return s.hasRetriedMicrophone ? WatchdogAction::failNoAudio : WatchdogAction::recoverMicrophone;
    return s.hasRetriedInitialRecognition ? WatchdogAction::failRecognitionNotResponding
                                          : WatchdogAction::retryRecognition;
}

QString watchdogFailureMessage(WatchdogAction action, MicrophoneAccessProblem accessProblem)
{
    switch (action) {
    case WatchdogAction::failStartTimedOut:
        // A start still waiting for the sound server to answer is the server's fault.
        if (accessProblem == MicrophoneAccessProblem::serverUnreachable)
            return msg::audio::soundServerUnreachable;
        return msg::audio::microphoneDidNotStart;
    case WatchdogAction::failNoAudio:
        return msg::audio::microphoneSilent;
    case WatchdogAction::failRecognitionNotResponding:
        return msg::recording::recognitionNotResponding;
    case WatchdogAction::keepWaiting:
    case WatchdogAction::stop:
    case WatchdogAction::recoverMicrophone:
    case WatchdogAction::retryRecognition:
        break;
    }
    return QString();
}

} // namespace kelto
