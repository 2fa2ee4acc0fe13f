#include "tools/sandbox/FaultPlan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sandbox {
namespace {

TEST(FaultPlanTest, ParsesEveryKindOfFaultAndItsCount)
{
    struct Case {
        const char* text;
        std::string target;
        FaultKind kind;
        std::optional<int> status;
        std::optional<int> count;
    } cases[] = {
        {"/log=503", "/log", FaultKind::Status, 503, std::nullopt},
        {"/log=503x2", "/log", FaultKind::Status, 503, 2},
        {"/v1/a=b/c=429x1", "/v1/a=b/c", FaultKind::Status, 429, 1},
        {"/log=drop", "/log", FaultKind::Drop, std::nullopt, std::nullopt},
        {"/log=dropx3", "/log", FaultKind::Drop, std::nullopt, 3},
        {"/log=hang", "/log", FaultKind::Hang, std::nullopt, std::nullopt},
        {"/batch=cut", "/batch", FaultKind::Cut, std::nullopt, std::nullopt},
        {"/batch=held", "/batch", FaultKind::Held, std::nullopt, std::nullopt},
        {"audience=heldx1", "audience", FaultKind::Held, std::nullopt, 1},
        {"crash=cutx2", "crash", FaultKind::Cut, std::nullopt, 2},
        {"crash=empty", "crash", FaultKind::Empty, std::nullopt, std::nullopt},
        {"/collect=halfx3", "/collect", FaultKind::Half, std::nullopt, 3},
        {"/log=dripx2", "/log", FaultKind::Drip, std::nullopt, 2},
        {"/log=flood", "/log", FaultKind::Flood, std::nullopt, std::nullopt},
        {"/config=redirect-host", "/config", FaultKind::RedirectHost, std::nullopt, std::nullopt},
        {"kithost=redirect-hostx2", "kithost", FaultKind::RedirectHost, std::nullopt, 2},
        {"/=100", "/", FaultKind::Status, 100, std::nullopt},
        {"/=599", "/", FaultKind::Status, 599, std::nullopt},
        {"core=501", "core", FaultKind::Status, 501, std::nullopt},
        {"web-analytics_2=hangx1", "web-analytics_2", FaultKind::Hang, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        auto fault = FaultPlan::parse(c.text);
        ASSERT_TRUE(fault.ok()) << c.text << ": " << fault.error().localizedDescription();
        EXPECT_EQ(fault->target, c.target) << c.text;
        EXPECT_EQ(fault->targetsService(), !c.target.starts_with('/')) << c.text;
        EXPECT_EQ(fault->kind, c.kind) << c.text;
        EXPECT_EQ(fault->status, c.status) << c.text;
        EXPECT_EQ(fault->count, c.count) << c.text;
    }
}

TEST(FaultPlanTest, RefusesBadFaults)
{
    for (const char* bad : {"", "/log", "core/log=503", "=503", "co re=503", "/log?x=1=503", "/log=", "/log=99", "/log=600",
             "/log=abc", "/log=503x", "/log=503x0", "/log=503x-1", "/log=503x2x", "/log=dropped", "/log=hung", "/log=cutx0", "/log=cuts", "/log=heldx0", "/log=helds", "/log=held5", "/log=dripx0",
             "/log=emptyx0", "/log=halves",
             "/log=redirect", "/log=redirect-hostx0",
             "/log= 503", "/log=503 "}) {
        auto fault = FaultPlan::parse(bad);
        ASSERT_FALSE(fault.ok()) << bad;
        EXPECT_NE(fault.error().localizedDescription().find("PATH=STATUS[xN]"), std::string::npos) << bad;
    }
}

// Each bad fault is said for what is wrong with it: a word that is no action holding an "x" was said
// to have a bad count.
TEST(FaultPlanTest, ABadFaultSaysWhatIsWrongWithIt)
{
    const std::string actions = "the action must be a status from 100 to 599, or \"drop\", \"cut\", \"late\" and its seconds, \"held\", \"empty\", "
                                "\"half\", \"hang\", \"drip\", \"flood\" or \"redirect-host\", ";
    const struct {
        const char* text;
        std::string problem;
    } cases[] = {
        {"audience=explode", actions + "not \"explode\""},
        {"/log=dropped", actions + "not \"dropped\""},
        {"/log=503 ", actions + "not \"503 \""},
        {"/log=", actions + "not \"\""},
        {"/log=99", "the status must be a number from 100 to 599, not 99"},
        {"/log=600x2", "the status must be a number from 100 to 599, not 600"},
        {"audience=hangx", "the count after \"x\" must be a number from 1, not \"\""},
        {"/log=503x0", "the count after \"x\" must be a number from 1, not \"0\""},
        {"/log=dripxx", "the count after \"x\" must be a number from 1, not \"x\""},
        {"/log=late", "\"late\" takes its seconds, a number from 1 to 3600, not \"\""},
        {"/log=latex2", "\"late\" takes its seconds, a number from 1 to 3600, not \"\""},
        {"/log=late0", "\"late\" takes its seconds, a number from 1 to 3600, not \"0\""},
        {"/log=late3601x1", "\"late\" takes its seconds, a number from 1 to 3600, not \"3601\""},
        {"/log=late2s", "\"late\" takes its seconds, a number from 1 to 3600, not \"2s\""},
        {"/log=late2xx", "the count after \"x\" must be a number from 1, not \"x\""},
        {"/log?x=1=503", "the path must begin with \"/\" and have no query, or the service's name be a word"},
    };
    for (const auto& c : cases) {
        auto fault = FaultPlan::parse(c.text);
        ASSERT_FALSE(fault.ok()) << c.text;
        EXPECT_TRUE(fault.error().localizedDescription().starts_with("bad fault \"" + std::string(c.text) + "\": " + c.problem + " ("))
            << fault.error().localizedDescription();
    }
}

TEST(FaultPlanTest, ALateFaultTakesItsSecondsBeforeItsCount)
{
    const struct {
        const char* text;
        int seconds;
        std::optional<int> count;
    } cases[] = {{"/batch=late25", 25, std::nullopt}, {"crash=late1x2", 1, 2}, {"/a=late3600x1", 3600, 1}};
    for (const auto& c : cases) {
        auto fault = FaultPlan::parse(c.text);
        ASSERT_TRUE(fault.ok()) << c.text << ": " << fault.error().localizedDescription();
        EXPECT_EQ(fault->kind, FaultKind::Late) << c.text;
        EXPECT_EQ(fault->seconds, c.seconds) << c.text;
        EXPECT_EQ(fault->count, c.count) << c.text;
        EXPECT_EQ(fault->status, std::nullopt) << c.text;
    }
    EXPECT_EQ(FaultPlan::parse("/log=503").value().seconds, std::nullopt);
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

TEST(FaultPlanTest, AServiceFaultHitsEveryPathOfItsServiceAfterThePathsOwn)
{
    FaultPlan plan;
    plan.add(FaultPlan::parse("audience=hangx2").value());
    plan.add(FaultPlan::parse("/j0=,ac=x=503x1").value());
    EXPECT_EQ(plan.take("/j0=,ac=x", "audience")->status, 503) << "the path's own fault comes first";
    EXPECT_EQ(plan.take("/j0=,ac=x", "audience")->kind, FaultKind::Hang);
    EXPECT_FALSE(plan.take("/j0=,ac=y", "core")) << "another service's path";
    EXPECT_FALSE(plan.take("/audience")) << "a path that no route of the service serves";
    EXPECT_EQ(plan.take("/j0=,ac=y", "audience")->kind, FaultKind::Hang);
    EXPECT_FALSE(plan.take("/j0=,ac=z", "audience")) << "both uses are taken";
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
