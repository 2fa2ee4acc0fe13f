// ze-weather as the whole application, end to end against a ze-sandbox that records what each
// service's server received: the screens of the tour, the printed forecasts, the services' traffic,
// a second run from the saved places, an early end by SIGTERM that still flushes, and the start
// clearing what killed writers left.

#include "tests/tools/app/WeatherAgainstSandbox.h"
#include "tests/tools/app/acceptance/UsedContainers.h"

#include "platform/foundation/DamagedFiles.h"
#include "platform/graphics/Image.h"
#include "platform/sqlite/SQLiteDatabase.h"
#include "services/webanalytics/WATDataStoreImpl.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/TemporaryContainer.h"
#include "tools/app/WeatherTour.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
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

// The pictures of a first run's tour: the introduction page by page, then the default tour.
std::set<std::string> firstRunScreens(const std::vector<std::string>& introduction, const std::vector<std::string>& places, bool pad)
{
    std::set<std::string> names(introduction.begin(), introduction.end());
    const std::vector<weather::TourStep> steps = weather::defaultTour(std::vector<std::optional<std::string>>(places.begin(), places.end()), pad);
    for (std::size_t i = 0; i < steps.size(); ++i)
        names.insert(weather::screenFileName(i, steps[i]));
    return names;
}

// Pixels of the picture at `path` (drawn at scale 2) inside `area` (points) close to `colour`.
int pixelsNear(const fs::path& path, const platform::Rect& area, const platform::Color& colour, double tolerance = 0.1)
{
    auto image = platform::Image::fromPNGFile(path.string(), 2);
    if (!image.ok())
        return -1;
    int count = 0;
    for (int y = static_cast<int>(area.minY() * 2); y < static_cast<int>(area.maxY() * 2); ++y)
        for (int x = static_cast<int>(area.minX() * 2); x < static_cast<int>(area.maxX() * 2); ++x) {
            const platform::Color pixel = image->pixel(x, y);
            count += std::abs(pixel.red - colour.red) < tolerance && std::abs(pixel.green - colour.green) < tolerance
                && std::abs(pixel.blue - colour.blue) < tolerance;
        }
    return count;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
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

// Files written through a temporary name whose writer was killed before renaming (`removed`: a
// download's file in tmp/ and the core's timestamp beside its file), and files a start must leave
// (`kept`: a live writer's, another name's, and one whose name only looks like them), within a
// container. The killed writer is a process that ran and ended; the live one is this test.
struct LeftBehind {
    pid_t killed = -1;
    std::vector<fs::path> removed;
    std::vector<fs::path> kept;
};

const LeftBehind& leftBehind()
{
    static const LeftBehind files = [] {
        LeftBehind left;
        left.killed = endedProcess();
        const fs::path tmp = "Application/tmp";
        const fs::path core = "Application/Library/Application Support/Ravova/ZVRApp";
        const std::string stale = ".ze-tmp-" + std::to_string(left.killed) + "-abcdefghijkl";
        const std::string live = ".ze-tmp-" + std::to_string(getpid()) + "-abcdefghijkl";
        left.removed = {tmp / ("URLSessionDownload" + stale), tmp / ("MDYURLSessionDownload" + stale),
            core / (".ZEVURIVI_LAST_TIMESTAMP" + stale)};
        left.kept = {tmp / ("URLSessionDownload" + live), tmp / "notes.txt",
            core / ("ZEVURIVI_LAST_TIMESTAMP" + std::string(".ze-tmp-") + std::to_string(left.killed))};
        return left;
    }();
    return files;
}

class WeatherApplicationTest : public WeatherAgainstSandbox {
protected:
    std::string received(const std::string& service) const { return contents(received_ / (service + ".jsonl")); }

    // The case's container starts as `launches` (runs of this test on the container at the root it
    // is given) left it: played once in the program on an empty container, copied for every case
    // that starts from it, with what this sandbox recorded of them.
    void startFrom(const std::string& kind, const std::function<void(const fs::path& root)>& launches)
    {
        ASSERT_TRUE(weather::testing::copyUsedContainer(kind, container_.path(), [&](const fs::path& root) {
            platform::testing::ScopedEnvironmentVariable container("ZE_CONTAINER", root.string());
            launches(root);
        }, received_));
    }

    // A first launch showing Oslo on a container where killed writers had left their temporary
    // files (leftBehind()).
    void startFromAFirstLaunchAmongLeftovers()
    {
        startFrom("a first launch among the files of killed writers", [this](const fs::path& root) {
            const LeftBehind& left = leftBehind();
            ASSERT_GT(left.killed, 0);
            for (const auto& files : {left.removed, left.kept}) {
                for (const fs::path& file : files) {
                    fs::create_directories((root / file).parent_path());
                    std::ofstream(root / file) << "left behind";
                }
            }
            ASSERT_EQ(weather({"Oslo"}).status, 0);
        });
    }

    // A run of `places` that shows no screen but the introduction: the crash kit's work at the
    // start and the ending, for little more than the start and the end of the services.
    ProgramRun runWithoutTour(const std::vector<std::string>& places)
    {
        const std::string tour = container_.path() + "/empty.tour";
        std::ofstream{tour};
        std::vector<std::string> more{"--tour", tour};
        more.insert(more.end(), places.begin(), places.end());
        return weather(more);
    }

    // A first launch of Oslo that crashed where the launch had started the kits.
    void startFromACrashedFirstLaunch()
    {
        startFrom("a first launch that crashed", [this](const fs::path&) {
            ChildProcess crashing(arguments({"--crash-test", "Oslo"}), ChildProcess::ErrorOutput::Read);
            std::vector<std::string> lines;
            while (auto line = crashing.readLine(120))
                lines.push_back(*line);
            const std::optional<int> status = crashing.waitForExit(30);
            ASSERT_TRUE(status);
            EXPECT_TRUE(WIFSIGNALED(*status)) << testing::PrintToString(lines);
            // Whether the kit host's settings request reached the server before the crash is a race
            // the tests do not judge; the report the next run sends shows that the crash kit was
            // running.
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                [](const std::string& line) { return line.find("crashing on purpose (--crash-test)") != std::string::npos; }))
                << testing::PrintToString(lines);
        });
    }

    // The hits the web-analytics store of the container still holds; -1 when it cannot be read.
    std::int64_t storedWebAnalyticsHits() const
    {
        const fs::path store = fs::path(container_.path()) / "Application/Library" / WATDataStoreImpl::kStoreFileName;
        auto database = platform::SQLiteDatabase::open(store.string(), platform::SQLiteOpenMode::ReadOnly);
        if (!database.ok())
            return -1;
        auto count = database->prepare("SELECT COUNT(*) FROM WATHit");
        if (!count.ok() || !count->step().valueOr(false))
            return -1;
        return count->columnInt64(0);
    }
};

TEST_F(WeatherApplicationTest, ARunShowsTheTourPrintsTheForecastsAndEveryServiceIsHeard)
{
    const ProgramRun first = weather({"Oslo", "Bergen"});
    ASSERT_EQ(first.status, 0);
    EXPECT_TRUE(first.hasLine("Oslo (Oslo, "));
    EXPECT_TRUE(first.hasLine("Bergen (Vestland, "));
    // The tests' weather gives Bergen a gale at any hour: its warning is printed, and the tour's
    // warnings step had it to show (without one the step logs that it has nothing).
    EXPECT_TRUE(first.hasLine("  Warning, Kulingvarsel: Gale warning for Vestland"));
    EXPECT_FALSE(first.hasLineContaining("no place has a warning to show"));
    // A run that ends well shows no line a user reads as a failure: the missing icon (the
    // application carries none) and the now-forecast timer's lines are debug lines.
    for (const char* debugLine : {"Unable to locate application icon", "Neste nå varsel oppdatering", "Stopped now-forecast timer"})
        EXPECT_FALSE(first.hasLineContaining(debugLine)) << debugLine;

    // Every step of the tour reached its screen (a step that cannot is logged as an error).
    EXPECT_FALSE(first.hasTourTrouble()) << testing::PrintToString(first.lines);
    EXPECT_FALSE(first.hasLine("ze-weather: the introduction")) << testing::PrintToString(first.lines);
    EXPECT_FALSE(first.hasLineContaining("has no segue")) << testing::PrintToString(first.lines);
    // Every view and event reached the measurement engine: the warnings' view "obs-forecast" was
    // refused for its "-" and lost.
    EXPECT_FALSE(first.hasLineContaining("Event name must")) << testing::PrintToString(first.lines);
    EXPECT_FALSE(first.hasLineContaining("Event name is too long")) << testing::PrintToString(first.lines);
    EXPECT_TRUE(first.hasLineContaining("Tracking event 'view_obs_forecast'"));
    const std::set<std::string> expected = firstRunScreens(
        {"00-intro-1-page-1.png", "00-intro-2-page-2.png", "00-intro-3-back-page-1.png", "00-intro-4-page-2.png",
            "00-intro-5-page-3.png"},
        {"Oslo", "Bergen"}, false);
    EXPECT_EQ(filesIn(screens_), expected);
    for (const std::string& name : expected)
        EXPECT_TRUE(isPNG(screens_ / name)) << name;
    // The introduction's pages have their white text on the blue page; they were one flat colour.
    for (const char* page : {"00-intro-1-page-1.png", "00-intro-2-page-2.png", "00-intro-5-page-3.png"})
        EXPECT_GT(pixelsNear(screens_ / page, platform::Rect(0, 0, 375, 667), platform::Color::white()), 1000) << page;
    // The first list fills the screen: no white margin right of it or below it. Bergen's gale puts the
    // warnings button in that corner, whose white mark is a few dozen pixels; a margin would be the
    // whole strip (3 015 pixels).
    EXPECT_LT(pixelsNear(screens_ / "01-list.png", platform::Rect(330, 600, 45, 67), platform::Color::white(), 0.01), 150);

    // The audience heard the life cycle from start to end: the flush at the end sent the last one.
    const std::string audience = received("audience");
    for (const char* action : {"gauge.STARTED", "gauge.BACKGROUND", "gauge.CLOSED"})
        EXPECT_NE(audience.find(action), std::string::npos) << action;
    // The screens' views reached the web-analytics server as hits of the application's property.
    const std::string webAnalytics = received("webanalytics");
    EXPECT_NE(webAnalytics.find("WA-40000000-1"), std::string::npos);
    EXPECT_NE(webAnalytics.find("screenview"), std::string::npos);
    // The run queued more hits than one batch holds; its ending sent batch after batch, so none is
    // left behind to pile up under the next runs' own.
    EXPECT_GT(occurrences(webAnalytics, "WA-40000000-1"), 20u);
    EXPECT_EQ(storedWebAnalyticsHits(), 0);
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
    // The instance identity configured itself from the options when the service core announced its
    // app: its registrations name the options' sender and carry the options' app identifier.
    const std::string identity = received("instanceid");
    EXPECT_NE(identity.find("registration for sender 482910374655 scope *"), std::string::npos) << identity;
    EXPECT_NE(identity.find(R"("vav_app_id":"1:482910374655:ios:5f0e9c2a7b3d4e61")"), std::string::npos) << identity;
    // The kits' requests carry the developer token of the information dictionary (masked in the
    // record), and the audience's the hashed identifier for vendor.
    for (const char* service : {"kithost", "events"})
        EXPECT_NE(received(service).find("\"developerToken\":\"3c9e****\""), std::string::npos) << service;
    EXPECT_NE(audience.find("\"ifv\":\""), std::string::npos) << audience;

    // The next run starts from the saved places, without the introduction.
    fs::remove_all(screens_);
    const ProgramRun second = weather({});
    ASSERT_EQ(second.status, 0);
    EXPECT_TRUE(second.hasLine("Oslo (Oslo, "));
    EXPECT_EQ(filesIn(screens_), firstRunScreens({}, {"Oslo"}, false));
    // Oslo alone has no warning: the warnings step is noted, nothing else, by the step's number
    // (it was "tour line 0", a line the default tour does not have).
    EXPECT_TRUE(second.hasLine("ze-weather: default tour step 5 (warnings): no place has a warning to show"))
        << testing::PrintToString(second.lines);
    EXPECT_FALSE(second.hasTourTrouble()) << testing::PrintToString(second.lines);
}

TEST_F(WeatherApplicationTest, OnAPadTheTourShowsEachPlaceBesideTheList)
{
    platform::testing::ScopedEnvironmentVariable pad("ZE_DEVICE_IDIOM", "pad");
    const ProgramRun run = weather({"Oslo", "Bergen"});
    ASSERT_EQ(run.status, 0);
    const std::set<std::string> expected = firstRunScreens(
        {"00-intro-1-page-1.png", "00-intro-2-page-2.png", "00-intro-3-back-page-1.png", "00-intro-4-page-2.png"},
        {"Oslo", "Bergen"}, true);
    EXPECT_EQ(filesIn(screens_), expected);
    // The pad's screen, 768 points wide at scale 2, not the phone's 375.
    for (const std::string& name : expected)
        EXPECT_EQ(pngWidth(screens_ / name), 1536u) << name;
    EXPECT_TRUE(run.hasLine("Bergen (Vestland, "));
    EXPECT_TRUE(run.hasLine("  Warning, Kulingvarsel: Gale warning for Vestland"));
    EXPECT_FALSE(run.hasLineContaining("no place has a warning to show"));
    EXPECT_FALSE(run.hasTourTrouble()) << testing::PrintToString(run.lines);
}

// The tour searched for Bergen whatever the run's places were. Against a server that cannot show
// Bergen (here its forecast is refused) the run waited for it, skipped the screens that needed it
// and exited 1 although every place asked for was shown. The tour searches for the run's own places;
// the exit status is 1 only for a place that could not be shown.
TEST_F(WeatherApplicationTest, AgainstAServerWithoutBergenTheTourShowsTheRunsOwnPlaces)
{
    startSandbox({"--fault", "/place/Norway/Vestland/Bergen/Bergen/varsel.xml=404"});
    const ProgramRun run = weather({"Tromsø"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_TRUE(run.hasLine("Tromsø ("));
    EXPECT_FALSE(run.hasTourTrouble()) << testing::PrintToString(run.lines);
    EXPECT_EQ(filesIn(screens_), firstRunScreens({"00-intro-1-page-1.png", "00-intro-2-page-2.png", "00-intro-3-back-page-1.png",
                                                      "00-intro-4-page-2.png", "00-intro-5-page-3.png"},
                                     {"Tromsø"}, false));
}

// A search of a tour that finds nothing ends with its answer, and the pick after it has nothing to
// pick: both are noted, the screens are still taken, and the run's status is its places'.
TEST_F(WeatherApplicationTest, ATourSearchThatFindsNothingNeitherWaitsNorFailsTheRun)
{
    const std::string tour = container_.path() + "/nothing.tour";
    std::ofstream(tour) << "search Xyzzyplugh\npick 1\nlist\n";
    const ProgramRun run = weather({"--tour", tour, "Oslo"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_TRUE(run.hasLine("ze-weather: tour line 1: no place found for \"Xyzzyplugh\""));
    EXPECT_TRUE(run.hasLine("ze-weather: tour line 2: nothing found to pick"));
    EXPECT_FALSE(run.hasLineContaining("did not come")) << testing::PrintToString(run.lines);
    for (const char* name : {"01-search.png", "02-pick-1.png", "03-list.png"})
        EXPECT_TRUE(isPNG(screens_ / name)) << name;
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

// A step waiting for a server that holds its answer (here the detail's now forecast, waited for up to
// 20 s) did not hear a stop signal: the run stayed in the step until the watchdog cut it off 10 s
// after the signal, without its ending, so nothing the services held was sent. The wait ends on
// the signal and the run ends as a stopped run does, through its ending.
TEST_F(WeatherApplicationTest, SigtermEndsAStepThatWaitsOnAHeldServer)
{
    startSandbox({"--fault", "/place/Norway/Oslo/Oslo/Oslo/varsel_nu.xml=hang"});
    const std::string tour = container_.path() + "/held.tour";
    std::ofstream(tour) << "detail 1\nlist\n";
    ChildProcess program(arguments({"--tour", tour, "Oslo"}), ChildProcess::ErrorOutput::Read);
    std::vector<std::string> lines;
    bool waiting = false;
    while (auto line = program.readLine(120)) {
        lines.push_back(*line);
        if (line->find("tour line 1: waiting for the now forecast of Oslo") != std::string::npos) {
            waiting = true;
            break;
        }
    }
    ASSERT_TRUE(waiting) << testing::PrintToString(lines);
    ASSERT_TRUE(program.signal(SIGTERM));
    while (auto line = program.readLine(60))
        lines.push_back(*line);
    EXPECT_EQ(program.stop(0), 128 + SIGTERM);
    const auto said = [&](const std::string& part) {
        return std::ranges::any_of(lines, [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_FALSE(said("the run did not end within")) << testing::PrintToString(lines);
    EXPECT_TRUE(said("ze-weather: tour line 1: the run was stopped here; the step after it is skipped")) << testing::PrintToString(lines);
    EXPECT_FALSE(said("did not come within")) << testing::PrintToString(lines);
    EXPECT_FALSE(said("02-list.png")) << "the tour went on after the signal";
    EXPECT_NE(received("audience").find("gauge.CLOSED"), std::string::npos) << "the ending did not run or flush";
}

// Files written through a temporary name whose writer was killed before renaming stayed for ever
// where no store swept them: a download's file in tmp/ and the core's timestamp beside its file.
TEST_F(WeatherApplicationTest, AStartRemovesTheTemporaryFilesOfKilledWritersAndNothingElse)
{
    startFromAFirstLaunchAmongLeftovers();
    const fs::path container = container_.path();
    for (const fs::path& file : leftBehind().removed)
        EXPECT_FALSE(fs::exists(container / file)) << file;
    for (const fs::path& file : leftBehind().kept)
        EXPECT_TRUE(fs::exists(container / file)) << file;
}

TEST_F(WeatherApplicationTest, ACrashIsReportedByTheNextRun)
{
    startFromACrashedFirstLaunch();
    EXPECT_EQ(received("crash"), "") << "a report went out before the run that crashed had ended";

    const ProgramRun next = runWithoutTour({});
    ASSERT_EQ(next.status, 0);
    const std::string reports = received("crash");
    EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 1) << reports;
    EXPECT_NE(reports.find("\"crash\":"), std::string::npos) << reports;
    // Sent once: the run after finds nothing left to send.
    ASSERT_EQ(runWithoutTour({}).status, 0);
    EXPECT_EQ(received("crash"), reports);
}

// Crashing launches in a row: a launch may move the report before it into processing and crash
// before symbolicating it. Every report still reaches the server symbolicated, naming the function
// that crashed.
TEST_F(WeatherApplicationTest, CrashingLaunchesInARowSendEveryReportWithItsSymbols)
{
    startFromACrashedFirstLaunch();
    {
        ChildProcess crashing(arguments({"--crash-test", "Oslo"}), ChildProcess::ErrorOutput::Read);
        while (crashing.readLine(120)) {
        }
        const std::optional<int> status = crashing.waitForExit(30);
        ASSERT_TRUE(status && WIFSIGNALED(*status));
    }
    ASSERT_EQ(runWithoutTour({}).status, 0);
    const std::string reports = received("crash");
    ASSERT_EQ(std::count(reports.begin(), reports.end(), '\n'), 2) << reports;
    std::istringstream lines(reports);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.find("\"crashedSymbols\":[\"Mayday::crash()\""), std::string::npos) << line;
    }
}

// A report folder left half removed in the crash kit's "processing" (its metadata gone) can never be
// sent: the next run removes it and its ending has nothing of the crash kit's to wait for.
TEST_F(WeatherApplicationTest, AHalfRemovedCrashReportCostsTheNextRunNothing)
{
    startFromAFirstLaunchAmongLeftovers();
    fs::path processing;
    for (const auto& entry : fs::recursive_directory_iterator(container_.path())) {
        if (entry.is_directory() && entry.path().filename() == "processing"
            && entry.path().string().find("mayday.data") != std::string::npos)
            processing = entry.path();
    }
    ASSERT_FALSE(processing.empty()) << "the crash kit made no tree";
    const fs::path half = processing / "half-removed";
    fs::create_directories(half);
    std::ofstream(half / "signal.mdyrecord") << "{\"signal\":{\"time\":5}}\n";

    const ProgramRun next = runWithoutTour({"Oslo"});
    ASSERT_EQ(next.status, 0);
    EXPECT_FALSE(fs::exists(half));
    EXPECT_FALSE(next.hasLineContaining("a crash report was not sent")) << testing::PrintToString(next.lines);
    EXPECT_FALSE(next.hasLineContaining("Unable to read identifier")) << testing::PrintToString(next.lines);
}

// A hit store that cannot be opened (its file bound read-only in place, which no other store's file
// shares and which is no fault of the file's, so it is not set aside) turns web analytics off with
// an error; the run goes on and ends as any other, and the other services are heard as usual.
TEST_F(WeatherApplicationTest, AWebAnalyticsStoreThatCannotBeOpenedTurnsOnlyTheTrackerOff)
{
    const fs::path store = fs::path(container_.path()) / "Application/Library" / WATDataStoreImpl::kStoreFileName;
    fs::create_directories(store.parent_path());
    std::ofstream{store};
    platform::testing::ScopedReadOnlyFolder readOnly(store.string());
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.reason();
    ChildProcess program(arguments({"Oslo"}), ChildProcess::ErrorOutput::Read);
    ProgramRun run;
    while (auto line = program.readLine(60))
        run.lines.push_back(*line);
    const std::optional<int> status = program.waitForExit(10);
    if (!status) {
        program.stop(SIGKILL);
        FAIL() << "ze-weather did not end: " << testing::PrintToString(run.lines);
    }
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << testing::PrintToString(run.lines);
    EXPECT_TRUE(run.hasLine("Oslo (Oslo, "));
    EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(), [](const std::string& line) {
        return line.find("cannot write ") != std::string::npos && line.find(": the file system is read-only") != std::string::npos;
    })) << testing::PrintToString(run.lines);
    EXPECT_FALSE(fs::exists(platform::DamagedFiles::asidePath(store.string())));
    EXPECT_EQ(received("webanalytics"), "");
    EXPECT_NE(received("remoteconfig").find("fetch from no.ze.weather"), std::string::npos);
}

TEST_F(WeatherApplicationTest, ABadTourFileIsABadArgument)
{
    const std::string tour = container_.path() + "/bad.tour";
    std::ofstream(tour) << "list\npng /etc/passwd\n";
    const ProgramRun run = weather({"--tour", tour, "Oslo"});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.hasLine("ze-weather: tour line 2: unknown step \"png\""));
    EXPECT_FALSE(fs::exists(screens_));
    // A driver command's arguments are checked with the rest: "tap 10" was found mid-run, its
    // pictures written and the run ending 0.
    std::ofstream(tour) << "list\ndetail 1\ntap 10\n";
    const ProgramRun tap = weather({"--tour", tour, "Oslo"});
    EXPECT_EQ(tap.status, 2);
    EXPECT_EQ(tap.lines, std::vector<std::string>{"ze-weather: tour line 3: Command \"tap 10\": takes two numbers"});
    EXPECT_FALSE(fs::exists(screens_));
    EXPECT_EQ(weather({"--tour", container_.path() + "/missing.tour", "Oslo"}).status, 2);
    // A relative path is read from the current folder, which the refusal names: the user may have
    // meant it from another.
    const ProgramRun relative = weather({"--tour", "missing.tour", "Oslo"});
    EXPECT_EQ(relative.status, 2);
    EXPECT_TRUE(relative.hasLine("ze-weather: --tour: cannot read missing.tour in " + fs::current_path().string()
                    + ": No such file or directory")) << testing::PrintToString(relative.lines);
}

// A Norwegian phone in Oslo keeping Narvik, whose forecast the server refuses: it stays stale, so
// coming back to the front pops the top screen and dismisses what that presents. The meteogram the
// detail had presented stayed on top for good: every picture from the return on was the landscape
// meteogram, 1334 pixels wide, also after turning the phone upright and after the list step. A step
// that fails is shown too, and says its line.
TEST_F(WeatherApplicationTest, ComingBackToTheFrontWithAStalePlaceLeavesTheMeteogram)
{
    platform::testing::ScopedEnvironmentVariable language("ZE_PREFERRED_LANGUAGES", "nb-NO");
    platform::testing::ScopedEnvironmentVariable locale("ZE_LOCALE", "nb_NO");
    platform::testing::ScopedEnvironmentVariable zone("ZE_TIME_ZONE", "Europe/Oslo");
    startSandbox({"--fault", "/sted/Norway/Nordland/Narvik/Narvik/varsel.xml=500"});
    const std::string tour = container_.path() + "/stale.tour";
    // The alert saying Narvik's download failed holds the screen until it is answered; coming back
    // to the front tries Narvik again, and the alert of that try may come up at any step after it,
    // so only steps an alert lets through follow (a turn of the device is one).
    // The last step fails as it is taken (no view has that label, or the alert holds the screen).
    std::ofstream(tour) << "tap-label Senere\nlist\ndetail 1\nrotate landscape-left\nbackground\nforeground\nrotate portrait\n"
                           "tap-label Nowhere\n";
    const ProgramRun run = weather({"--tour", tour, "Narvik", "Kiruna"});
    // Narvik's forecast could not be shown.
    EXPECT_EQ(run.status, 1) << testing::PrintToString(run.lines);
    const struct {
        const char* screen;
        std::uint32_t width;
    } screens[] = {
        {"01-tap-label.png", 750}, {"02-list.png", 750}, {"03-detail-1.png", 750}, {"04-rotate.png", 1334}, {"05-background.png", 1334},
        {"06-foreground.png", 750}, {"07-rotate.png", 750}, {"08-tap-label.png", 750},
    };
    for (const auto& [screen, width] : screens)
        EXPECT_EQ(pngWidth(screens_ / screen), width) << screen;
    EXPECT_TRUE(run.hasLineContaining("ze-weather: tour line 8: ")) << testing::PrintToString(run.lines);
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
