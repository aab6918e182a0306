#pragma once

// What the recorder makes of errors: which recogniser errors are retried or counted, when
// counted errors pause listening, and the message a user reads for a failed start.
// Pure functions of their arguments.

#include "platform/PlatformError.h"
#include "platform/RecordingPermissions.h"
#include "platform/SpeechRecognition.h"

#include <QString>

#include <optional>

namespace kelto {

// The recorder's answer to an error its recogniser reported.
enum class RecognitionErrorResponse {
    // The recogniser could not begin (its model did not load, or it refused an utterance): say
    // so on the console and retry once.
    retryNotReady,
    // Any other error before the first text: retry once, silently.
    retryInitialRecognition,
    // An ordinary error: count it (see recognitionErrorsExceedThreshold).
    count,
};

// `mayRetryInitialRecognition`: no text yet, no retry yet, and still recording.
RecognitionErrorResponse classifyRecognitionError(const PlatformError& error, bool mayRetryInitialRecognition);

// Whether counted errors come too fast to go on listening: more than three in a row, the latest
// less than a second after the previous one. `secondsSincePrevious` is absent for the first.
bool recognitionErrorsExceedThreshold(int consecutiveErrors, std::optional<double> secondsSincePrevious);

// An audio or model error as the user reads it. A sound server that cannot set the microphone
// up as routed gets advice on the route.
QString userFacingAudioError(const PlatformError& error);
// The message of a start refused for want of microphone access.
QString microphoneAccessMessage(MicrophoneAccessProblem problem);
// userFacingAudioError, unless the sound server is out of reach, which then explains the failure.
QString audioFailureMessage(const PlatformError& error, MicrophoneAccessProblem problem);

} // namespace kelto
