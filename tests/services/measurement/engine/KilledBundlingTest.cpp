#include "services/measurement/store/ZVRADatabase.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"
#include "tests/support/ChildProcess.h"

#include <csignal>
#include <numeric>
#include <sys/wait.h>

namespace {

class MeasurementKilledBundlingTest : public MeasurementTestEnvironment {
protected:
    // Every number ("n") of the events kept, raw or in queued bundles, sorted.
    static std::vector<std::int64_t> storedNumbers()
    {
        std::vector<std::int64_t> numbers;
        auto collect = [&](const measurement::ACPEvent& event) {
            for (const measurement::ACPEventParam& param : event.params())
                if (param.name() == "n")
                    numbers.push_back(param.int_value());
        };
        auto database = ZVRADatabase::initWithDatabaseName("ravova-app-measurement.sql", [] { return 0.0; });
        EXPECT_TRUE(database);
        if (!database)
            return numbers;
        for (const ZVRARecord& row : database->store().recordsForQuery("SELECT data FROM raw_events", {}).valueOr({})) {
            measurement::ACPEvent event;
            const platform::Data* data = row.find("data") ? row.find("data")->asData() : nullptr;
            EXPECT_TRUE(data && event.ParseFromArray(data->data(), static_cast<int>(data->size())));
            collect(event);
        }
        auto bundles = database->queryBundlesWithCountLimit(1000000, std::int64_t(1) << 40);
        EXPECT_TRUE(bundles.ok());
        for (const ZVRABundleRowIDPair& bundle : bundles.valueOr({}))
            for (const measurement::ACPEvent& event : bundle.first.events())
                collect(event);
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }
};

} // namespace

// A writer killed (SIGKILL) while it bundles: the next open finds every event it had stored, either
// still raw or in a queued bundle, and none of them twice. Each round logs 40 more events and
// bundles them, stopping after bundling's first, second, fourth … write to the files, where it is
// killed; the rounds share one database, so later rounds bundle what earlier kills left.
TEST_F(MeasurementKilledBundlingTest, KilledWhileBundlingLosesNothingAndKeepsNothingTwice)
{
    constexpr int kPerRound = 40;
    std::int64_t logged = 0;
    int stoppedInside = 0;
    for (int round = 0; round < 8; ++round) {
        platform::testing::ChildProcess writer(std::vector<std::string>{
            ZE_ZVRA_BUNDLING_WRITER, std::to_string(logged), std::to_string(kPerRound), std::to_string(1 << round)});
        ASSERT_TRUE(writer.started());
        ASSERT_EQ(writer.readLine(120), std::string("logged")) << "round " << round;
        logged += kPerRound;
        const std::optional<std::string> second = writer.readLine(120);
        ASSERT_TRUE(second) << "round " << round;
        stoppedInside += second->starts_with("stopped") ? 1 : 0;
        writer.stop(SIGKILL);

        std::vector<std::int64_t> expected(static_cast<std::size_t>(logged));
        std::iota(expected.begin(), expected.end(), 0);
        ASSERT_EQ(storedNumbers(), expected) << "round " << round << " (" << *second << ")";
    }
    EXPECT_GT(stoppedInside, 0) << "no kill landed inside bundling";
}

namespace {

using MeasurementTwoProcessesTest = MeasurementKilledBundlingTest;

} // namespace

// Two processes run the engine on one container (two instances of the application) and log at the
// same moment: the one that finds the file busy waits for the other's write, so every event of
// both is stored, once.
TEST_F(MeasurementTwoProcessesTest, BothKeepEveryEventTheyLog)
{
    constexpr int kEach = 300;
    platform::testing::ChildProcess first(std::vector<std::string>{ZE_ZVRA_EVENT_WRITER, "0", std::to_string(kEach)});
    platform::testing::ChildProcess second(std::vector<std::string>{ZE_ZVRA_EVENT_WRITER, std::to_string(kEach), std::to_string(kEach)});
    ASSERT_TRUE(first.started() && second.started());
    ASSERT_EQ(first.readLine(120), std::string("ready"));
    ASSERT_EQ(second.readLine(120), std::string("ready"));
    ASSERT_TRUE(first.writeInput("go\n") && second.writeInput("go\n"));
    EXPECT_EQ(first.readLine(120), std::string("logged"));
    EXPECT_EQ(second.readLine(120), std::string("logged"));
    std::optional<int> firstExit = first.waitForExit(120);
    std::optional<int> secondExit = second.waitForExit(120);
    ASSERT_TRUE(firstExit && secondExit);
    EXPECT_TRUE(WIFEXITED(*firstExit) && WEXITSTATUS(*firstExit) == 0);
    EXPECT_TRUE(WIFEXITED(*secondExit) && WEXITSTATUS(*secondExit) == 0);

    std::vector<std::int64_t> expected(2 * kEach);
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(storedNumbers(), expected);
}
