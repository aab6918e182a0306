/*
 * Pins down the rules of a clock that moves when a test tells it to: delayed work runs in order of
 * its due time, sees the clock at that time, and runs on the thread that drives the clock. The
 * tests schedule work, move the clock with advance or runUntil, and then look at what the work
 * recorded.
 */
#include "VirtualScheduler.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using kelto::TaskHandle;
using kelto::test::VirtualScheduler;

TEST(VirtualScheduler, RunsDelayedWorkInTimeOrderAndCancelledWorkNever)
{
    VirtualScheduler clock;
    std::vector<std::string> ran;
    clock.postAfter(nullptr, 0.5, [&] { ran.push_back("b@0.5"); });
    clock.postAfter(nullptr, 0.2, [&] { ran.push_back("a@0.2"); });
    TaskHandle cancelled = clock.postAfter(nullptr, 0.3, [&] { ran.push_back("cancelled"); });
    clock.postAfter(nullptr, 0.5, [&] { ran.push_back("c@0.5"); }); // same time: scheduling order
    clock.postAfter(nullptr, 0.2, [&] {
        // Work scheduled by work inside the window runs in the same advance.
        clock.postAfter(nullptr, 0.1, [&] { ran.push_back("nested@0.3"); });
    });
    cancelled.cancel();

    clock.advance(0.19);
    EXPECT_TRUE(ran.empty());
    const double before = clock.uptime();
    clock.advance(1.0);
    EXPECT_DOUBLE_EQ(clock.uptime(), before + 1.0);
    EXPECT_EQ(ran, (std::vector<std::string>{"a@0.2", "nested@0.3", "b@0.5", "c@0.5"}));
    EXPECT_FALSE(cancelled.isPending());
    EXPECT_EQ(clock.pendingDelayedCount(), 0);
}

TEST(VirtualScheduler, WorkSeesTheClockAtItsDueTime)
{
    VirtualScheduler clock;
    const double start = clock.uptime();
    double seenAt = -1;
    const QDateTime wallStart = clock.now();
    QDateTime wallSeen;
    clock.postAfter(nullptr, 2.0, [&] {
        seenAt = clock.uptime();
        wallSeen = clock.now();
    });
    // Goes 6 s past the due time: the work has to read 2.0, not 8.0.
    clock.advance(8.0);
    EXPECT_DOUBLE_EQ(seenAt - start, 2.0);
    EXPECT_EQ(wallStart.msecsTo(wallSeen), 2000);
}

TEST(VirtualScheduler, CancellingAfterRunningOrTwiceIsHarmless)
{
    VirtualScheduler clock;
    int count = 0;
    TaskHandle h = clock.postAfter(nullptr, 0.1, [&] { ++count; });
    clock.advance(0.1);
    h.cancel();
    h.cancel();
    clock.advance(1);
    EXPECT_EQ(count, 1);
}

TEST(VirtualScheduler, PostFromAnotherThreadRunsOnTheTestThread)
{
    VirtualScheduler clock;
    const auto testThread = std::this_thread::get_id();
    std::thread::id ranOn;
    std::thread worker([&] { clock.post(nullptr, [&] { ranOn = std::this_thread::get_id(); }); });
    // May begin before the worker has posted. The work runs in here, so this thread alone touches
    // ranOn and the join can wait.
    EXPECT_TRUE(clock.runUntil([&] { return ranOn != std::thread::id(); }));
    worker.join();
    EXPECT_EQ(ranOn, testThread);
}
