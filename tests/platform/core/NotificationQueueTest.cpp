/*
 * Tests the queue that holds notifications back until the run loop turns and merges those that
 * count as equal. A test enqueues, turns the main run loop until it is idle, and compares what a
 * recorder on the same center received.
 */
#include "platform/core/NotificationQueue.h"

#include "platform/core/RunLoop.h"
#include "tests/support/NotificationRecorder.h"

#include <gtest/gtest.h>

using namespace platform;
using platform::testing::NotificationRecorder;

namespace {
class NotificationQueueTest : public ::testing::Test {
protected:
    NotificationCenter center;
    // The queue is built from center, so center must be declared before it.
    NotificationQueue queue{center, RunLoop::mainShared()};
    NotificationRecorder recorder;
    NotificationQueueTest() { recorder.observe(center, ""); }
};
} // namespace

TEST_F(NotificationQueueTest, AsSoonAsPossiblePostsOnTheNextTurnCoalescingEqualOnes)
{
    auto app = std::make_shared<int>(1);
    queue.enqueue(Notification("Ready", app), NotificationQueue::PostingStyle::ASAP);
    queue.enqueue(Notification("Ready", app), NotificationQueue::PostingStyle::ASAP);
    // This sender is a different object, so the notification is kept, while the two from app merge
    // into one. Four enqueued notifications therefore give three posts.
    queue.enqueue(Notification("Ready", std::make_shared<int>(2)), NotificationQueue::PostingStyle::ASAP);
    queue.enqueue(Notification("Other"), NotificationQueue::PostingStyle::ASAP);
    EXPECT_EQ(recorder.count(), 0u) << "not posted synchronously";
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder.names(), (std::vector<std::string>{"Ready", "Ready", "Other"}))
        << "same name and sender coalesced; another sender kept";
}

TEST_F(NotificationQueueTest, CoalescingTable)
{
    auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
    struct Case {
        const char* label;
        NotificationQueue::Coalescing coalescing;
        std::size_t expected; // posts out of: ("N", a), ("N", b), ("M", a)
    } cases[] = {
        {"none", NotificationQueue::Coalescing::None, 3},
        {"on name", NotificationQueue::Coalescing::OnName, 2},
        {"on sender", NotificationQueue::Coalescing::OnSender, 2},
        {"on name and sender", NotificationQueue::Coalescing::OnNameAndSender, 3},
    };
    for (const Case& c : cases) {
        // A new recorder for each row starts its count at zero.
        NotificationRecorder counted;
        counted.observe(center, "");
        queue.enqueue(Notification("N", a), NotificationQueue::PostingStyle::ASAP, c.coalescing);
        queue.enqueue(Notification("N", b), NotificationQueue::PostingStyle::ASAP, c.coalescing);
        queue.enqueue(Notification("M", a), NotificationQueue::PostingStyle::ASAP, c.coalescing);
        // Emptying the queue within the round keeps its notifications from merging with those of
        // the next row.
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(counted.count(), c.expected) << c.label;
    }
}

TEST_F(NotificationQueueTest, NowPostsAtOnceAndDropsTheWaitingCopy)
{
    queue.enqueue(Notification("Ready"), NotificationQueue::PostingStyle::ASAP);
    // This posts synchronously and also withdraws the waiting ASAP copy; otherwise the count would
    // rise to 2 once the loop turns.
    queue.enqueue(Notification("Ready"), NotificationQueue::PostingStyle::Now);
    EXPECT_EQ(recorder.count(), 1u);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder.count(), 1u);
}

TEST(NotificationQueueLifetime, QueueDestroyedBeforeTheTurnPostsNothing)
{
    NotificationCenter center;
    NotificationRecorder recorder;
    recorder.observe(center, "");
    {
        // The inner scope ends the queue before the loop turns, while center and recorder live on
        // and would catch a late post.
        NotificationQueue queue(center, RunLoop::mainShared());
        queue.enqueue(Notification("Ready"), NotificationQueue::PostingStyle::ASAP);
    }
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(recorder.count(), 0u);
}
