#pragma once

#include <QDateTime>

#include <functional>
#include <memory>

namespace kelto {

// A handle to work scheduled for later. Cancelling it guarantees the work never runs; cancelling
// after it ran, or twice, is harmless. Copies share the same work.
class TaskHandle {
public:
    TaskHandle() = default;

    void cancel();
    bool isCancelled() const;
    // True while the work is scheduled and neither ran nor was cancelled.
    bool isPending() const;
    explicit operator bool() const { return state_ != nullptr; }

    struct State;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

struct TaskHandle::State {
    std::function<void()> work;
    bool cancelled = false;
    bool ran = false;
    // Runs the work once unless cancelled.
    void run();
};

// Where every delayed or main-thread work goes, so that tests can replace the clock.
// post() may be called from any thread; the work always runs on the main thread.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    virtual void post(std::function<void()> work) = 0;
    // Runs work on the main thread after `seconds`. Must be called on the main thread.
    virtual TaskHandle postAfter(double seconds, std::function<void()> work) = 0;
    // Monotonic seconds.
    virtual double uptime() const = 0;
    // Wall clock.
    virtual QDateTime now() const = 0;

    // The application's scheduler. Set once at start (tests set a virtual one).
    static Scheduler& main();
    static void setMain(Scheduler* scheduler);
};

} // namespace kelto
