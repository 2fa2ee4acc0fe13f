#include "platform/core/DispatchSemaphore.h"

#include "platform/core/DispatchQueue.h"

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
