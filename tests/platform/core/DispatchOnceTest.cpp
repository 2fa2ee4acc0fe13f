/*
 * Checks that DispatchOnce runs its block once however many threads call it, and that call returns
 * true just to the caller that ran the block. A block that throws does not count as a run.
 */
#include "platform/core/DispatchOnce.h"

#include "platform/core/DispatchGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace platform;

TEST(DispatchOnceTest, ManyThreadsRunTheBlockOnceAndLateCallersSeeItDone)
{
    DispatchOnce once;
    std::atomic<int> runs{0}, ranByCaller{0}, sawUnfinished{0};
    std::atomic<bool> finished{false};
    auto group = DispatchGroup::create();
    for (int i = 0; i < 16; ++i)
        group->async(*DispatchQueue::global(), [&] {
            // Of the 16 calls one returns true; the other 15 must not return before the block has
            // finished, even if they arrive while it runs.
            if (once.call([&] {
                    ++runs;
                    finished = true;
                }))
                ++ranByCaller;
            // Whoever returns, the block has completed by then.
            if (!finished)
                ++sawUnfinished;
        });
    ASSERT_TRUE(group->wait(10.0));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ranByCaller, 1);
    EXPECT_EQ(sawUnfinished, 0);
    EXPECT_TRUE(once.hasStarted());
}

TEST(DispatchOnceTest, ThrowingBlockLeavesItUnstartedAndResetAllowsAnotherRun)
{
    DispatchOnce once;
    EXPECT_FALSE(once.hasStarted());
    EXPECT_THROW(once.call([] { throw std::runtime_error("boom"); }), std::runtime_error);
    EXPECT_FALSE(once.hasStarted());
    int runs = 0;
    EXPECT_TRUE(once.call([&] { ++runs; }));
    EXPECT_FALSE(once.call([&] { ++runs; }));
    once.reset();
    EXPECT_TRUE(once.call([&] { ++runs; }));
    // The first counted call and the one after reset ran; the call between them returned false and
    // left the count at 1.
    EXPECT_EQ(runs, 2);
}
