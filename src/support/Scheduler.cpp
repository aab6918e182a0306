#include "support/Scheduler.h"

#include "support/QtScheduler.h"

#include <atomic>
#include <cassert>

namespace kelto {

void TaskHandle::cancel()
{
    if (state_) {
        state_->cancelled = true;
        state_->work = nullptr; // drop captured objects at once
    }
}

bool TaskHandle::isCancelled() const { return state_ && state_->cancelled; }

bool TaskHandle::isPending() const { return state_ && !state_->cancelled && !state_->ran; }

void TaskHandle::State::run()
{
    if (cancelled || ran)
        return;
    ran = true;
    auto fn = std::move(work);
    work = nullptr;
    if (fn)
        fn();
}

namespace {
std::atomic<Scheduler*> g_main{nullptr};
}

Scheduler& Scheduler::main()
{
    Scheduler* s = g_main.load(std::memory_order_acquire);
    if (!s) {
        // The application's default: created on first use on the main thread.
        static QtScheduler fallback;
        Scheduler* expected = nullptr;
        g_main.compare_exchange_strong(expected, &fallback, std::memory_order_acq_rel);
        s = g_main.load(std::memory_order_acquire);
    }
    return *s;
}

void Scheduler::setMain(Scheduler* scheduler) { g_main.store(scheduler, std::memory_order_release); }

} // namespace kelto
