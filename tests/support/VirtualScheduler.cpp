/*
 * Runs queued work on the calling thread only when a test asks for it, on an uptime that moves
 * only in advance(). Posted work waits in a mutex-guarded queue that other threads may fill;
 * delayed work sits in a map ordered by due time, then sequence number, which has no lock and so
 * belongs to the test's own thread. runPending() drains both at the current uptime, and advance()
 * repeats that at each due time up to its target.
 */
#include "VirtualScheduler.h"

#include <chrono>

namespace kelto::test {

VirtualScheduler::VirtualScheduler() : wallStart_(utcDateTime(QDate(2026, 3, 2), QTime(9, 0))) {}

VirtualScheduler::~VirtualScheduler() = default;

void VirtualScheduler::post(const QObject* context, std::function<void()> work)
{
    auto checked = guarded(context, std::move(work));
    {
        std::lock_guard lock(postedMutex_);
        posted_.push_back(std::move(checked));
    }
    postedCv_.notify_all();
}

TaskHandle VirtualScheduler::postAfter(const QObject* context, double seconds, std::function<void()> work)
{
    TaskHandle task = makeTask(context, std::move(work));
    const double due = uptime_ + (seconds > 0 ? seconds : 0.0);
    delayed_.emplace(std::make_pair(due, sequence_++), task);
    return task;
}

double VirtualScheduler::uptime() const { return uptime_; }

QDateTime VirtualScheduler::now() const
{
    // Uptime starts at 1000, so that much is taken off: after advance(1.5) uptime is 1001.5 and
    // this gives 09:00:01.5. setWallClock() sets an offset that cancels the time already elapsed.
    return wallStart_.addMSecs(static_cast<qint64>((uptime_ - 1000.0 + wallOffset_) * 1000.0));
}

void VirtualScheduler::setWallClock(const QDateTime& now)
{
    wallStart_ = now;
    wallOffset_ = -(uptime_ - 1000.0);
}

int VirtualScheduler::runPending()
{
    int count = 0;
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(postedMutex_);
            if (!posted_.empty()) {
                work = std::move(posted_.front());
                posted_.pop_front();
            }
        }
        // Called with the mutex released, so the work can post again without deadlock. Posted work
        // goes ahead of due delayed work, one item per turn.
        if (work) {
            work();
            ++count;
            continue;
        }
        if (runOneDue(uptime_)) {
            ++count;
            continue;
        }
        return count;
    }
}

bool VirtualScheduler::runOneDue(double limit)
{
    for (auto it = delayed_.begin(); it != delayed_.end();) {
        if (it->first.first > limit)
            return false;
        const TaskHandle task = it->second;
        // Erased before it runs, so the work sees a map without its own entry.
        it = delayed_.erase(it);
        if (runTask(task))
            return true;
    }
    return false;
}

void VirtualScheduler::advance(double seconds)
{
    const double target = uptime_ + seconds;
    runPending();
    for (;;) {
        // Drop cancelled or orphaned entries so the next due time is a real one.
        while (!delayed_.empty() && !delayed_.begin()->second.isPending()) {
            runTask(delayed_.begin()->second); // runs nothing; lets go of an orphaned task's work
            delayed_.erase(delayed_.begin());
        }
        if (delayed_.empty() || delayed_.begin()->first.first > target)
            break;
        uptime_ = std::max(uptime_, delayed_.begin()->first.first);
        runOneDue(uptime_);
        runPending();
    }
    uptime_ = target;
    runPending();
}

bool VirtualScheduler::waitForPosted(int timeoutMs)
{
    {
        std::unique_lock lock(postedMutex_);
        if (!postedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !posted_.empty(); }))
            return false;
    }
    runPending();
    return true;
}

int VirtualScheduler::pendingDelayedCount() const
{
    int n = 0;
    for (const auto& [key, task] : delayed_)
        if (task.isPending())
            ++n;
    return n;
}

} // namespace kelto::test
