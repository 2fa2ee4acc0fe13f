#include "platform/core/DispatchSemaphore.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/DispatchWorkers.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace platform;

TEST(DispatchSemaphoreTest, WaitTakesWhatSignalGave)
{
    DispatchSemaphore semaphore(0);
    EXPECT_FALSE(semaphore.wait(0.01)) << "nothing signalled";
    std::atomic<bool> worked{false};
    DispatchQueue::global()->async([&] {
        worked = true;
        semaphore.signal();
    });
    EXPECT_TRUE(semaphore.wait(10.0));
    EXPECT_TRUE(worked);
    EXPECT_FALSE(semaphore.wait(0)) << "the one signal was taken";
}

TEST(DispatchSemaphoreTest, CountLimitsHoldersAtOnce)
{
    DispatchSemaphore slots(2);
    EXPECT_TRUE(slots.wait(0));
    EXPECT_TRUE(slots.wait(0));
    EXPECT_FALSE(slots.wait(0));
    slots.signal();
    EXPECT_TRUE(slots.wait(0));
}

// More pool tasks than the pool's running-thread limit each wait for a signal that only later pool
// work gives: blocked workers do not count against the limit, so the later work still gets a thread.
TEST(DispatchSemaphoreTest, WorkersWaitingForLaterPoolWorkDoNotStarveIt)
{
    constexpr int kWaiters = 3 * DispatchWorkerPool::kMaxThreads;
    std::vector<std::shared_ptr<DispatchSemaphore>> signals;
    for (int i = 0; i < kWaiters; ++i)
        signals.push_back(std::make_shared<DispatchSemaphore>(0));
    auto finished = std::make_shared<DispatchSemaphore>(0);
    for (int i = 0; i < kWaiters; ++i)
        DispatchQueue::global()->async([signal = signals[i], finished] {
            signal->wait();
            finished->signal();
        });
    // The answers arrive through a serial queue, as a session's completions do.
    auto answers = DispatchQueue::create("answers");
    for (int i = 0; i < kWaiters; ++i)
        answers->async([signal = signals[i]] { signal->signal(); });
    for (int i = 0; i < kWaiters; ++i)
        ASSERT_TRUE(finished->wait(30.0)) << "waiter " << i << " never finished: the pool starved";
}
