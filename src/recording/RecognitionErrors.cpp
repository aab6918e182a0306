#include "recording/RecognitionErrors.h"

#include "audio/AudioEngineController.h"
#include "platform/AudioBackend.h"
#include "support/Messages.h"

namespace kelto {

namespace {

constexpr int kErrorsBeforePause = 3;
constexpr double kErrorBurstGap = 1.0;

// The recogniser never got to listen: a second request may find it ready.
bool isRecognizerNotReady(const PlatformError& e)
{
    return e.is(kSpeechRecognizerErrorDomain, kSpeechModelUnavailable) ||
        e.is(kSpeechRecognizerErrorDomain, kSpeechUtteranceFailed);
}

// The sound server could not set the microphone up on this route: a format or device
// combination it does not support, a module (echo cancellation, Bluetooth) that failed to
// load, a device held by another program, or a device that fails to read.
bool isRouteInitializationFailure(const PlatformError& e)
{
    if (e.domain != kPulseAudioErrorDomain)
        return false;
    switch (e.code) {
    case kPulseNotSupported:
    case kPulseModuleInitFailed:
    case kPulseBusy:
    case kPulseIO:
        return true;
    default:
        return false;
    }
}

} // namespace

RecognitionErrorResponse classifyRecognitionError(const PlatformError& error, bool mayRetryInitialRecognition)
{
    if (isRecognizerNotReady(error) && mayRetryInitialRecognition)
        return RecognitionErrorResponse::retryNotReady;
    if (mayRetryInitialRecognition)
        return RecognitionErrorResponse::retryInitialRecognition;
    return RecognitionErrorResponse::count;
}

bool recognitionErrorsExceedThreshold(int consecutiveErrors, std::optional<double> secondsSincePrevious)
{
    return secondsSincePrevious && *secondsSincePrevious < kErrorBurstGap && consecutiveErrors > kErrorsBeforePause;
}

QString microphoneAccessMessage(MicrophoneAccessProblem problem)
{
    // Linux has no microphone or speech permission to grant: what is missing is the sound
    // server's answer, or its consent.
    if (problem == MicrophoneAccessProblem::serverUnreachable)
        return msg::audio::soundServerUnreachable;
    return msg::audio::microphoneRefused;
}

QString audioFailureMessage(const PlatformError& error, MicrophoneAccessProblem problem)
{
    // A sound server that went away explains every capture failure: the device list comes back
    // empty and no stream opens.
    if (problem == MicrophoneAccessProblem::serverUnreachable)
        return msg::audio::soundServerUnreachable;
    return userFacingAudioError(error);
}

QString userFacingAudioError(const PlatformError& error)
{
    if (isRouteInitializationFailure(error))
        return msg::audio::routeNotInitialized;
    if (error.domain == kAudioErrorDomain)
        return error.localizedDescription;
    return msg::audio::couldNotStart(error.localizedDescription);
}

} // namespace kelto
