/*
 * Implements one-shot tasks whose handles share a single state, so cancelling through one copy is
 * seen by all. An implementation builds the task with makeTask() and later passes it to runTask(),
 * which checks for cancellation, an earlier run and a destroyed context. The state has no lock.
 */
#include "support/Scheduler.h"

#include <QObject>
#include <QPointer>

namespace kelto {

struct TaskHandle::State {
    std::function<void()> work;
    QPointer<const QObject> context;
    // Needed because a null QPointer alone cannot tell "no context given" from "context
    // destroyed".
    bool hasContext = false;
    bool cancelled = false;
    bool ran = false;
    bool running = false;

    bool contextGone() const { return hasContext && context.isNull(); }
};

TaskHandle::TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

void TaskHandle::cancel()
{
    if (state_) {
        state_->cancelled = true;
        state_->work = nullptr; // drop captured objects at once
    }
}

bool TaskHandle::isCancelled() const { return state_ && state_->cancelled; }

bool TaskHandle::isPending() const { return state_ && !state_->cancelled && !state_->ran && !state_->contextGone(); }

bool TaskHandle::isRunning() const { return state_ && state_->running && !state_->cancelled; }

std::function<void()> Scheduler::guarded(const QObject* context, std::function<void()> work)
{
    if (!context)
        return work;
    return [context = QPointer<const QObject>(context), work = std::move(work)] {
        if (context)
            work();
    };
}

TaskHandle Scheduler::makeTask(const QObject* context, std::function<void()> work)
{
    auto state = std::make_shared<TaskHandle::State>();
    state->work = std::move(work);
    state->context = context;
    state->hasContext = context != nullptr;
    return TaskHandle(std::move(state));
}

bool Scheduler::runTask(const TaskHandle& task)
{
    // Hold the state: the work may drop the last other handle to it.
    const std::shared_ptr<TaskHandle::State> state = task.state_;
    if (!state || state->cancelled || state->ran)
        return false;
    // Set before the call, so isPending() is already false inside the work and a second runTask()
    // does nothing.
    state->ran = true;
    // Moved out so that cancel(), called from within the work, does not destroy the function being
    // executed.
    auto fn = std::move(state->work);
    state->work = nullptr;
    if (!fn || state->contextGone())
        return false;
    state->running = true;
    fn();
    state->running = false;
    return true;
}

} // namespace kelto
