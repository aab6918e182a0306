#pragma once

#include <functional>

namespace kelto {

// Raw values as the platform defines them; only `authorized` grants access.
enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// Why the microphone cannot be used right now, as far as the platform can tell.
enum class MicrophoneAccessProblem {
    none,
    // The platform (or the sound server) refused this process access.
    refused,
    // The sound server does not answer: not running, gone away, or not reachable at its address.
    serverUnreachable,
};

// Microphone and speech-recognition permission. On Linux both are authorised while the sound
// server answers, and asking again reconnects to it. The completion handlers run on the main
// thread.
class RecordingPermissions {
public:
    virtual ~RecordingPermissions() = default;
    virtual AuthorizationStatus microphoneStatus() = 0;
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> done) = 0;
    virtual AuthorizationStatus speechRecognitionStatus() = 0;
    virtual void requestSpeechRecognitionAuthorization(std::function<void(AuthorizationStatus status)> done) = 0;
    // Cheap and non-blocking, so a failed start can be explained by it.
    virtual MicrophoneAccessProblem microphoneAccessProblem()
    {
        return microphoneStatus() == AuthorizationStatus::authorized ? MicrophoneAccessProblem::none
                                                                     : MicrophoneAccessProblem::refused;
    }
};

} // namespace kelto
