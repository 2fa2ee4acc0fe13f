#include "platform/location/LocationManager.h"
#include "tests/support/ScriptedLocationProvider.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

using testing::ScriptedLocationProvider;

#ifndef NDEBUG
// A manager lives on the thread that made it; starting, stopping or giving it a delegate from another
// one is stopped in debug builds (its provider may still call in from anywhere, through the main run loop).
TEST(LocationThreadRuleDeathTest, StartingStoppingOrDelegatingFromAnotherThreadStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LocationManager manager(std::make_shared<ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse));
    EXPECT_DEATH(std::thread([&] { manager.startUpdatingLocation(); }).join(), "calledOnValidThread");
    manager.startUpdatingLocation();
    EXPECT_DEATH(std::thread([&] { manager.stopUpdatingLocation(); }).join(), "calledOnValidThread");
    manager.stopUpdatingLocation();
    EXPECT_DEATH(std::thread([&] { manager.setDelegate({}); }).join(), "calledOnValidThread");
}
#endif

} // namespace
} // namespace platform
