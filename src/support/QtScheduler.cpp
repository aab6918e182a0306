#include "support/QtScheduler.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>

namespace kelto {

QtScheduler::QtScheduler() : receiver_(new QObject)
{
    if (auto* app = QCoreApplication::instance())
        receiver_->moveToThread(app->thread());
    clock_.start();
}

QtScheduler::~QtScheduler() { delete receiver_; }

void QtScheduler::post(const QObject* context, std::function<void()> work)
{
    // Queued to our own receiver on the main thread, not to `context`: the work runs on the main
    // thread even when `context` lives elsewhere, and the check for `context` happens there too.
    QMetaObject::invokeMethod(receiver_, guarded(context, std::move(work)), Qt::QueuedConnection);
}

TaskHandle QtScheduler::postAfter(const QObject* context, double seconds, std::function<void()> work)
{
    TaskHandle task = makeTask(context, std::move(work));
    const int ms = seconds <= 0 ? 0 : static_cast<int>(std::llround(seconds * 1000.0));
    QTimer::singleShot(ms, Qt::PreciseTimer, receiver_, [task] { runTask(task); });
    return task;
}

double QtScheduler::uptime() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

QDateTime QtScheduler::now() const { return QDateTime::currentDateTime(); }

} // namespace kelto
