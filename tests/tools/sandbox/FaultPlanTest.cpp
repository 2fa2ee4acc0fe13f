#include "tools/sandbox/FaultPlan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sandbox {
namespace {

TEST(FaultPlanTest, ParsesStatusesDropsAndCounts)
{
    struct Case {
        const char* text;
        std::string path;
        std::optional<int> status;
        std::optional<int> count;
    } cases[] = {
        {"/log=503", "/log", 503, std::nullopt},
        {"/log=503x2", "/log", 503, 2},
        {"/v1/a=b/c=429x1", "/v1/a=b/c", 429, 1},
        {"/log=drop", "/log", std::nullopt, std::nullopt},
        {"/log=dropx3", "/log", std::nullopt, 3},
        {"/=100", "/", 100, std::nullopt},
        {"/=599", "/", 599, std::nullopt},
    };
    for (const Case& c : cases) {
        auto fault = FaultPlan::parse(c.text);
        ASSERT_TRUE(fault.ok()) << c.text << ": " << fault.error().localizedDescription();
        EXPECT_EQ(fault->path, c.path) << c.text;
        EXPECT_EQ(fault->status, c.status) << c.text;
        EXPECT_EQ(fault->count, c.count) << c.text;
    }
}

TEST(FaultPlanTest, RefusesBadFaults)
{
    for (const char* bad : {"", "/log", "log=503", "/log?x=1=503", "/log=", "/log=99", "/log=600", "/log=abc",
             "/log=503x", "/log=503x0", "/log=503x-1", "/log=503x2x", "/log=dropped", "/log= 503", "/log=503 "}) {
        auto fault = FaultPlan::parse(bad);
        ASSERT_FALSE(fault.ok()) << bad;
        EXPECT_NE(fault.error().localizedDescription().find("PATH=STATUS[xN]"), std::string::npos) << bad;
    }
}

TEST(FaultPlanTest, ACountedFaultIsUsedUpThenThePathIsServed)
{
    FaultPlan plan;
    plan.add(FaultPlan::parse("/log=503x2").value());
    plan.add(FaultPlan::parse("/always=drop").value());
    EXPECT_EQ(plan.take("/log")->status, 503);
    EXPECT_FALSE(plan.take("/other"));
    EXPECT_EQ(plan.take("/log")->status, 503);
    EXPECT_FALSE(plan.take("/log"));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(plan.take("/always")->isDrop());

    plan.add(FaultPlan::parse("/always=500x1").value());
    EXPECT_EQ(plan.take("/always")->status, 500) << "a later fault replaces the earlier one";
    EXPECT_FALSE(plan.take("/always"));
    plan.add(FaultPlan::parse("/log=404").value());
    plan.remove("/log");
    EXPECT_FALSE(plan.take("/log"));
}

TEST(FaultPlanTest, ConcurrentRequestsSeeExactlyNFaults)
{
    FaultPlan plan;
    plan.add(FaultPlan::parse("/log=503x100").value());
    std::atomic<int> faults{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (plan.take("/log"))
                    ++faults;
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(faults.load(), 100);
}

} // namespace
} // namespace sandbox
