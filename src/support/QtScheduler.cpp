#include "support/QtScheduler.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>

namespace kelto {

QtScheduler::QtScheduler() : context_(new QObject)
{
    if (auto* app = QCoreApplication::instance())
        context_->moveToThread(app->thread());
    clock_.start();
}

QtScheduler::~QtScheduler() { delete context_; }

void QtScheduler::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

TaskHandle QtScheduler::postAfter(double seconds, std::function<void()> work)
{
    auto state = std::make_shared<TaskHandle::State>();
    state->work = std::move(work);
    const int ms = seconds <= 0 ? 0 : static_cast<int>(std::llround(seconds * 1000.0));
    QTimer::singleShot(ms, Qt::PreciseTimer, context_, [state] { state->run(); });
    return TaskHandle(state);
}

double QtScheduler::uptime() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

QDateTime QtScheduler::now() const { return QDateTime::currentDateTime(); }

} // namespace kelto
