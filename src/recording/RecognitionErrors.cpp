#include "recording/RecognitionErrors.h"

#include "audio/AudioEngineController.h"

namespace kelto {

namespace {

const QString kAssistantDomain = QStringLiteral("kAFAssistantErrorDomain");
const QString kRecognizerDomain = QStringLiteral("kSFSpeechRecognizerErrorDomain");
const QString kCocoaDomain = QStringLiteral("NSCocoaErrorDomain");
const QString kPosixDomain = QStringLiteral("NSPOSIXErrorDomain");
constexpr long kAudioUnitInitializationFailed = -10875;
constexpr long kEndOfUtterance = 203;
constexpr int kErrorsBeforePause = 3;
constexpr double kErrorBurstGap = 1.0;

bool isIgnoredRecognitionError(const PlatformError& e)
{
    return e.is(kAssistantDomain, 216) || e.is(kCocoaDomain, 3072) || e.is(kPosixDomain, 89);
}

bool isRecognizerNotReady(const PlatformError& e)
{
    return e.is(kAssistantDomain, 1110) || e.is(kAssistantDomain, 1101) || e.is(kAssistantDomain, 1107) ||
        e.is(kRecognizerDomain, 7);
}

} // namespace

RecognitionErrorResponse classifyRecognitionError(const PlatformError& error, bool mayRetryInitialRecognition)
{
    if (isIgnoredRecognitionError(error))
        return RecognitionErrorResponse::ignore;
    if (isRecognizerNotReady(error) && mayRetryInitialRecognition)
        return RecognitionErrorResponse::retryNotReady;
    if (error.is(kAssistantDomain, kEndOfUtterance))
        return RecognitionErrorResponse::endOfUtterance;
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
    if (error.code == kAudioUnitInitializationFailed)
        return QStringLiteral("The sound server could not initialize the current microphone and output-device "
                              "combination. Choose System Default Microphone, disconnect conflicting Bluetooth/USB "
                              "audio devices, or turn off Voice Isolation.");
    if (error.domain == kAudioErrorDomain)
        return error.localizedDescription;
    return QStringLiteral("Audio could not start: ") + error.localizedDescription;
}

} // namespace kelto
