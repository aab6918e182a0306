#include "recording/RecognitionErrors.h"

#include "audio/AudioEngineController.h"
#include "platform/AudioBackend.h"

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

QString soundServerUnreachableMessage()
{
    return QStringLiteral(
        "The sound server (PulseAudio or PipeWire) cannot be reached. Check that PulseAudio or PipeWire is running, "
        "that a microphone (an input source) is present, and that the right one is chosen in Kelto Settings > "
        "General > Microphone & Audio, then try again.");
}

QString microphoneAccessMessage(MicrophoneAccessProblem problem)
{
    // Linux has no microphone or speech permission to grant: what is missing is the sound
    // server's answer, or its consent.
    if (problem == MicrophoneAccessProblem::serverUnreachable)
        return soundServerUnreachableMessage();
    return QStringLiteral(
        "The sound server (PulseAudio or PipeWire) refused Kelto access to the microphone. Start Kelto as the user "
        "logged in to this desktop, and allow microphone access if your desktop's privacy settings have a switch for "
        "it, then try again.");
}

QString audioFailureMessage(const PlatformError& error, MicrophoneAccessProblem problem)
{
    // A sound server that went away explains every capture failure: the device list comes back
    // empty and no stream opens.
    if (problem == MicrophoneAccessProblem::serverUnreachable)
        return soundServerUnreachableMessage();
    return userFacingAudioError(error);
}

QString userFacingAudioError(const PlatformError& error)
{
    if (isRouteInitializationFailure(error))
        return QStringLiteral("The sound server could not initialize the current microphone and output-device "
                              "combination. Choose System Default Microphone, disconnect conflicting Bluetooth/USB "
                              "audio devices, or turn off Voice Isolation.");
    if (error.domain == kAudioErrorDomain)
        return error.localizedDescription;
    return QStringLiteral("Audio could not start: ") + error.localizedDescription;
}

} // namespace kelto
