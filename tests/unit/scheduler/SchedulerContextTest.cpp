// Work tied to a context object, on the virtual clock and on the application's Qt scheduler.
#include "VirtualScheduler.h"

#include "support/QtScheduler.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace kelto::test {
namespace {

// Runs the Qt event loop until `done()` holds or the deadline passes.
bool spinUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(kEventDeadlineMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // Asked once more after the loop, so a condition that came true in the last round of events
    // counts even when the deadline has passed.
    return done();
}

// Both schedulers behind one face: `settle()` gives everything scheduled so far (posted work and
// delayed work up to 1 s) its chance to run.
struct Driver {
    const char* name;
    // Gives a new scheduler for each round, so work left over from one cannot reach the next.
    std::function<std::unique_ptr<Scheduler>()> make;
    std::function<void(Scheduler&)> settle;
};

const Driver kDrivers[] = {
    {"virtual", [] { return std::make_unique<VirtualScheduler>(); },
     [](Scheduler& s) { static_cast<VirtualScheduler&>(s).advance(1.0); }},
    {"qt", [] { return std::make_unique<QtScheduler>(); },
     [](Scheduler& s) {
         // A marker scheduled after everything else; once it ran, so had the rest its chance.
         bool marker = false;
         // Delayed work in these tests is due after 0.01 s, ahead of this marker at 0.05 s. Work
         // with a longer delay could still be waiting when settle returns.
         s.postAfter(nullptr, 0.05, [&marker] { marker = true; });
         ASSERT_TRUE(spinUntil([&] { return marker; }));
         // A second trip through the queue, which takes along anything the delayed work posted.
         s.post(nullptr, [&marker] { marker = false; });
         ASSERT_TRUE(spinUntil([&] { return !marker; }));
     }},
};

TEST(SchedulerContext, WorkRunsOnlyWhileItsContextLives)
{
    struct Case {
        const char* name;
        bool delayed;
        bool destroyContext;
        bool runs;
    } cases[] = {
        {"post, context alive", false, false, true},
        {"post, context destroyed first", false, true, false},
        {"postAfter, context alive", true, false, true},
        {"postAfter, context destroyed first", true, true, false},
    };
    for (const Driver& driver : kDrivers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(driver.name) + ": " + c.name);
            auto scheduler = driver.make();
            auto context = std::make_unique<QObject>();
            int runs = 0;
            // Stands for whatever the work captured: dropped work must let go of it.
            auto captured = std::make_shared<int>(0);
            // Stays default-constructed in the post cases. A blank handle is neither pending nor
            // cancelled, so the last two checks hold for all four cases.
            TaskHandle handle;
            if (c.delayed)
                handle = scheduler->postAfter(context.get(), 0.01, [&runs, captured] { ++runs; });
            else
                scheduler->post(context.get(), [&runs, captured] { ++runs; });
            if (c.delayed) {
                EXPECT_TRUE(handle.isPending());
            }
            if (c.destroyContext)
                context.reset();
            if (c.delayed) {
                // Checked before settle: losing the context has to end the pending state without
                // the scheduler getting a turn.
                EXPECT_EQ(handle.isPending(), !c.destroyContext) << "a task whose context is gone never runs";
            }
            driver.settle(*scheduler);
            EXPECT_EQ(runs, c.runs ? 1 : 0);
            EXPECT_EQ(captured.use_count(), 1) << "the work is let go of once run or dropped";
            EXPECT_FALSE(handle.isPending());
            // Being dropped with its context is not the same as being cancelled, so both states
            // read false.
            EXPECT_FALSE(handle.isCancelled());
        }
    }
}

TEST(SchedulerContext, CancelledWorkNeverRunsAndLetsGoAtOnce)
{
    for (const Driver& driver : kDrivers) {
        SCOPED_TRACE(driver.name);
        auto scheduler = driver.make();
        QObject context;
        int runs = 0;
        auto captured = std::make_shared<int>(0);
        TaskHandle handle = scheduler->postAfter(&context, 0.01, [&runs, captured] { ++runs; });
        // Copies of a handle share one task, so cancelling through the copy shows in the original.
        TaskHandle copy = handle;
        copy.cancel();
        EXPECT_TRUE(handle.isCancelled());
        EXPECT_FALSE(handle.isPending());
        // Back to the test's own reference before the scheduler has run again: cancel itself lets
        // go of the work and its captures.
        EXPECT_EQ(captured.use_count(), 1);
        driver.settle(*scheduler);
        handle.cancel(); // again, after its time: harmless
        EXPECT_EQ(runs, 0);
    }
}

TEST(SchedulerContext, RunningWorkSeesWhetherItWasCancelledMeanwhile)
{
    struct Case {
        const char* name;
        // What happens to the owner's handle while the work runs.
        std::function<void(TaskHandle&, Scheduler&)> meanwhile;
        // False also after clearing or replacing: the variable then no longer refers to the
        // running task, though that task still runs to its end.
        bool stillRunning;
    } cases[] = {
        {"nothing", [](TaskHandle&, Scheduler&) {}, true},
        {"cancelled", [](TaskHandle& h, Scheduler&) { h.cancel(); }, false},
        {"cleared", [](TaskHandle& h, Scheduler&) { h = {}; }, false},
        {"replaced by newer work", [](TaskHandle& h, Scheduler& s) { h = s.postAfter(nullptr, 0, [] {}); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualScheduler clock;
        QObject owner;
        TaskHandle task;
        // Empty until the work runs. An empty optional equals neither true nor false, so work that
        // never ran fails the comparison in every case.
        std::optional<bool> sawRunning;
        // The work reads the variable task, not a copy of the handle, and so sees what was done to
        // it meanwhile. The variable is already assigned by then, because the work first runs
        // inside advance().
        task = clock.postAfter(&owner, 0.1, [&] {
            c.meanwhile(task, clock);
            sawRunning = task.isRunning();
        });
        EXPECT_FALSE(task.isRunning());
        clock.advance(0.1);
        EXPECT_EQ(sawRunning, c.stillRunning);
        EXPECT_FALSE(task.isRunning());
    }
}

TEST(SchedulerContext, PostFromAnotherThreadRunsOnTheMainThreadWhileTheContextLives)
{
    for (const Driver& driver : kDrivers) {
        SCOPED_TRACE(driver.name);
        auto scheduler = driver.make();
        const auto mainThread = std::this_thread::get_id();
        auto kept = std::make_unique<QObject>();
        auto destroyed = std::make_unique<QObject>();
        // A default id stands for no thread, so work that never ran fails the comparison with
        // mainThread.
        std::thread::id ranOn;
        bool orphanRan = false;
        std::thread worker([&] {
            scheduler->post(kept.get(), [&] { ranOn = std::this_thread::get_id(); });
            scheduler->post(destroyed.get(), [&] { orphanRan = true; });
        });
        worker.join(); // both contexts outlived the calls
        // Destroyed after the work was posted and before settle could run it.
        destroyed.reset();
        driver.settle(*scheduler);
        EXPECT_EQ(ranOn, mainThread);
        EXPECT_FALSE(orphanRan);
    }
}

TEST(SchedulerContext, CallbackTiedToAContextGoesQuietWithIt)
{
    auto context = std::make_unique<QObject>();
    QStringList heard;
    std::function<void(const QString&)> answer =
        Scheduler::whileAlive(context.get(), [&heard](const QString& text) { heard << text; });
    // No scheduler takes part: the wrapper is called directly and hears the text at once, and
    // after the reset the same call does nothing.
    answer(QStringLiteral("first"));
    context.reset();
    answer(QStringLiteral("after the context went"));
    EXPECT_EQ(heard, QStringList{QStringLiteral("first")});
}

TEST(SchedulerContext, ANullContextNeverGoes)
{
    for (const Driver& driver : kDrivers) {
        SCOPED_TRACE(driver.name);
        auto scheduler = driver.make();
        int runs = 0;
        scheduler->post(nullptr, [&runs] { ++runs; });
        TaskHandle handle = scheduler->postAfter(nullptr, 0.01, [&runs] { ++runs; });
        EXPECT_TRUE(handle.isPending());
        driver.settle(*scheduler);
        // The trailing () calls the wrapper on the spot, so this third run needs no settle.
        Scheduler::whileAlive(nullptr, [&runs] { ++runs; })();
        EXPECT_EQ(runs, 3);
        EXPECT_FALSE(handle.isPending());
    }
}

} // namespace
} // namespace kelto::test
