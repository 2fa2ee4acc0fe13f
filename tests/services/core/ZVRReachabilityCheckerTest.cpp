/*
 * Feeds chosen reachability flags to the checker through a fake set of platform operations and
 * compares what comes out: the status, the delegate calls and the log lines. Two recorders passed
 * in as shared pointers collect the statuses and lines, so a test can read them back after each
 * step. The operations must be set before start, because a running checker refuses new ones. The
 * last test replaces single operations of the fake to make creation or scheduling fail.
 */
#include "services/core/ZVRReachabilityChecker.h"

#include "services/core/ZVRNetwork.h"
#include "tests/services/core/CoreTestEnvironment.h"

#include <gtest/gtest.h>

namespace zvr {
namespace {

using namespace platform;

// Keeps the reports in arrival order, so a repeated or missing one shows up as a wrong sequence
// and not just a wrong last value.
class StatusRecorder : public ZVRReachabilityDelegate {
public:
    void reachabilityStatusChanged(ZVRReachabilityChecker&, ZVRReachabilityStatus status) override { statuses.push_back(status); }
    std::vector<ZVRReachabilityStatus> statuses;
};

class LineRecorder : public ZVRNetworkLoggerDelegate {
public:
    using ZVRNetworkLoggerDelegate::zvrNetwork_logWithLevel;
    // Overriding one overload hides the base's others of the same name, which is why the using
    // declaration above brings them back.
    void zvrNetwork_logWithLevel(ZVRNetworkLogLevel, std::string_view message, const std::vector<std::string>& contexts) override
    {
        std::string line(message);
        // Contexts are joined to the message, so the contexts "2" and "Connected" end the line as
        // " | 2 | Connected" and one search can check them all.
        for (const std::string& context : contexts)
            line += " | " + context;
        lines.push_back(line);
    }
    // Matches any part of a line, so a test need not know what else was logged or in which order.
    bool contains(std::string_view text) const
    {
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

TEST(ZVRReachabilityCheckerTest, StatusForFlagsTable)
{
    struct Case {
        const char* name;
        ReachabilityFlags flags;
        ZVRReachabilityStatus status;
    };
    // The rows fix which bit wins. The cellular bit counts only together with the reachable bit. A
    // required connection means not reachable unless traffic or demand can bring it up, and
    // needing the user cancels that; with nothing required, needing the user changes nothing.
    const Case cases[] = {
        {"nothing", 0, kZVRReachabilityNotReachable},
        {"reachable", kReachabilityFlagReachable, kZVRReachabilityViaWifi},
        {"reachable by cellular", kReachabilityFlagReachable | kReachabilityFlagIsWWAN, kZVRReachabilityViaCellular},
        {"cellular bit alone", kReachabilityFlagIsWWAN, kZVRReachabilityNotReachable},
        {"connection required", kReachabilityFlagReachable | kReachabilityFlagConnectionRequired, kZVRReachabilityNotReachable},
        {"required, made on traffic", kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnTraffic,
            kZVRReachabilityViaWifi},
        {"required, made on demand", kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnDemand,
            kZVRReachabilityViaWifi},
        {"on demand but needs the user",
            kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnDemand
                | kReachabilityFlagInterventionRequired,
            kZVRReachabilityNotReachable},
        {"needs the user, nothing required", kReachabilityFlagReachable | kReachabilityFlagInterventionRequired,
            kZVRReachabilityViaWifi},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZVRReachabilityChecker::statusForFlags(c.flags), c.status) << c.name;
    EXPECT_EQ(ZVRReachabilityChecker::statusName(kZVRReachabilityUnknown), "Unknown");
    EXPECT_EQ(ZVRReachabilityChecker::statusName(kZVRReachabilityNotReachable), "Disconnected");
    // Wi-Fi and cellular share one name, so the name alone cannot tell them apart; the logged code
    // is needed for that.
    EXPECT_EQ(ZVRReachabilityChecker::statusName(kZVRReachabilityViaWifi), "Connected");
    EXPECT_EQ(ZVRReachabilityChecker::statusName(kZVRReachabilityViaCellular), "Connected");
}

TEST(ZVRReachabilityCheckerTest, TellsTheDelegateOfEachChangeOnce)
{
    auto statuses = std::make_shared<StatusRecorder>();
    auto lines = std::make_shared<LineRecorder>();
    // Starts out empty. The calls further down go through this shared slot, so it has to be filled
    // by the time start() returns.
    auto callback = std::make_shared<Reachability::Callback>();
    auto checker = ZVRReachabilityChecker::make(statuses, lines, "app-measurement.ze-weather.example");
    ASSERT_TRUE(checker);
    checker->setReachabilityApi(testing::fakeReachabilityApi(kReachabilityFlagReachable, callback));
    ASSERT_TRUE(checker->start());
    // The second start succeeds without a second report: the sequence checked below has a single
    // Wi-Fi entry at its head.
    EXPECT_TRUE(checker->start()); // already running
    EXPECT_TRUE(checker->isActive());
    // No callback has been called by hand yet, so this status comes from the flags the fake was
    // built with.
    EXPECT_EQ(checker->reachabilityStatus(), kZVRReachabilityViaWifi);
    EXPECT_TRUE(lines->contains("Network status has changed. Code, status | 2 | Connected"));

    (*callback)(kReachabilityFlagReachable | kReachabilityFlagConnectionRequired | kReachabilityFlagConnectionOnTraffic);
    (*callback)(kReachabilityFlagReachable | kReachabilityFlagIsWWAN);
    (*callback)(kReachabilityFlagReachable | kReachabilityFlagIsWWAN);
    (*callback)(0);
    // Four callbacks add only two entries to the one from start: the first set of flags still maps
    // to Wi-Fi, the second changes to cellular, the third repeats it, and 0 means not reachable.
    EXPECT_EQ(statuses->statuses, (std::vector<ZVRReachabilityStatus>{kZVRReachabilityViaWifi, kZVRReachabilityViaCellular,
                                       kZVRReachabilityNotReachable}));

    // While running the operations stay; stopping forgets the status, and a restart reports again.
    checker->setReachabilityApi(testing::fakeReachabilityApi(0));
    EXPECT_TRUE(lines->contains("Cannot change reachability API while reachability is running. Call stop first."));
    checker->stop();
    EXPECT_FALSE(checker->isActive());
    EXPECT_EQ(checker->reachabilityStatus(), kZVRReachabilityUnknown);
    ASSERT_TRUE(checker->start());
    // The refused fake was built with flags 0 and would have reported not reachable; Wi-Fi shows
    // that the first operations are still in use.
    EXPECT_EQ(statuses->statuses.back(), kZVRReachabilityViaWifi);
    // Three entries from before plus the restart make four, so stop() itself sent the delegate
    // nothing, although the status went back to unknown.
    EXPECT_EQ(statuses->statuses.size(), 4u);
}

TEST(ZVRReachabilityCheckerTest, ACheckerThatCannotStartLeavesNoNetwork)
{
    auto lines = std::make_shared<LineRecorder>();
    // With an empty host no checker is made, so the logger passed in is the only place where the
    // reason appears.
    EXPECT_FALSE(ZVRReachabilityChecker::make({}, lines, ""));
    EXPECT_TRUE(lines->contains("Invalid host specified"));

    ZVRReachabilityApi unschedulable = testing::fakeReachabilityApi(kReachabilityFlagReachable);
    int released = 0;
    // The handle is created as usual and only scheduling fails, which leaves start() holding a
    // handle it must give back.
    unschedulable.scheduleWithRunLoop = [](const ZVRReachabilityApi::Handle&, std::shared_ptr<RunLoop>) { return false; };
    unschedulable.release = [&released](ZVRReachabilityApi::Handle& handle) {
        ++released;
        handle.reset();
    };
    auto checker = ZVRReachabilityChecker::make({}, lines, "127.0.0.1");
    checker->setReachabilityApi(unschedulable);
    EXPECT_FALSE(checker->start());
    EXPECT_FALSE(checker->isActive());
    // Exactly one release: none would leak the handle, two would release it twice. This is checked
    // before the same operations are used again below, where another release could raise the
    // count.
    EXPECT_EQ(released, 1);
    EXPECT_TRUE(lines->contains("Failed to start reachability handle"));

    ZVRReachabilityApi uncreatable = testing::fakeReachabilityApi(kReachabilityFlagReachable);
    // An empty handle stands for a failed creation, the step before scheduling.
    uncreatable.createWithName = [](const std::string&) { return ZVRReachabilityApi::Handle(); };
    EXPECT_FALSE(ZVRNetwork::make("127.0.0.1", uncreatable));
    EXPECT_FALSE(ZVRNetwork::make("127.0.0.1", unschedulable));
    auto network = ZVRNetwork::make("127.0.0.1", testing::fakeReachabilityApi(kReachabilityFlagReachable));
    ASSERT_TRUE(network);
    // The network already knows its state when make() returns, without a later callback.
    EXPECT_TRUE(network->isNetworkConnected());
}

} // namespace
} // namespace zvr
