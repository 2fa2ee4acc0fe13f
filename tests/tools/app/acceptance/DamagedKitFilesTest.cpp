// The kits' own small files damaged between two launches: the kits' shared preferences
// (MDYUserDefaults.plist, which holds the install identifier) and the kit host's cached settings
// (settings.json), each cut short or filled with zeros, and the preferences replaced by a folder.
// The launch after sets the file aside once, with one line saying what was lost, and sends nothing
// false: a launch that lost the preferences is no first install. The launch after that has nothing
// left to say.
// The records a crashed launch left, emptied before the next launch: the crash record alone (its
// report goes without the crash, with one line naming the record), or every file of the launch's
// folder (no report can go: one line says a crash report is lost).
//
// The kits read these files as they start, before any screen: the launches after the damage show
// the place list alone, not every screen, and their events are seen to reach the server, so that a
// false first install would have reached it too.

#include "tests/tools/app/acceptance/AcceptanceRuns.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> findFile(const fs::path& root, const std::string& name)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename() == name)
            return entry.path();
    return std::nullopt;
}

std::size_t linesContaining(const TimedRun& run, const std::string& part)
{
    return static_cast<std::size_t>(std::count_if(run.lines.begin(), run.lines.end(),
        [&](const std::string& line) { return line.find(part) != std::string::npos; }));
}

class DamagedKitFilesTest : public AcceptanceRuns {
protected:
    // A run that shows the place list and ends: the launches that used the container showed every
    // screen, so the files are there; what the kits make of them is decided as they start.
    TimedRun runShowingTheListAlone()
    {
        const fs::path tour = fs::path(container_.path()) / "list.tour";
        if (!fs::exists(tour))
            std::ofstream(tour) << "list\n";
        return run({"--tour", tour.string(), "Oslo"});
    }
};

TEST_F(DamagedKitFilesTest, ADamagedKitFileIsSetAsideOnceWithALineAndNothingFalseIsSent)
{
    enum class Damage { CutToHalf, Zeroed, Folder };
    struct Case {
        const char* file;
        Damage damage;
    } cases[] = {{"MDYUserDefaults.plist", Damage::CutToHalf}, {"MDYUserDefaults.plist", Damage::Zeroed},
        {"MDYUserDefaults.plist", Damage::Folder}, {"settings.json", Damage::CutToHalf}, {"settings.json", Damage::Zeroed}};
    int number = 0;
    for (const Case& c : cases) {
        const std::string which = std::string(c.file)
            + (c.damage == Damage::Zeroed ? ", zeroed" : c.damage == Damage::Folder ? ", a folder in its place" : ", cut to half");
        SCOPED_TRACE(which);
        const fs::path container = fs::path(container_.path()) / ("application-" + std::to_string(++number));
        const ServiceArrivals records = received();
        // The first launch is the same for every case: played once, its container copied.
        ASSERT_TRUE(copyUsedContainer("DamagedKitFilesTest: a first launch", container, [&](const fs::path& root) {
            platform::testing::ScopedEnvironmentVariable application("ZE_CONTAINER", root.string());
            const ServiceArrivals::Mark beforeFirst = records.mark();
            const TimedRun first = run({"Oslo"});
            ASSERT_EQ(first.status, 0) << first.tail();
            ASSERT_EQ(countArrivals(records.since(beforeFirst), "events", "line", "app_installed"), 1u)
                << "the first launch did not say it was installed";
        }));
        platform::testing::ScopedEnvironmentVariable application("ZE_CONTAINER", container.string());
        const std::optional<fs::path> file = findFile(container, c.file);
        ASSERT_TRUE(file) << "the first launch left no " << c.file;
        std::string bytes;
        {
            std::ifstream in(*file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        if (c.damage == Damage::Folder) {
            fs::remove(*file);
            fs::create_directories(*file / "inside");
        } else {
            if (c.damage == Damage::Zeroed)
                bytes.assign(bytes.size(), '\0');
            else
                bytes.resize(bytes.size() / 2);
            std::ofstream(*file, std::ios::binary | std::ios::trunc) << bytes;
        }

        const ServiceArrivals::Mark before = records.mark();
        const TimedRun damaged = runShowingTheListAlone();
        EXPECT_EQ(damaged.status, 0) << damaged.tail();
        EXPECT_EQ(linesContaining(damaged, file->string() + " is damaged"), 1u) << damaged.linesWith(c.file);
        EXPECT_EQ(linesContaining(damaged, " was lost") + linesContaining(damaged, " were lost"), 1u)
            << "the line did not say what was lost:" << damaged.linesWith("damaged");
        EXPECT_FALSE(damaged.hasLineContaining("failed to read existing UserDefaults file")) << damaged.linesWith("UserDefaults");
        EXPECT_FALSE(damaged.hasLineContaining("Could not load settings")) << damaged.linesWith("settings");
        EXPECT_TRUE(fs::exists(file->string() + ".damaged")) << "no copy was kept";
        EXPECT_EQ(countArrivals(records.since(before), "events", "line", "app_installed"), 0u)
            << "a launch after the first said it was installed";
        EXPECT_GE(countArrivals(records.since(before), "events", "line", "app_launched"), 1u)
            << "the launch's events never reached their server: a false install could not have been seen";

        const TimedRun after = runShowingTheListAlone();
        EXPECT_EQ(after.status, 0) << after.tail();
        EXPECT_FALSE(after.hasLineContaining("is damaged")) << after.linesWith("is damaged");
    }
}

TEST_F(DamagedKitFilesTest, AnEmptiedCrashRecordIsNamedOnceAndTheReportGoesWithoutIt)
{
    const struct {
        const char* name;
        bool everyFile; // else the crash record alone
        const char* line;
        std::size_t reports;
    } cases[] = {
        {"the crash record emptied", false, " is damaged (it is empty); its report is sent without the crash it recorded", 1},
        {"every file of the launch emptied", true, "[Mayday:Crash] A crash report is lost: ", 0},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path container = fs::path(container_.path()) / ("crashed-" + std::to_string(++number));
        const ServiceArrivals records = received();
        // A launch, then one that crashed: the same for every case, played once and copied.
        ASSERT_TRUE(copyUsedContainer("DamagedKitFilesTest: a launch, then one that crashed", container, [&](const fs::path& root) {
            platform::testing::ScopedEnvironmentVariable application("ZE_CONTAINER", root.string());
            ASSERT_EQ(run({"Oslo"}).status, 0);
            const TimedRun crashed = run({"--crash-test", "Oslo"});
            ASSERT_TRUE(crashed.hasLineContaining("crashing on purpose (--crash-test)")) << crashed.tail();
        }));
        platform::testing::ScopedEnvironmentVariable application("ZE_CONTAINER", container.string());
        std::optional<fs::path> record = findFile(container, "mach_exception.mdyrecord");
        if (!record)
            record = findFile(container, "signal.mdyrecord");
        ASSERT_TRUE(record) << "the crashed launch left no crash record";
        if (c.everyFile) {
            for (const fs::directory_entry& entry : fs::directory_iterator(record->parent_path()))
                if (entry.is_regular_file())
                    fs::resize_file(entry.path(), 0);
        } else {
            fs::resize_file(*record, 0);
        }

        const ServiceArrivals::Mark before = records.mark();
        const TimedRun damaged = runShowingTheListAlone();
        EXPECT_EQ(damaged.status, 0) << damaged.tail();
        EXPECT_EQ(linesContaining(damaged, c.line), 1u) << damaged.linesWith("Mayday");
        EXPECT_EQ(linesContaining(damaged, " is damaged"), c.everyFile ? 0u : 1u) << damaged.linesWith("is damaged");
        EXPECT_FALSE(damaged.hasLineContaining("Unable to read identifier")) << damaged.linesWith("Mayday");
        EXPECT_EQ(countArrivals(records.since(before), "crash", "report"), c.reports);

        const ServiceArrivals::Mark beforeAfter = records.mark();
        const TimedRun after = runShowingTheListAlone();
        EXPECT_EQ(after.status, 0) << after.tail();
        EXPECT_FALSE(after.hasLineContaining("is damaged")) << after.linesWith("is damaged");
        EXPECT_FALSE(after.hasLineContaining("is lost")) << after.linesWith("is lost");
        EXPECT_EQ(countArrivals(records.since(beforeAfter), "crash", "report"), 0u);
    }
}

} // namespace
} // namespace weather::testing
