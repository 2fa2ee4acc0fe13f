/*
 * Checks how reachability flags map to a status number and how a checker passes changes of that
 * number to its delegate. A fake source is installed through a static setter, so each test using
 * it puts the previous source back at its end. The status is 0 before start and after stop, and
 * reports to the delegate arrive while the run loop turns.
 */
#include "services/webanalytics/WATReachabilityChecker.h"

#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"

#include "tests/support/FakeReachabilitySource.h"

#include <gtest/gtest.h>

namespace {

using namespace platform;

TEST(WATReachabilityChecker, StatusForFlags)
{
    struct Case {
        ReachabilityFlags flags;
        std::uint32_t status;
    };
    // Reachable alone gives 2, and with IsWWAN 3. ConnectionRequired brings Reachable down to 1,
    // unless ConnectionOnDemand is set too and InterventionRequired is not.
    for (const Case& c : {Case{kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnDemand, 2},
             Case{kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnDemand
                     | kReachabilityFlagInterventionRequired, 1},
             Case{kReachabilityFlagReachable | kReachabilityFlagIsWWAN, 3}, Case{0, 1}, Case{kReachabilityFlagReachable, 2},
             Case{kReachabilityFlagReachable | kReachabilityFlagConnectionRequired, 1}})
        EXPECT_EQ(WATReachabilityChecker::statusForFlags(c.flags), c.status) << c.flags;
}

class RecordingDelegate final : public WATReachabilityDelegate {
public:
    void reachabilityStatusChanged(WATReachabilityChecker&, std::uint32_t status) override { statuses.push_back(status); }
    std::vector<std::uint32_t> statuses;
};

TEST(WATReachabilityChecker, TellsTheDelegateOnlyOfChanges)
{
    auto fake = std::make_shared<platform::testing::FakeReachabilitySource>();
    auto previous = Reachability::setSourceForTesting(fake);
    auto delegate = std::make_shared<RecordingDelegate>();
    EXPECT_EQ(WATReachabilityChecker::checkerWithDelegate(delegate, ""), nullptr);
    auto checker = WATReachabilityChecker::checkerWithDelegate(delegate, "collect.example");
    ASSERT_TRUE(checker);
    EXPECT_EQ(checker->reachabilityStatus(), 0u);

    ASSERT_TRUE(checker->start());
    // Starting a running checker succeeds and adds no report, as the final list of two statuses
    // shows.
    EXPECT_TRUE(checker->start());
    // The first report, status 1, comes before the fake has been given flags for this host.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return delegate->statuses.size() == 1; }, 5.0));
    fake->setFlags("collect.example", kReachabilityFlagReachable);
    fake->announceChange();
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return delegate->statuses.size() == 2; }, 5.0));
    // These flags map to 2, the status already held, so the delegate is not called and its list
    // stays at 1, 2.
    checker->reachabilityFlagsChanged(kReachabilityFlagReachable);
    EXPECT_EQ(delegate->statuses, (std::vector<std::uint32_t>{1, 2}));

    checker->stop();
    EXPECT_FALSE(checker->isActive());
    // Stopping resets the status to 0 without telling the delegate, which still holds two entries.
    EXPECT_EQ(checker->reachabilityStatus(), 0u);
    EXPECT_EQ(delegate->statuses.size(), 2u);
    Reachability::setSourceForTesting(previous);
}

TEST(WATReachabilityChecker, TheReachabilityApiChangesOnlyWhileStopped)
{
    auto fake = std::make_shared<platform::testing::FakeReachabilitySource>();
    auto previous = Reachability::setSourceForTesting(fake);
    auto delegate = std::make_shared<RecordingDelegate>();
    auto checker = WATReachabilityChecker::checkerWithDelegate(delegate, "collect.example");
    ASSERT_TRUE(checker);
    std::vector<std::string> asked;
    checker->setReachabilityApi([&](const std::string& host) -> std::shared_ptr<Reachability> {
        asked.push_back(host);
        return nullptr; // no reachability for this host
    });
    EXPECT_FALSE(checker->start());
    EXPECT_EQ(asked, std::vector<std::string>{"collect.example"});
    checker->setReachabilityApi(nullptr); // back to the platform's
    ASSERT_TRUE(checker->start());
    platform::ScopedLogCapture log;
    // Had this lambda been taken, the start after stop would fail, since a null reachability makes
    // start return false.
    checker->setReachabilityApi([&](const std::string&) -> std::shared_ptr<Reachability> { return nullptr; });
    EXPECT_TRUE(log.contains("Cannot change reachability API while reachability running; call stop first."));
    checker->stop();
    EXPECT_TRUE(checker->start()); // still the platform's
    checker->stop();
    Reachability::setSourceForTesting(previous);
}

} // namespace
