/*
 * Reads microphone and speech permission from whether the sound server accepts a connection.
 * Requests are queued by askServer, and one worker thread connects and posts the answers through
 * the scheduler, while the status getters only look at the connection as it stands. The mutex
 * guards the queue and the stop flag; asked_ is atomic because the worker writes it while callers
 * read it without the lock.
 */
#include "platform/pulse/PulseRecordingPermissions.h"

#include "platform/pulse/PulseConnection.h"
#include "support/Scheduler.h"

namespace kelto::pulse {

PulseRecordingPermissions::PulseRecordingPermissions(std::shared_ptr<PulseConnection> connection, Scheduler& scheduler)
    : connection_(std::move(connection)), scheduler_(scheduler)
{
}

PulseRecordingPermissions::~PulseRecordingPermissions()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or the worker could test its condition, miss the change and then
        // sleep through the notification.
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

AuthorizationStatus PulseRecordingPermissions::microphoneStatus()
{
    if (connection_ && connection_->isReady())
        return AuthorizationStatus::authorized;
    // Denied needs one finished attempt; until then, even while the first one runs, the answer is
    // notDetermined.
    return asked_.load() ? AuthorizationStatus::denied : AuthorizationStatus::notDetermined;
}

MicrophoneAccessProblem PulseRecordingPermissions::problemForConnectError(int paError)
{
    switch (paError) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return MicrophoneAccessProblem::refused;
    default:
        return MicrophoneAccessProblem::serverUnreachable;
    }
}

MicrophoneAccessProblem PulseRecordingPermissions::microphoneAccessProblem()
{
    if (!connection_)
        return MicrophoneAccessProblem::serverUnreachable;
    if (connection_->isReady())
        return MicrophoneAccessProblem::none;
    return problemForConnectError(connection_->lastConnectError());
}

void PulseRecordingPermissions::askServer(std::function<void(bool answered)> done)
{
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(done));
        // Tested under the mutex, so two callers asking first at the same time cannot start two
        // workers.
        if (!worker_.joinable())
            worker_ = std::thread([this] { serveAsks(); });
    }
    wake_.notify_one();
}

void PulseRecordingPermissions::serveAsks()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_)
            return; // the application is going: nobody is left to answer
        std::vector<std::function<void(bool)>> asks = std::move(waiting_);
        // A moved-from vector has no promised content, so it is emptied before new questions are
        // added.
        waiting_.clear();
        lock.unlock();
        // One attempt answers every question asked before it began.
        const bool ok = connection_ && connection_->ensureReady();
        // Stored before the answers are posted, so a callback that reads the status after a failed
        // attempt gets denied.
        asked_.store(true);
        for (auto& done : asks)
            // No context: the caller's `done` carries its own liveness guard.
            scheduler_.post(nullptr, [done = std::move(done), ok] { done(ok); });
        lock.lock();
    }
}

void PulseRecordingPermissions::requestMicrophoneAccess(std::function<void(bool granted)> done)
{
    askServer([done = std::move(done)](bool answered) {
        if (done)
            done(answered);
    });
}

void PulseRecordingPermissions::requestSpeechRecognitionAuthorization(
    std::function<void(AuthorizationStatus status)> done)
{
    askServer([done = std::move(done)](bool answered) {
        if (done)
            done(answered ? AuthorizationStatus::authorized : AuthorizationStatus::denied);
    });
}

} // namespace kelto::pulse
