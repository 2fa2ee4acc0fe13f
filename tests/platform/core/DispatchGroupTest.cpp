/*
 * Checks when a group counts as empty: notify and wait both hold until every enter, explicit or
 * made by async, is matched by a leave. Blocks sent to the main queue run only while the test
 * pumps the main run loop.
 */
#include "platform/core/DispatchGroup.h"

#include "platform/core/RunLoop.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;

namespace {
constexpr double kGroupTimeout = 10.0;
}

TEST(DispatchGroupTest, NotifyRunsOnceAfterEveryMemberLeft)
{
    auto group = DispatchGroup::create();
    auto queue = DispatchQueue::create("members", DispatchQueue::Attributes::Concurrent);
    // The -1 tells a notify that never ran from one that ran before any member.
    std::atomic<int> members{0}, membersAtNotify{-1}, notifies{0};
    constexpr int kMembers = 10;
    group->enter(); // Held until every async member is queued, so notify cannot come early.
    for (int i = 0; i < kMembers; ++i)
        group->async(*queue, [&] { ++members; });
    group->notify(DispatchQueue::main(), [&] {
        membersAtNotify = members.load();
        ++notifies;
    });
    // Even if all ten async members are done by now, the explicit enter keeps the group occupied.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(notifies, 0) << "one member is still in";
    group->leave();
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return notifies == 1; }, kGroupTimeout));
    EXPECT_EQ(membersAtNotify, kMembers);
    EXPECT_TRUE(group->wait(0));
}

TEST(DispatchGroupTest, NotifyOnAnEmptyGroupStillRunsAsynchronously)
{
    auto group = DispatchGroup::create();
    bool ran = false;
    group->notify(DispatchQueue::main(), [&] { ran = true; });
    // The group is already empty, yet the block must wait for the loop and not run inside notify.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran; }, kGroupTimeout));
}

TEST(DispatchGroupTest, WaitTimesOutWhileAMemberIsInAndReturnsOnceItLeaves)
{
    auto group = DispatchGroup::create();
    group->enter();
    EXPECT_FALSE(group->wait(0.01));
    DispatchQueue::global()->async([group] { group->leave(); });
    EXPECT_TRUE(group->wait(kGroupTimeout));
}
