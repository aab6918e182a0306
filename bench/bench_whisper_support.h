#pragma once

// Shared by the Whisper benchmarks: a main-thread scheduler without an event loop, and the data
// file lookup.

#include "support/Scheduler.h"

#include <QFileInfo>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace kelto::bench {

// Collects work posted from the engine's worker; the benchmark thread runs it while it waits.
// Delayed work is not used by these benchmarks.
class WaitingScheduler final : public Scheduler {
public:
    using Scheduler::post;
    using Scheduler::postAfter;
    void post(const QObject* context, std::function<void()> work) override
    {
        auto checked = guarded(context, std::move(work));
        {
            std::lock_guard lock(mutex_);
            posted_.push_back(std::move(checked));
        }
        wake_.notify_all();
    }
    TaskHandle postAfter(const QObject*, double, std::function<void()>) override { return {}; }
    double uptime() const override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    QDateTime now() const override { return QDateTime::currentDateTime(); }

    // Runs posted work until `done()` holds.
    template <typename Pred>
    void runUntil(Pred done)
    {
        while (!done()) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !posted_.empty(); });
                work = std::move(posted_.front());
                posted_.pop_front();
            }
            work();
        }
    }

    // Runs posted work for `seconds` of real time.
    void runFor(double seconds)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                if (!wake_.wait_until(lock, until, [this] { return !posted_.empty(); }))
                    return;
                work = std::move(posted_.front());
                posted_.pop_front();
            }
            work();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posted_;
};

inline QString dataFile(const QString& relative)
{
    for (const QString& base : {QStringLiteral(KELTO_TEST_DATA_DIR), QStringLiteral(KELTO_SHARED_DIR)}) {
        const QFileInfo file(base + QLatin1Char('/') + relative);
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return {};
}

} // namespace kelto::bench
