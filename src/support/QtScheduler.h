#pragma once

#include "support/Scheduler.h"

#include <QElapsedTimer>
#include <QObject>

namespace kelto {

// The application's scheduler: the Qt event loop of the thread that created it.
class QtScheduler final : public Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;

    using Scheduler::post;
    using Scheduler::postAfter;
    void post(const QObject* context, std::function<void()> work) override;
    TaskHandle postAfter(const QObject* context, double seconds, std::function<void()> work) override;
    double uptime() const override;
    QDateTime now() const override;

private:
    QObject* receiver_; // lives on the main thread; receives queued calls
    QElapsedTimer clock_;
};

} // namespace kelto
