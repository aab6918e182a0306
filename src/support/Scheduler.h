#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <utility>

namespace kelto {

// A handle to work scheduled for later. Cancelling it guarantees the work never runs; cancelling
// after it ran, or twice, is harmless. Copies share the same work.
class TaskHandle {
public:
    TaskHandle() = default;

    void cancel();
    bool isCancelled() const;
    // True while the work is scheduled: it neither ran nor was cancelled, and its context is alive.
    bool isPending() const;
    // True while the work itself is executing and nobody has cancelled it since it began; lets
    // work that calls out find out whether it was cancelled or replaced in the meantime.
    bool isRunning() const;
    explicit operator bool() const { return state_ != nullptr; }

private:
    friend class Scheduler;
    struct State;
    explicit TaskHandle(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

// Where every delayed or main-thread work goes, so that tests can replace the clock.
// Work always runs on the main thread, and is tied to a context object: once the context is
// destroyed, work that has not run yet is dropped. A null context never goes.
class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs `work` on the main thread, unless `context` is destroyed first. Any thread may call it, as long as
    // `context` outlives the call itself; the liveness check runs on the main thread. A null context
    // means the work guards itself (or needs no guard) and always runs.
    virtual void post(const QObject* context, std::function<void()> work) = 0;
    // Main thread only. Runs after `seconds` unless cancelled or `context` is gone.
    virtual TaskHandle postAfter(const QObject* context, double seconds, std::function<void()> work) = 0;

    // `callback` tied to `context` the way post() ties work: calling the result does nothing once
    // `context` is gone. For answers that other code hands back on the main thread later (an
    // engine's result, a finished decode). Make it while `context` lives; call it on the main
    // thread.
    template <typename F>
    static auto whileAlive(const QObject* context, F callback)
    {
        return [bound = context != nullptr, context = QPointer<const QObject>(context),
                callback = std::move(callback)](auto&&... args) mutable {
            if (!bound || context)
                callback(std::forward<decltype(args)>(args)...);
        };
    }

    // Monotonic seconds.
    virtual double uptime() const = 0;
    // Wall clock.
    virtual QDateTime now() const = 0;

protected:
    // For implementations. `work` wrapped so that it does nothing once `context` is gone (a null
    // context never goes). Callable on any thread while `context` is alive; run the result on
    // the main thread.
    static std::function<void()> guarded(const QObject* context, std::function<void()> work);
    // A pending task for postAfter(); runTask() runs its work once, unless it was cancelled or
    // its context is gone (then it only lets go of the work). Returns whether the work ran.
    // Main thread only.
    static TaskHandle makeTask(const QObject* context, std::function<void()> work);
    static bool runTask(const TaskHandle& task);
};

} // namespace kelto
