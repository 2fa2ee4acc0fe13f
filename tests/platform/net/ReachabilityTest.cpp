#include "platform/net/Reachability.h"

#include "platform/core/RunLoop.h"
#include "tests/support/FakeReachabilitySource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>


namespace platform {
namespace {

using testing::FakeReachabilitySource;

constexpr ReachabilityFlags kLocal = kReachabilityFlagReachable | kReachabilityFlagIsLocalAddress | kReachabilityFlagIsDirect;

TEST(ReachabilityTest, AddressClassesAsLinuxTellsThem)
{
    struct Case {
        const char* address;
        std::optional<ReachabilityFlags> flags;
    } cases[] = {
        // loopback is local and direct
        {"127.0.0.1", kLocal},
        {"127.8.9.10", kLocal},
        {"::1", kLocal},
        {"::ffff:127.0.0.1", kLocal},
        // addresses no packet can reach
        {"240.0.0.1", 0},
        {"255.255.255.255", 0},
        {"0.1.2.3", 0},
        {"224.0.0.251", 0},
        {"2001:db8::1", 0},
        {"100::1", 0},
        // not numeric: a host name, for the resolver
        {"localhost", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reachabilityFlagsForAddress(c.address), c.flags) << c.address;
}

TEST(ReachabilityTest, LinuxSourceReachesLoopbackAndNotTheUnroutable)
{
    // Names are looked up by a resolver of the test's own, so nothing asks the machine's DNS.
    const std::map<std::string, std::vector<std::string>> names = {
        {"forecast.test", {"240.0.0.1", "127.0.0.1"}}, {"blackhole.test", {"240.0.0.1"}}, {"garbled.test", {"not an address"}}};
    auto previous = Reachability::setSourceForTesting(makeLinuxReachabilitySource([&names](const std::string& host) {
        auto it = names.find(host);
        return it == names.end() ? std::vector<std::string>{} : it->second;
    }));
    EXPECT_EQ(Reachability::withAddress("127.0.0.1")->flags(), kLocal);
    // A name is reachable when one of its addresses is.
    EXPECT_EQ(Reachability::withHostName("forecast.test")->flags(), kLocal);
    EXPECT_FALSE(Reachability::withAddress("240.0.0.1")->flags() & kReachabilityFlagReachable);
    EXPECT_EQ(Reachability::withHostName("blackhole.test")->flags(), 0u);
    EXPECT_EQ(Reachability::withHostName("garbled.test")->flags(), 0u);

    // A name that does not resolve still makes an object; it is unreachable.
    auto unknown = Reachability::withHostName("nonexistent.invalid");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->flags(), 0u);

    // Scheduled on the netlink-watching source, the first reading arrives on the loop.
    auto loopback = Reachability::withAddress("127.0.0.1");
    std::optional<ReachabilityFlags> reported;
    loopback->setCallback([&](ReachabilityFlags flags) { reported = flags; });
    ASSERT_TRUE(loopback->scheduleWithRunLoop(RunLoop::currentShared()));
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return reported.has_value(); }, 10));
    EXPECT_EQ(*reported, kLocal);
    loopback->unscheduleFromRunLoop();
    Reachability::setSourceForTesting(previous);
}

TEST(ReachabilityTest, ScheduledObjectCallsBackOnItsRunLoopWhenFlagsChange)
{
    auto fake = std::make_shared<FakeReachabilitySource>();
    auto previous = Reachability::setSourceForTesting(fake);
    fake->setFlags("forecast.example", kReachabilityFlagReachable);

    auto reachability = Reachability::withHostName("forecast.example");
    std::vector<ReachabilityFlags> seen;
    std::vector<bool> onLoop;
    auto loop = RunLoop::currentShared();
    reachability->setCallback([&](ReachabilityFlags flags) {
        seen.push_back(flags);
        onLoop.push_back(loop->isCurrent());
    });
    ASSERT_TRUE(reachability->scheduleWithRunLoop(loop));
    EXPECT_FALSE(reachability->scheduleWithRunLoop(loop));
    ASSERT_TRUE(loop->runUntil([&] { return seen.size() == 1; }, 10));

    fake->announceChange(); // nothing changed: no call
    fake->setFlags("forecast.example", 0);
    fake->announceChange();
    ASSERT_TRUE(loop->runUntil([&] { return seen.size() == 2; }, 10));
    EXPECT_EQ(seen, (std::vector<ReachabilityFlags>{kReachabilityFlagReachable, 0}));
    EXPECT_EQ(onLoop, (std::vector<bool>{true, true}));

    // Unscheduled: a later change is not reported, while a still scheduled object hears it.
    reachability->unscheduleFromRunLoop();
    auto witness = Reachability::withHostName("forecast.example");
    int witnessCalls = 0;
    witness->setCallback([&](ReachabilityFlags) { ++witnessCalls; });
    witness->scheduleWithRunLoop(loop);
    ASSERT_TRUE(loop->runUntil([&] { return witnessCalls == 1; }, 10));
    fake->setFlags("forecast.example", kReachabilityFlagReachable);
    fake->announceChange();
    ASSERT_TRUE(loop->runUntil([&] { return witnessCalls == 2; }, 10));
    EXPECT_EQ(seen.size(), 2u);

    witness.reset();
    reachability.reset();
    Reachability::setSourceForTesting(previous);
}

} // namespace
} // namespace platform
