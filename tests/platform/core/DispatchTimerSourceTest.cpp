/*
 * Drives timer sources with a manual clock: a source is created suspended, given a handler and a
 * schedule, then resumed, and fires on its queue as the clock is advanced. Handlers on the main
 * queue need the run loop pumped, while those on another queue run on other threads, so their
 * results are atomics.
 */
#include "platform/core/DispatchTimerSource.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;

namespace {
constexpr double kTimerTimeout = 10.0;

class DispatchTimerSourceTest : public ::testing::Test {
protected:
    // This body runs before the clock member is destroyed, so leftover main-queue work still sees
    // the manual clock.
    ~DispatchTimerSourceTest() override { RunLoop::main().runUntilIdle(); }
    ScopedManualClock clock;
};
} // namespace

TEST_F(DispatchTimerSourceTest, SuspendedUntilResumedThenRepeatsOnTheClock)
{
    auto source = DispatchTimerSource::create(DispatchQueue::main());
    int fires = 0;
    source->setEventHandler([&] { ++fires; });
    // First fire after 2 seconds, then every 1, with a leeway of 0.5. The delay counts from
    // resume: the 5 seconds spent suspended use up none of it, and the first fire comes at 1.9 +
    // 0.1.
    source->schedule(2.0, 1.0, 0.5);
    EXPECT_DOUBLE_EQ(source->leeway(), 0.5);
    clock->advance(5);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(fires, 0) << "still suspended";

    source->resume();
    clock->advance(1.9);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(fires, 0) << "not yet";
    clock->advance(0.1);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fires == 1; }, kTimerTimeout));
    clock->advance(1);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fires == 2; }, kTimerTimeout));
    source->cancel();
    EXPECT_TRUE(source->isCancelled());
    clock->advance(3);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(fires, 2);
}

TEST_F(DispatchTimerSourceTest, OneShotFiresOnceOnItsQueueAndCancelledNever)
{
    auto queue = DispatchQueue::create("ZVRAAlarm");
    std::atomic<int> fires{0};
    std::atomic<bool> onQueue{false};
    auto alarm = DispatchTimerSource::create(queue);
    alarm->setEventHandler([&] {
        onQueue = queue->isCurrent();
        ++fires;
    });
    // A zero interval makes it one-shot, so advancing 10 more seconds adds no fire.
    alarm->schedule(3.0, 0.0);
    alarm->resume();

    auto cancelled = DispatchTimerSource::create(queue);
    std::atomic<bool> cancelledFired{false};
    cancelled->setEventHandler([&] { cancelledFired = true; });
    cancelled->schedule(3.0, 0.0);
    cancelled->resume();
    // Cancelled after resume but before the clock moves, so it was armed and must still stay
    // silent.
    cancelled->cancel();

    clock->advance(3);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fires == 1; }, kTimerTimeout));
    clock->advance(10);
    // Lets tasks already on the serial queue finish before the counts are read.
    ASSERT_TRUE(queue->sync([] {}));
    // The timer thread may still hand over a late fire: give it a round trip through both threads.
    auto probe = DispatchTimerSource::create(queue);
    std::atomic<bool> probed{false};
    probe->setEventHandler([&] { probed = true; });
    probe->schedule(0, 0);
    probe->resume();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return probed.load(); }, kTimerTimeout));
    EXPECT_EQ(fires, 1);
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(cancelledFired);
}
