#pragma once

// The one way a test waits in real time: until a condition that another thread or process brings
// about holds (a window, a file, a log line, frames, a property), never for a fixed time. The
// deadline (kEventDeadlineMs unless a test has a stated reason) only ends a failing run.
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>

#include <concepts>
#include <utility>

namespace kelto::test {

// How long a wait sleeps between two checks of its condition: no behavioural delay, a wait ends
// at the first check that finds the condition true.
inline constexpr int kWaitStepMs = 5;

// Runs this thread's pending Qt events (when there is an application), as QTest::qWaitFor does:
// the default turn of waitUntil, so that windows, sockets and timers of this process go on.
inline void runThisThreadsEvents()
{
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents, kWaitStepMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A turn that runs nothing: for waits during which this process must see no event of its own.
inline void runNothing() {}

// Waits until `done()` holds: true as soon as it does, false once `deadlineMs` has passed without.
// Between checks it runs `eachTurn()` (e.g. a connection's dispatch, a scheduler's posted work, or
// runNothing).
template <typename Done, typename Turn>
requires std::invocable<Turn&>
bool waitUntil(Done&& done, Turn&& eachTurn, int deadlineMs = kEventDeadlineMs)
{
    const QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        eachTurn();
        if (done())
            break;
        QThread::msleep(kWaitStepMs);
    }
    return true;
}

// The same, running this thread's Qt events between checks.
template <typename Done>
bool waitUntil(Done&& done, int deadlineMs = kEventDeadlineMs)
{
    return waitUntil(std::forward<Done>(done), runThisThreadsEvents, deadlineMs);
}

} // namespace kelto::test
