#include "platform/core/DispatchQueue.h"
#include "platform/core/DispatchSemaphore.h"
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace platform;

namespace {

constexpr double kForkTimeout = 10.0;

// A forked copy of the test waits for the task a worker is running, so it inherits no lock the task
// held, and work it submits itself runs on threads of its own.
TEST(DispatchForkTest, AForkWaitsForRunningWorkAndTheCopyHasAPoolOfItsOwn)
{
    std::atomic<bool> finished{false};
    DispatchSemaphore started(0);
    DispatchQueue::global()->async([&] {
        started.signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    });
    ASSERT_TRUE(started.wait(kForkTimeout));
    platform::testing::ChildProcess child([&]() -> int {
        std::printf("%s\n", finished ? "finished" : "still running");
        DispatchSemaphore ran(0);
        for (int i = 0; i < 3; ++i)
            DispatchQueue::global()->async([&] { ran.signal(); });
        bool all = ran.wait(kForkTimeout) && ran.wait(kForkTimeout) && ran.wait(kForkTimeout);
        std::printf("%s\n", all ? "ran" : "stuck");
        return 0;
    });
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.readLine(kForkTimeout), "finished");
    EXPECT_EQ(child.readLine(kForkTimeout), "ran");
    EXPECT_EQ(child.waitForExit(kForkTimeout), 0);

    // The parent's pool goes on after the fork.
    DispatchSemaphore after(0);
    DispatchQueue::global()->async([&] { after.signal(); });
    EXPECT_TRUE(after.wait(kForkTimeout));
}

} // namespace
