#pragma once

#include "platform/RecordingPermissions.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelto {
class Scheduler;
} // namespace kelto

namespace kelto::pulse {

class PulseConnection;

// Linux has no microphone or speech permission of its own: access is granted while the sound
// server answers (PipeWire's portal, where used, answers through the same connection). Speech
// recognition is local and follows the microphone. A request connects again, so a server that
// was down, restarted or started late is picked up by the next dictation.
class PulseRecordingPermissions final : public RecordingPermissions {
public:
    // Answers come back on the main thread through `scheduler`.
    PulseRecordingPermissions(std::shared_ptr<PulseConnection> connection, Scheduler& scheduler);
    // Waits for a connection attempt under way (bounded by the connection's own time-out).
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
    // Hands the question to the worker and returns at once; `done` runs on the main thread.
    void askServer(std::function<void(bool answered)> done);
    void serveAsks();

    std::shared_ptr<PulseConnection> connection_;
    Scheduler& scheduler_;
    std::atomic<bool> asked_{false};
    // Questions that arrive while the worker connects wait for its next attempt, so a caller
    // never waits for a server that is slow, stopped or gone.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::function<void(bool answered)>> waiting_;
    bool stopping_ = false;
    std::thread worker_; // started by the first question
};

} // namespace kelto::pulse
