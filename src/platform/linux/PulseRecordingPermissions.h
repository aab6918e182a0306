#pragma once

#include "platform/RecordingPermissions.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace kelto::linux_platform {

class PulseConnection;

// Linux has no microphone or speech permission of its own: access is granted while the sound
// server answers (PipeWire's portal, where used, answers through the same connection). Speech
// recognition is local and follows the microphone. A request connects again, so a server that
// was down, restarted or started late is picked up by the next dictation.
class PulseRecordingPermissions final : public RecordingPermissions {
public:
    explicit PulseRecordingPermissions(std::shared_ptr<PulseConnection> connection);
    ~PulseRecordingPermissions() override;

    AuthorizationStatus microphoneStatus() override;
    void requestMicrophoneAccess(std::function<void(bool granted)> done) override;
    AuthorizationStatus speechRecognitionStatus() override { return microphoneStatus(); }
    void requestSpeechRecognitionAuthorization(std::function<void(AuthorizationStatus status)> done) override;
    MicrophoneAccessProblem microphoneAccessProblem() override;

    // How a failed connection reads: PA_ERR_ACCESS and PA_ERR_AUTHKEY are a refusal, anything
    // else a server that cannot be reached.
    static MicrophoneAccessProblem problemForConnectError(int paError);

private:
    // Connects off the main thread, then reports on it.
    void askServer(std::function<void(bool answered)> done);

    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<std::atomic<bool>> asked_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    std::thread worker_;
};

} // namespace kelto::linux_platform
