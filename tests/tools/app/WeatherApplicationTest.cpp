// ze-weather as the whole application, end to end against a ze-sandbox that records what each
// service's server received: the screens of the tour, the printed forecasts, the services' traffic,
// a second run from the saved places, an early end by SIGTERM that still flushes, and the start
// clearing what killed writers left.

#include "tests/tools/app/WeatherAgainstSandbox.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using platform::testing::ChildProcess;
namespace fs = std::filesystem;

std::string contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

bool isPNG(const fs::path& path)
{
    return contents(path).starts_with("\x89PNG\r\n\x1a\n");
}

// The width in pixels written in a PNG's header.
std::uint32_t pngWidth(const fs::path& path)
{
    const std::string bytes = contents(path);
    if (bytes.size() < 24)
        return 0;
    std::uint32_t width = 0;
    for (int i = 16; i < 20; ++i)
        width = width << 8 | static_cast<unsigned char>(bytes[i]);
    return width;
}

std::set<std::string> filesIn(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

class WeatherApplicationTest : public WeatherAgainstSandbox {
protected:
    std::string received(const std::string& service) const { return contents(received_ / (service + ".jsonl")); }
};

TEST_F(WeatherApplicationTest, ARunShowsTheTourPrintsTheForecastsAndEveryServiceIsHeard)
{
    const ProgramRun first = weather({"Oslo", "Bergen"});
    ASSERT_EQ(first.status, 0);
    EXPECT_TRUE(first.hasLine("Oslo (Oslo, "));
    EXPECT_TRUE(first.hasLine("Bergen (Vestland, "));

    const std::set<std::string> expected{
        "00-intro.png", "01-list.png", "02-detail-1.png", "03-back.png", "04-detail-2.png", "05-back.png"};
    EXPECT_EQ(filesIn(screens_), expected);
    for (const std::string& name : expected)
        EXPECT_TRUE(isPNG(screens_ / name)) << name;

    // The audience heard the life cycle from start to end: the flush at the end sent the last one.
    const std::string audience = received("audience");
    for (const char* action : {"gauge.STARTED", "gauge.BACKGROUND", "gauge.CLOSED"})
        EXPECT_NE(audience.find(action), std::string::npos) << action;
    // The screens' views reached the web-analytics server as hits of the application's property.
    const std::string webAnalytics = received("webanalytics");
    EXPECT_NE(webAnalytics.find("WA-40000000-1"), std::string::npos);
    EXPECT_NE(webAnalytics.find("screenview"), std::string::npos);
    // Each of the other services was heard with what it sends: the measurement engine its bundle (the
    // upload it starts on leaving, finished in the background), the remote configuration its fetch,
    // the kits their settings and events, the service core its log, the instance identity its check-in.
    const struct {
        const char* service;
        const char* sent;
    } heard[] = {
        {"measurement", "bundles"},
        {"remoteconfig", "fetch from no.ze.weather"},
        {"kithost", "settings for no.ze.weather"},
        {"events", "app_launched"},
        {"core", "log source"},
        {"instanceid", "check-in"},
    };
    for (const auto& [service, sent] : heard)
        EXPECT_NE(received(service).find(sent), std::string::npos) << service << ": " << received(service);

    // The next run starts from the saved places, without the introduction.
    fs::remove_all(screens_);
    const ProgramRun second = weather({});
    ASSERT_EQ(second.status, 0);
    EXPECT_TRUE(second.hasLine("Oslo (Oslo, "));
    EXPECT_EQ(filesIn(screens_), (std::set<std::string>{"01-list.png", "02-detail-1.png", "03-back.png"}));
}

TEST_F(WeatherApplicationTest, OnAPadTheTourShowsEachPlaceBesideTheList)
{
    platform::testing::ScopedEnvironmentVariable pad("ZE_DEVICE_IDIOM", "pad");
    const ProgramRun run = weather({"Oslo", "Bergen"});
    ASSERT_EQ(run.status, 0);
    const std::set<std::string> expected{"00-intro.png", "01-list.png", "02-detail-1.png", "03-detail-2.png"};
    EXPECT_EQ(filesIn(screens_), expected);
    // The pad's screen, 768 points wide at scale 2, not the phone's 375.
    for (const std::string& name : expected)
        EXPECT_EQ(pngWidth(screens_ / name), 1536u) << name;
    EXPECT_TRUE(run.hasLine("Bergen (Vestland, "));
}

TEST_F(WeatherApplicationTest, SigtermEndsTheTourEarlyThroughTheNormalEnding)
{
    const std::string tour = container_.path() + "/long.tour";
    {
        std::ofstream file(tour);
        for (int i = 0; i < 400; ++i)
            file << "detail 1\nback\n";
    }
    ChildProcess program(arguments({"--tour", tour, "Oslo"}), ChildProcess::ErrorOutput::Read);
    bool touring = false;
    while (auto line = program.readLine(120)) {
        if (line->find("ze-weather: screen ") != std::string::npos && line->find("-detail-1.png") != std::string::npos) {
            touring = true;
            break;
        }
    }
    ASSERT_TRUE(touring);
    // The program ends by itself after the signal, as a signal's ending is told: 128 + its number.
    EXPECT_EQ(program.stop(SIGTERM), 128 + SIGTERM);
    EXPECT_LT(filesIn(screens_).size(), 800u) << "the tour went on after the signal";
    EXPECT_NE(received("audience").find("gauge.CLOSED"), std::string::npos) << "the ending did not run or flush";
}

// The id of a process that ran and ended: the writer of a file it left was killed.
pid_t endedProcess()
{
    pid_t pid = -1;
    char program[] = "true";
    char* arguments[] = {program, nullptr};
    if (posix_spawnp(&pid, program, nullptr, nullptr, arguments, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

// Files written through a temporary name whose writer was killed before renaming stayed for ever
// where no store swept them: a download's file in tmp/ and the core's timestamp beside its file.
TEST_F(WeatherApplicationTest, AStartRemovesTheTemporaryFilesOfKilledWritersAndNothingElse)
{
    const pid_t killed = endedProcess();
    ASSERT_GT(killed, 0);
    const fs::path application = fs::path(container_.path()) / "Application";
    const fs::path tmp = application / "tmp";
    const fs::path core = application / "Library/Application Support/Ravova/ZVRApp";
    const std::string stale = ".ze-tmp-" + std::to_string(killed) + "-abcdefghijkl";
    const std::string live = ".ze-tmp-" + std::to_string(getpid()) + "-abcdefghijkl";
    const fs::path removed[] = {
        tmp / ("URLSessionDownload" + stale),
        tmp / ("MDYURLSessionDownload" + stale),
        core / (".ZEVURIVI_LAST_TIMESTAMP" + stale),
    };
    const fs::path kept[] = {
        tmp / ("URLSessionDownload" + live),
        tmp / "notes.txt",
        core / ("ZEVURIVI_LAST_TIMESTAMP" + std::string(".ze-tmp-") + std::to_string(killed)),
    };
    for (const auto& files : {std::span<const fs::path>(removed), std::span<const fs::path>(kept)}) {
        for (const fs::path& file : files) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "left behind";
        }
    }

    const ProgramRun run = weather({"Oslo"});
    ASSERT_EQ(run.status, 0);
    for (const fs::path& file : removed)
        EXPECT_FALSE(fs::exists(file)) << file;
    for (const fs::path& file : kept)
        EXPECT_TRUE(fs::exists(file)) << file;
}

TEST_F(WeatherApplicationTest, ACrashIsReportedByTheNextRun)
{
    {
        ChildProcess crashing(arguments({"--crash-test", "Oslo"}), ChildProcess::ErrorOutput::Read);
        std::vector<std::string> lines;
        while (auto line = crashing.readLine(120))
            lines.push_back(*line);
        const std::optional<int> status = crashing.waitForExit(30);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status)) << testing::PrintToString(lines);
    }
    EXPECT_EQ(received("crash"), "") << "a report went out before the run that crashed had ended";
    // The kits started and asked their server for settings before the crash.
    EXPECT_NE(received("kithost").find("settings for no.ze.weather"), std::string::npos) << received("kithost");

    const ProgramRun next = weather({});
    ASSERT_EQ(next.status, 0);
    const std::string reports = received("crash");
    EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 1) << reports;
    EXPECT_NE(reports.find("\"crash\":"), std::string::npos) << reports;
    // Sent once: the run after finds nothing left to send.
    ASSERT_EQ(weather({}).status, 0);
    EXPECT_EQ(received("crash"), reports);
}

TEST_F(WeatherApplicationTest, ABadTourFileIsABadArgument)
{
    const std::string tour = container_.path() + "/bad.tour";
    std::ofstream(tour) << "list\npng /etc/passwd\n";
    const ProgramRun run = weather({"--tour", tour, "Oslo"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.hasLine("ze-weather: tour line 2: unknown step \"png\""));
    EXPECT_FALSE(fs::exists(screens_));
    EXPECT_EQ(weather({"--tour", container_.path() + "/missing.tour", "Oslo"}).status, 2);
}

// A remote configuration that turns state restoration on.
class WeatherRestorationTest : public WeatherApplicationTest {
protected:
    std::vector<std::string> sandboxOptions() const override { return {"--peer-setting", "remoteconfig.answer=update"}; }
};

TEST_F(WeatherRestorationTest, WithTheRemoteSwitchOnTheNextRunStartsFromTheScreensLeft)
{
    const std::string tour = container_.path() + "/detail.tour";
    std::ofstream(tour) << "detail 1\n";
    const ProgramRun first = weather({"--tour", tour, "Oslo"});
    ASSERT_EQ(first.status, 0);
    EXPECT_TRUE(first.hasLine("ZEAppDelegate: shouldSaveApplicationState YES")) << testing::PrintToString(first.lines);

    // The list with the place's detail over it comes back, and the tour steps back from there.
    const std::string back = container_.path() + "/back.tour";
    std::ofstream(back) << "back\n";
    const ProgramRun second = weather({"--tour", back});
    ASSERT_EQ(second.status, 0);
    EXPECT_TRUE(second.hasLine("ZEAppDelegate: restored 2 saved screens")) << testing::PrintToString(second.lines);
    EXPECT_TRUE(isPNG(screens_ / "01-back.png"));
}

} // namespace
