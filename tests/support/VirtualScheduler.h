#pragma once

#include "TestEnvironment.h"
#include "support/Scheduler.h"

#include <QDateTime>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace kelto::test {

// A date and time in UTC, in a form that neither Qt 6.4 nor Qt 6.8 warns about (6.8 deprecates
// the Qt::TimeSpec arguments, 6.4 has no lightweight UTC time zone).
inline QDateTime utcDateTime(QDate date, QTime time)
{
    QDateTime utc = QDateTime::fromMSecsSinceEpoch(0).toUTC();
    utc.setDate(date);
    utc.setTime(time);
    return utc;
}

// A scheduler on a virtual clock. Nothing runs until the test says so: advance(d) moves the
// clock forward and runs due work in time order (work of equal time in the order it was
// scheduled), including work that earlier work schedules within the window.
// post() is thread-safe, so worker threads can hand results back as they would in the app.
// Work whose context object is gone by the time it is due is dropped, as in the app.
class VirtualScheduler final : public Scheduler {
public:
    VirtualScheduler();
    ~VirtualScheduler() override;

    using Scheduler::post;
    using Scheduler::postAfter;
    void post(const QObject* context, std::function<void()> work) override;
    TaskHandle postAfter(const QObject* context, double seconds, std::function<void()> work) override;
    double uptime() const override;
    QDateTime now() const override;

    // Runs posted work (and work due now) until none is left. Returns how many ran.
    int runPending();
    // Moves the clock by `seconds`, running everything that falls due on the way.
    void advance(double seconds);
    // For tests with real worker threads: waits (real time, at most `timeoutMs`) until work is
    // posted, then runs it. Returns false on timeout.
    bool waitForPosted(int timeoutMs = kEventDeadlineMs);
    // Runs posted work until `done()` holds or the real-time timeout passes.
    template <typename Pred>
    bool runUntil(Pred done, int timeoutMs = kEventDeadlineMs)
    {
        runPending();
        while (!done()) {
            if (!waitForPosted(timeoutMs))
                return done();
        }
        return true;
    }

    void setWallClock(const QDateTime& now);
    // Number of delayed tasks still scheduled (not cancelled, not run, context alive).
    int pendingDelayedCount() const;

private:
    bool runOneDue(double limit);

    double uptime_ = 1000.0;
    QDateTime wallStart_;
    double wallOffset_ = 0.0;
    unsigned long long sequence_ = 0;
    std::multimap<std::pair<double, unsigned long long>, TaskHandle> delayed_;

    mutable std::mutex postedMutex_;
    std::condition_variable postedCv_;
    std::deque<std::function<void()>> posted_;
};

} // namespace kelto::test
