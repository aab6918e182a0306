/*
 * Plays the platform's permission prompts. Status queries return whatever the test set, while
 * requests are counted and their callbacks held until an answer method runs them all. Requests are
 * queued even when the status is already authorized, and answering leaves the counters alone, so
 * they give the total asked over the whole test.
 */
#pragma once

#include "platform/RecordingPermissions.h"

#include <vector>

namespace kelto::test {

// Statuses set by the test; requests wait until the test answers them.
class FakeRecordingPermissions final : public RecordingPermissions {
public:
    AuthorizationStatus microphone = AuthorizationStatus::authorized;
    AuthorizationStatus speech = AuthorizationStatus::authorized;
    MicrophoneAccessProblem accessProblem = MicrophoneAccessProblem::none;
    int microphoneRequests = 0;
    int speechRequests = 0;
    std::vector<std::function<void(bool)>> pendingMicrophone;
    std::vector<std::function<void(AuthorizationStatus)>> pendingSpeech;

    AuthorizationStatus microphoneStatus() override { return microphone; }
    void requestMicrophoneAccess(std::function<void(bool)> done) override
    {
        ++microphoneRequests;
        pendingMicrophone.push_back(std::move(done));
    }
    AuthorizationStatus speechRecognitionStatus() override { return speech; }
    MicrophoneAccessProblem microphoneAccessProblem() override { return accessProblem; }
    void requestSpeechRecognitionAuthorization(std::function<void(AuthorizationStatus)> done) override
    {
        ++speechRequests;
        pendingSpeech.push_back(std::move(done));
    }

    // Answers every waiting microphone request (and updates the status as the platform would).
    void answerMicrophone(bool granted)
    {
        // Set before the callbacks so that one reading microphoneStatus() sees the new answer.
        // `accessProblem` is separate and stays as the test left it.
        microphone = granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
        // A callback may request access again; moving the queue out first leaves that request for
        // the next answer.
        auto pending = std::move(pendingMicrophone);
        pendingMicrophone.clear();
        for (auto& done : pending)
            done(granted);
    }
    // Works like answerMicrophone(), but passes the given status through unchanged, so outcomes
    // other than granted or denied can be played too.
    void answerSpeech(AuthorizationStatus status)
    {
        speech = status;
        auto pending = std::move(pendingSpeech);
        pendingSpeech.clear();
        for (auto& done : pending)
            done(status);
    }
};

} // namespace kelto::test
