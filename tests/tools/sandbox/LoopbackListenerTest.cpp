#include "tools/sandbox/LoopbackListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace sandbox {
namespace {

// A stop() that came before the server thread had entered its loop used to be ignored, leaving that
// thread in accept() and stop() joining it for ever. A hang here ends the process with a message
// instead of waiting for the test runner's time-out.
TEST(LoopbackListenerTest, StopRightAfterStartEndsTheServer)
{
    for (int round = 0; round < 200; ++round) {
        auto listener = LoopbackListener::make(std::nullopt);
        ASSERT_TRUE(listener.ok());
        ASSERT_TRUE((*listener)->start(0).ok());
        EXPECT_GT((*listener)->port(), 0);
        auto stopped = std::async(std::launch::async, [&] { (*listener)->stop(); });
        if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "round %d: stop() right after start() never returned\n", round);
            std::_Exit(1);
        }
    }
}

} // namespace
} // namespace sandbox
