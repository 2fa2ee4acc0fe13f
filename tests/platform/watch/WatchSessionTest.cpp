#include "platform/watch/WatchSession.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WatchSessionTest, LinuxHasNoWatchUnlessATestPairsOne)
{
    EXPECT_FALSE(WatchSession::isSupported());
    EXPECT_FALSE(WatchSession::defaultSession().isPaired());
    {
        ScopedWatchSessionDouble paired({.supported = true, .paired = true, .watchAppInstalled = true});
        EXPECT_TRUE(WatchSession::isSupported());
        WatchSession& session = WatchSession::defaultSession();
        EXPECT_TRUE(session.isPaired());
        EXPECT_TRUE(session.isWatchAppInstalled());
        session.activate();
        EXPECT_TRUE(session.isActivated());
    }
    EXPECT_FALSE(WatchSession::isSupported());
    EXPECT_FALSE(WatchSession::defaultSession().isActivated());
}

} // namespace
} // namespace platform
