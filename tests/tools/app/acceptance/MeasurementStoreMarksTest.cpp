// Measurement's store after a killed launch, then damaged as a disk or a restore leaves it: its
// write-ahead log cut to 0 (what the killed launch stored but never folded into the file), or the
// file itself cut to 0. The next launch says once what was lost and carries the store's numbers on:
// no bundle index reaches the server twice, and the first open, reported in the first launch, is
// not reported again. A killed launch whose store is left alone says nothing.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <optional>
#include <string>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

// What the measurement store says when it opens behind its marks.
constexpr const char* kStoreBehind = " holds less than it once held (";

struct StoreDamage {
    const char* name;
    // Whether the store's file named with `suffix` is cut to 0; the control leaves it alone.
    bool cut;
    const char* suffix;
};

void PrintTo(const StoreDamage& damage, std::ostream* out) { *out << damage.name; }

class MeasurementStoreMarksTest : public AcceptanceRuns, public ::testing::WithParamInterface<StoreDamage> {
protected:
    // The store's file, wherever the container at `root` keeps it.
    static std::optional<fs::path> storeFile(const fs::path& root, const std::string& suffix)
    {
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
            if (entry.path().filename() == "ravova-app-measurement.sql" + suffix)
                return entry.path();
        return std::nullopt;
    }

    // A launch killed once it has shown its forecast: what it stored since its start is in the
    // store's write-ahead log, not yet in the file. On the container at `root`.
    void killedLaunch(const fs::path& root)
    {
        const fs::file_time_type started = fs::file_time_type::clock::now();
        platform::testing::ChildProcess launch(arguments({"Oslo"}), platform::testing::ChildProcess::ErrorOutput::Read);
        bool shown = false;
        while (const std::optional<std::string> line = launch.readLine(120)) {
            if (line->starts_with("Oslo (Oslo, ")) {
                shown = true;
                break;
            }
        }
        // Killed once the store has committed something of this launch into its log: on a loaded
        // machine the forecast may come before the engine stored anything, and a launch that
        // stored nothing loses nothing.
        bool committed = false;
        for (int i = 0; i < 600 && shown && !committed; ++i) {
            const std::optional<fs::path> log = storeFile(root, "-wal");
            std::error_code error;
            committed = log && fs::last_write_time(*log, error) > started && !error;
            if (!committed)
                launch.readLine(0.1);
        }
        launch.stop(SIGKILL);
        ASSERT_TRUE(shown) << "the killed launch showed no forecast";
        ASSERT_TRUE(committed) << "the killed launch stored nothing in a minute";
    }

    static std::size_t linesWith(const TimedRun& run, const std::string& part)
    {
        return static_cast<std::size_t>(std::count_if(run.lines.begin(), run.lines.end(), [&](const std::string& line) {
            return line.find(part) != std::string::npos;
        }));
    }
};

TEST_P(MeasurementStoreMarksTest, AStoreBehindItsMarksSaysSoOnceAndReusesNoNumber)
{
    const StoreDamage damage = GetParam();
    // A whole first launch, then one killed: the same for every form, played once and copied.
    startFromUsedContainer("MeasurementStoreMarksTest: a first launch, then one killed", [this] {
        const TimedRun first = run({"Oslo"});
        ASSERT_TRUE(first.ended) << first.tail();
        ASSERT_EQ(first.status, 0) << first.tail();
        ASSERT_EQ(countArrivals(received().all(), "measurement", "event", "_f"), 1u) << "the first launch reported no first open";
        // startFromUsedContainer plays the launches on a container of its own, named by ZE_CONTAINER.
        const char* root = std::getenv("ZE_CONTAINER");
        ASSERT_NE(root, nullptr);
        killedLaunch(root);
    });
    if (HasFatalFailure())
        return;
    if (damage.cut) {
        const std::optional<fs::path> file = storeFile(container_.path(), damage.suffix);
        ASSERT_TRUE(file) << "no store file ravova-app-measurement.sql" << damage.suffix << " after the killed launch";
        ASSERT_GT(fs::file_size(*file), 0u) << *file << " held nothing to lose";
        fs::resize_file(*file, 0);
    }

    const TimedRun after = run({"Oslo"});
    const TimedRun again = run({"Oslo"});
    for (const TimedRun* each : {&after, &again}) {
        EXPECT_TRUE(each->ended) << each->tail();
        EXPECT_EQ(each->status, 0) << each->tail();
    }
    EXPECT_EQ(linesWith(after, kStoreBehind), damage.cut ? 1u : 0u) << damage.name << ":" << after.linesWith("ravova-app-measurement");
    if (damage.cut) {
        // How many, as the marks tell: the killed launch may have folded some of its log into the
        // file, or sent some, before it was killed.
        const std::string said = after.linesWith(kStoreBehind);
        EXPECT_TRUE(said.find(" events lost") != std::string::npos || said.find(" event lost") != std::string::npos) << said;
    }
    EXPECT_EQ(linesWith(again, kStoreBehind), 0u) << "said again by the next launch:" << again.linesWith(kStoreBehind);

    const std::vector<Arrival> all = received().all();
    EXPECT_EQ(received().unreadable(), std::vector<std::string>{});
    EXPECT_EQ(countArrivals(all, "measurement", "event", "_f"), 1u) << "the first open was reported again";
    // A bundle index handed out again arrives as the same bundle twice.
    std::vector<Arrival> bundles;
    std::copy_if(all.begin(), all.end(), std::back_inserter(bundles), [](const Arrival& a) { return a.service == "measurement"; });
    EXPECT_TRUE(noneListed(repeatedArrivals(bundles))) << damage.name << ": these reached the measurement server twice";
    std::printf("[ measured ] %s: measurement bundles %zu, events %zu; said:%s\n", damage.name, countArrivals(all, "measurement", "bundle"),
        countArrivals(all, "measurement", "event"), after.linesWith(kStoreBehind).c_str());
}

INSTANTIATE_TEST_SUITE_P(Forms, MeasurementStoreMarksTest,
    ::testing::Values(StoreDamage{"the write-ahead log cut to 0", true, "-wal"}, StoreDamage{"the file cut to 0", true, ""},
        StoreDamage{"nothing done", false, ""}),
    [](const ::testing::TestParamInfo<StoreDamage>& info) {
        std::string name;
        for (const char* c = info.param.name; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += *c;
        return name;
    });

} // namespace
} // namespace weather::testing
