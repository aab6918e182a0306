#include "whisper/ProcessorLoad.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kelto::test {
namespace {

using Ticks = ProcessorLoad::Ticks;

TEST(ProcessorLoad, ReadsEachProcessorsCountersAndSkipsTheSum)
{
    const char* stat = "cpu  900 0 100 9000 50 0 0 0 0 0\n"
                       "cpu0 100 5 20 1000 30 1 2 3 7 0\n"
                       "cpu3 400 0 50 4000 0 0 0 0 0 0\n"
                       "intr 12345 0 0\n"
                       "ctxt 999\n";
    const auto processors = ProcessorLoad::parseProcessors(stat);
    ASSERT_TRUE(processors);
    ASSERT_EQ(processors->size(), 2u);
    // idle and iowait are not busy; guest time is already in user time.
    EXPECT_EQ(processors->at(0).busy, 100u + 5 + 20 + 1 + 2 + 3);
    EXPECT_EQ(processors->at(0).total, 100u + 5 + 20 + 1000 + 30 + 1 + 2 + 3);
    EXPECT_EQ(processors->at(3).busy, 450u);

    for (const char* bad : {"", "intr 1 2 3\n", "cpu0 12 x 3 4 5\n"})
        EXPECT_FALSE(ProcessorLoad::parseProcessors(bad)) << bad;
}

TEST(ProcessorLoad, ReadsOwnTimeWhateverTheProgramsName)
{
    // utime 300, stime 45; the name holds spaces and a closing parenthesis.
    const char* self = "4242 (kelto (x) y) S 1 4242 4242 0 -1 4194560 100 0 0 0 300 45 0 0 20 0 9 0 100 1000 50";
    EXPECT_EQ(ProcessorLoad::parseOwnTicks(self), 345u);
    EXPECT_FALSE(ProcessorLoad::parseOwnTicks("4242 kelto S 1"));
    EXPECT_FALSE(ProcessorLoad::parseOwnTicks("4242 (kelto) S 1 2 3"));
}

TEST(ProcessorLoad, CountsOnlyAllowedProcessorsLessOwnTime)
{
    const ProcessorLoad::Snapshot before{{{0, Ticks{0, 0}}, {1, Ticks{0, 0}}, {2, Ticks{0, 0}}}, 0};
    // 100 ticks on each processor: 0 fully busy, 1 half, 2 (not allowed) fully; 30 ticks were ours.
    const ProcessorLoad::Snapshot after{{{0, Ticks{100, 100}}, {1, Ticks{50, 100}}, {2, Ticks{100, 100}}}, 30};
    const auto busy = ProcessorLoad::busyElsewhere(before, after, {0, 1}, 10);
    ASSERT_TRUE(busy);
    EXPECT_DOUBLE_EQ(*busy, 1.2);

    // Too short an interval, no common processor, or counters that went back: not known.
    EXPECT_FALSE(ProcessorLoad::busyElsewhere(before, after, {0, 1}, 101));
    EXPECT_FALSE(ProcessorLoad::busyElsewhere(before, after, {5}, 10));
    EXPECT_FALSE(ProcessorLoad::busyElsewhere(after, before, {0, 1}, 0));
    // More own time than busy time (counted on other processors): nothing elsewhere.
    const ProcessorLoad::Snapshot busyOwn{{{0, Ticks{10, 100}}}, 90};
    EXPECT_EQ(ProcessorLoad::busyElsewhere(before, busyOwn, {0}, 10), 0.0);
}

TEST(ProcessorLoad, MeasuresThisMachineOnceTimeHasPassed)
{
    ProcessorLoad load;
    load.restart();
    // Spin well past 0.1 s of processor time so that an interval can be measured.
    const auto start = std::chrono::steady_clock::now();
    volatile unsigned long spin = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(150))
        spin = spin + 1;
    const auto busy = load.busyElsewhere();
    ASSERT_TRUE(busy);
    EXPECT_GE(*busy, 0.0);
}

} // namespace
} // namespace kelto::test
