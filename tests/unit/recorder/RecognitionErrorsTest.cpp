#include "recording/RecognitionErrors.h"

#include "RecorderFixture.h"
#include "support/Messages.h"

namespace kelto::test {
namespace {

using Response = RecognitionErrorResponse;

const char* name(Response r)
{
    switch (r) {
    case Response::retryNotReady:
        return "retryNotReady";
    case Response::retryInitialRecognition:
        return "retryInitialRecognition";
    case Response::count:
        return "count";
    }
    return "?";
}

TEST(RecognitionErrors, EachErrorGetsItsResponseBeforeAndAfterTheFirstText)
{
    struct Case {
        QString domain;
        long code;
        Response mayRetry; // no text yet, no retry yet, recording
        Response mayNotRetry;
    };
    const QString sphinx = kSpeechRecognizerErrorDomain;
    const Case cases[] = {
        // A recogniser that could not begin: a retry with a console line, once; afterwards an
        // ordinary error.
        {sphinx, kSpeechModelUnavailable, Response::retryNotReady, Response::count},
        {sphinx, kSpeechUtteranceFailed, Response::retryNotReady, Response::count},
        // Failures once listening: a silent retry before the first text, else counted.
        {sphinx, kSpeechDecodingFailed, Response::retryInitialRecognition, Response::count},
        {sphinx, kSpeechForeignRequest, Response::retryInitialRecognition, Response::count},
        // The identities need their domain: the same codes elsewhere are ordinary errors.
        {QStringLiteral("PulseAudio"), kSpeechModelUnavailable, Response::retryInitialRecognition, Response::count},
        {QStringLiteral("Kelto.Other"), kSpeechUtteranceFailed, Response::retryInitialRecognition, Response::count},
        // Anything else.
        {sphinx, 99, Response::retryInitialRecognition, Response::count},
        {QString(), 0, Response::retryInitialRecognition, Response::count},
    };
    for (const Case& c : cases) {
        const PlatformError error{c.domain, c.code, QStringLiteral("x")};
        SCOPED_TRACE(c.domain.toStdString() + " " + std::to_string(c.code));
        EXPECT_STREQ(name(classifyRecognitionError(error, true)), name(c.mayRetry));
        EXPECT_STREQ(name(classifyRecognitionError(error, false)), name(c.mayNotRetry));
    }
}

TEST(RecognitionErrors, OnlyAFastRunOfMoreThanThreeErrorsPausesListening)
{
    struct Case {
        int consecutive;
        std::optional<double> sincePrevious;
        bool exceeds;
    };
    const Case cases[] = {
        {4, 0.5, true},   {4, 0.999, true},         {10, 0.0, true}, {3, 0.1, false}, // three in a row are tolerated
        {4, 1.0, false},                                                              // a second apart is slow enough
        {4, 30.0, false}, {4, std::nullopt, false}, // the first error has no predecessor
        {0, 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.consecutive << " errors, " << c.sincePrevious.value_or(-1) << " s apart");
        EXPECT_EQ(recognitionErrorsExceedThreshold(c.consecutive, c.sincePrevious), c.exceeds);
    }
}

const QString kServerUnreachable = msg::audio::soundServerUnreachable;
const QString kAccessRefused = msg::audio::microphoneRefused;
const QString kRouteConflict = msg::audio::routeNotInitialized;

TEST(RecognitionErrors, AudioErrorsBecomeUserText)
{
    struct Case {
        PlatformError error;
        QString message;
    };
    const QString pulse = QStringLiteral("PulseAudio");
    const Case cases[] = {
        // The sound server could not set the microphone up on this route: advice on the route.
        {{pulse, 19, QStringLiteral("The microphone could not be opened: Not supported")}, kRouteConflict},
        {{pulse, 14, QStringLiteral("The microphone could not be opened: Module initialization failed")},
         kRouteConflict},
        {{pulse, 26, QStringLiteral("The microphone could not be opened: Device or resource busy")}, kRouteConflict},
        {{pulse, 25, QStringLiteral("The microphone could not be opened: Input/Output error")}, kRouteConflict},
        // Other server errors say what they say.
        {{pulse, 6, QStringLiteral("The sound server is not available: Connection refused")},
         msg::audio::couldNotStart(QStringLiteral("The sound server is not available: Connection refused"))},
        {{pulse, 5, QStringLiteral("The microphone could not be opened: No such entity")},
         msg::audio::couldNotStart(QStringLiteral("The microphone could not be opened: No such entity"))},
        // The same codes from elsewhere are not the server's.
        {{QStringLiteral("Kelto.VoiceProcessing"), 19, QStringLiteral("x")},
         msg::audio::couldNotStart(QStringLiteral("x"))},
        // The capture layer's own errors are already worded for the user.
        {{QStringLiteral("Velarin.Audio"), -1001, msg::audio::microphoneUnavailable},
         msg::audio::microphoneUnavailable},
        {{QStringLiteral("WhisperFailure"), 0, QStringLiteral("The model file is damaged.")},
         msg::audio::couldNotStart(QStringLiteral("The model file is damaged."))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(userFacingAudioError(c.error), c.message);
        // While the sound server answers, a failed start says what the error says.
        EXPECT_EQ(audioFailureMessage(c.error, MicrophoneAccessProblem::none), c.message);
        EXPECT_EQ(audioFailureMessage(c.error, MicrophoneAccessProblem::refused), c.message);
        // A server that went away explains every failure.
        EXPECT_EQ(audioFailureMessage(c.error, MicrophoneAccessProblem::serverUnreachable), kServerUnreachable);
    }
}

TEST(RecognitionErrors, RefusedAccessNamesTheSoundServer)
{
    EXPECT_EQ(microphoneAccessMessage(MicrophoneAccessProblem::serverUnreachable), kServerUnreachable);
    EXPECT_EQ(microphoneAccessMessage(MicrophoneAccessProblem::refused), kAccessRefused);
    // The platform cannot tell why: the refusal is the likelier reason.
    EXPECT_EQ(microphoneAccessMessage(MicrophoneAccessProblem::none), kAccessRefused);
}

} // namespace
} // namespace kelto::test
