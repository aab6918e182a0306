#pragma once

#include <functional>

namespace kelto {

// Raw values as the platform defines them; only `authorized` grants access.
enum class AuthorizationStatus { notDetermined = 0, restricted = 1, denied = 2, authorized = 3 };

// Microphone and speech-recognition permission. On Linux both are authorised once the sound
// server answers, and not determined before. The completion handlers run on the main thread.
class RecordingPermissions {
public:
    virtual ~RecordingPermissions() = default;
    virtual AuthorizationStatus microphoneStatus() = 0;
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> done) = 0;
    virtual AuthorizationStatus speechRecognitionStatus() = 0;
    virtual void requestSpeechRecognitionAuthorization(std::function<void(AuthorizationStatus status)> done) = 0;
};

} // namespace kelto
