/*
 * Checks how reachability flags become a status and how changes are announced. The first test
 * passes flag words straight to the two static rules and needs no network source. The others
 * replace the source behind Reachability with a fake, set flags for each target and read the
 * status through APReachability objects. The notifier test also runs the main loop, because the
 * changes are delivered there.
 */
#include "Libraries/RoruDev/APReachability.h"

#include "platform/core/RunLoop.h"
#include "tests/support/FakeReachabilitySource.h"
#include "tests/support/NotificationRecorder.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;
using Status = APNetworkStatus;

// The local link needs both Reachable and IsDirect, as the second and third rows show. For the
// network rule, ConnectionRequired turns a reachable word into not reachable unless the connection
// comes up on traffic or the link is mobile. Without Reachable the other flags count for nothing,
// as in the last row.
TEST(APReachabilityTest, FlagWordsReadByTheNetworkAndLocalLinkRules)
{
    struct Case {
        ReachabilityFlags flags;
        Status network;
        Status localLink;
    };
    const Case cases[] = {
        {0, Status::APNotReachable, Status::APNotReachable},
        {kReachabilityFlagReachable, Status::APReachable, Status::APNotReachable},
        {kReachabilityFlagReachable | kReachabilityFlagIsDirect, Status::APReachable, Status::APReachable},
        {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired, Status::APNotReachable, Status::APNotReachable},
        // A connection made on traffic without the user: reachable.
        {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnTraffic,
            Status::APReachable, Status::APNotReachable},
        // One on demand that needs the user: not.
        {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagInterventionRequired
                | kReachabilityFlagConnectionOnDemand,
            Status::APNotReachable, Status::APNotReachable},
        // Mobile data always counts.
        {kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagIsWWAN, Status::APReachable,
            Status::APNotReachable},
        {kReachabilityFlagIsDirect | kReachabilityFlagIsWWAN, Status::APNotReachable, Status::APNotReachable},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(APReachability::networkStatusForFlags(c.flags), c.network) << c.flags;
        EXPECT_EQ(APReachability::localWiFiStatusForFlags(c.flags), c.localLink) << c.flags;
    }
}

class APReachabilityTargetTest : public ::testing::Test {
protected:
    // Puts back the source that was in place before, so that later tests do not see the fake.
    void TearDown() override { Reachability::setSourceForTesting(previous_); }

    std::shared_ptr<platform::testing::FakeReachabilitySource> fake_ = std::make_shared<platform::testing::FakeReachabilitySource>();
    // Must stay declared after fake_. Members are initialised in order of declaration, and this
    // initialiser installs fake_ while keeping the source it replaces.
    std::shared_ptr<ReachabilitySource> previous_ = Reachability::setSourceForTesting(fake_);
};

TEST_F(APReachabilityTargetTest, TargetsAskTheirOwnFlags)
{
    fake_->setFlags("forecast.test", kReachabilityFlagReachable | kReachabilityFlagConnectionRequired);
    // The two addresses are the keys under which the internet and local link targets look up their
    // flags.
    fake_->setFlags("0.0.0.0", kReachabilityFlagReachable);
    fake_->setFlags("169.254.0.0", kReachabilityFlagReachable);

    auto host = APReachability::reachabilityWithHostName("forecast.test");
    EXPECT_EQ(host->currentReachabilityStatus(), Status::APNotReachable);
    // Reads the flag itself, so it can be true while the status is not reachable.
    EXPECT_TRUE(host->connectionRequired());
    EXPECT_EQ(APReachability::reachabilityWithHostName("unknown.test")->currentReachabilityStatus(), Status::APNotReachable);
    EXPECT_EQ(APReachability::reachabilityForInternetConnection()->currentReachabilityStatus(), Status::APReachable);
    // Reachable but not direct: the local link is not there.
    EXPECT_EQ(APReachability::reachabilityForLocalWiFi()->currentReachabilityStatus(), Status::APNotReachable);
    EXPECT_EQ(APReachability::reachabilityWithAddress("not.an.address"), nullptr);
}

TEST_F(APReachabilityTargetTest, TheNotifierPostsChangesUntilStopped)
{
    platform::testing::NotificationRecorder recorder;
    // Observes before the start, so that the first posting cannot be missed.
    recorder.observe(NotificationCenter::defaultCenter(), kNetworkReachabilityChangedNotification);
    auto shared = APReachability::sharedInstance();
    EXPECT_FALSE(shared->startNotifier()); // no target yet
    ASSERT_TRUE(shared->startNotifierWithHostName("forecast.test"));
    // The first reading tells where things stand.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return recorder.count() == 1; }, 10.0));
    EXPECT_EQ(recorder.received()[0].object<APReachability>(), shared);

    fake_->setFlags("forecast.test", kReachabilityFlagReachable);
    // Setting flags only changes what the fake answers; this call tells the notifier to look.
    fake_->announceChange();
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return recorder.count() == 2; }, 10.0));
    EXPECT_EQ(shared->currentReachabilityStatus(), Status::APReachable);

    shared->stopNotifier();
    fake_->setFlags("forecast.test", 0);
    fake_->announceChange();
    // Runs whatever is still queued, so the unchanged count means that nothing was posted after
    // the stop.
    RunLoop::current().runUntilIdle();
    EXPECT_EQ(recorder.count(), 2u);
}

} // namespace
