#include "platform/watch/WatchSession.h"

#include "tests/support/ScopedWatchSessionDouble.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

#ifndef NDEBUG
// The session lives on the thread that made it (the main one); activating it from another thread
// is stopped in debug builds.
TEST(WatchThreadRuleDeathTest, ActivatingFromAnotherThreadStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing::ScopedWatchSessionDouble paired({.supported = true, .paired = true, .watchAppInstalled = true});
    WatchSession& session = WatchSession::defaultSession();
    EXPECT_DEATH(std::thread([&] { session.activate(); }).join(), "calledOnValidThread");
    session.activate();
}
#endif

} // namespace
} // namespace platform
