// The tour's screens against a root that saved state brought back: a root the tour cannot walk (a
// damaged or foreign state file can name the place list alone) gives an error for every step. A
// driver command the driver refuses is reported with the step's line, as every other step is.

#include "tools/app/WeatherScreens.h"
#include "tools/app/WeatherTour.h"

#include "platform/ui/application/Application.h"
#include "platform/ui/application/ApplicationDriver.h"
#include "tests/support/TemporaryContainer.h"
#include "ui/phone/ZEForecastListViewController.h"

#include <gtest/gtest.h>

namespace {

TEST(WeatherScreensTest, ARootOfAnotherKindIsAnErrorNotACrash)
{
    platform::testing::TemporaryContainer container;
    platform::ApplicationDriver driver(std::make_shared<platform::ApplicationDelegate>());
    weather::WeatherScreens screens;
    screens.followRoot(ZEForecastListViewController::make());
    for (const auto kind : {weather::TourStep::Kind::List, weather::TourStep::Kind::Detail, weather::TourStep::Kind::Back}) {
        const weather::TourStep step{kind, 0, {}, 3};
        const platform::Result<void> done = screens.perform(step, driver);
        ASSERT_FALSE(done.ok());
        EXPECT_NE(done.error().localizedDescription().find("tour line 3: the screen shown is neither"), std::string::npos)
            << done.error().localizedDescription();
    }
}

// A driver command that failed was reported as the driver said it, without the line it was written on.
TEST(WeatherScreensTest, ADriverCommandRefusedNamesItsLine)
{
    platform::testing::TemporaryContainer container;
    platform::ApplicationDriver driver(std::make_shared<platform::ApplicationDelegate>());
    weather::WeatherScreens screens;
    const auto steps = weather::parseTour("# tapped\n\n\ntap-label Nowhere\n");
    ASSERT_TRUE(steps.ok());
    const platform::Result<void> done = screens.perform(steps->at(0), driver);
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().localizedDescription().starts_with("tour line 4: Command \"tap-label Nowhere\": no shown, uncovered view"))
        << done.error().localizedDescription();
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The tour against a ze-sandbox: the application's links and alerts as a user meets them.

#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/tools/app/WeatherAgainstSandbox.h"

#include "platform/graphics/Image.h"

#include <filesystem>
#include <fstream>

namespace {

using platform::testing::ScopedEnvironmentVariable;

// The lines that name a tour line: what a tour file's step said or why it failed.
std::vector<std::string> tourLines(const ProgramRun& run)
{
    std::vector<std::string> lines;
    for (const std::string& line : run.lines)
        if (line.find("tour line") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// What was said of tour lines beyond the waits that last (a loaded machine makes those).
std::vector<std::string> tourProblems(const ProgramRun& run)
{
    std::vector<std::string> lines = tourLines(run);
    std::erase_if(lines, [](const std::string& line) { return line.find(": waiting for ") != std::string::npos; });
    return lines;
}

class WeatherTourAgainstSandbox : public WeatherAgainstSandbox {
protected:
    // A run of `tour` (one step a line) for `places`.
    ProgramRun tourRun(const std::string& tour, const std::vector<std::string>& places)
    {
        const std::string file = container_.path() + "/" + std::to_string(++tours_) + ".tour";
        std::ofstream(file) << tour;
        std::vector<std::string> more{"--tour", file};
        more.insert(more.end(), places.begin(), places.end());
        return weather(more);
    }

    ScopedEnvironmentVariable noPosition_{"ZE_DEVICE_POSITION", std::nullopt};
    int tours_ = 0;
};

// Every form of link the application takes, over every screen it presents: each screen the link
// leaves is closed, or closes as a user closes it, and the list under it takes a tap again.
struct LinkCase {
    const char* device;
    const char* link;
};

class LinkOverEveryScreen : public WeatherTourAgainstSandbox, public ::testing::WithParamInterface<LinkCase> {};

// On a phone the meteogram stayed after a link that names no shown place: the link popped the
// detail that presented it, and only that detail turned it away when the phone stood up again.
TEST_P(LinkOverEveryScreen, LeavesEveryScreenClosedOrClosable)
{
    const LinkCase& c = GetParam();
    ScopedEnvironmentVariable idiom("ZE_DEVICE_IDIOM", std::string(c.device));
    const std::string link = c.link;
    std::string tour;
    if (std::string(c.device) == "phone") {
        // What the detail presented goes with it; what the list presented closes with its Close.
        tour = "detail 2\ntexts\nopen " + link + "\ntap-label Bergen\nlist\n"
               "detail 2\nmeteogram\nopen " + link + "\nrotate portrait\ntap-label Bergen\nlist\n"
               "warnings\nopen " + link + "\ntap-label Close\ntap-label Bergen\nlist\n"
               "settings\nopen " + link + "\ntap-label Close\ntap-label Bergen\n";
    } else {
        // The pad's link changes nothing: its popovers close as a finger lands outside them, at
        // the detail's far corner.
        tour = "warnings\nopen " + link + "\ntap 760 1010\ntap-label Bergen\n"
               "settings\nopen " + link + "\ntap 760 1010\ntap-label Bergen\n";
    }
    const ProgramRun run = tourRun(tour, {"Oslo", "Bergen"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(tourLines(run), std::vector<std::string>{}) << testing::PrintToString(run.lines);
}

INSTANTIATE_TEST_SUITE_P(AllForms, LinkOverEveryScreen,
    ::testing::Values(LinkCase{"phone", "zeweather://open"}, LinkCase{"phone", "zeweather://open?wiget_url_parameter="},
        LinkCase{"phone", "zeweather://open?utm_source=news&utm_campaign=storm"}, LinkCase{"pad", "zeweather://open"},
        LinkCase{"pad", "zeweather://open?wiget_url_parameter="},
        LinkCase{"pad", "zeweather://open?utm_source=news&utm_campaign=storm"}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.device) + std::to_string(info.index); });

// Touches went through an alert's shade: Settings' Close behind the position-access alert closed
// the settings, and a tour could not answer the alert, whose buttons had no label.
TEST_F(WeatherTourAgainstSandbox, AnAlertHoldsTheScreenUntilItIsAnswered)
{
    const ProgramRun run = tourRun("settings\nposition\ntap 5 5\ntap-label Close\ntap-label Close\ndetail 1\n", {"Bergen"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    const std::vector<std::string> lines = tourLines(run);
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(run.lines);
    EXPECT_TRUE(lines[0].starts_with("ze-weather: tour line 2: the position switch went back off: \"")) << lines[0];
    // The step behind the alert is refused with the alert and how to answer it; "Close" answers
    // the alert (its button is in front), not the settings behind it, which then go on.
    EXPECT_TRUE(lines[1].starts_with("ze-weather: tour line 3: the alert \"")) << lines[1];
    EXPECT_NE(lines[1].find("\" holds the screen, and this step would tap behind it; answer it first (\"tap-label Close\")"),
        std::string::npos) << lines[1];
}

// With "Download failed" up, a tap on the list opened a detail beneath it and the settings button
// opened Settings over it.
TEST_F(WeatherTourAgainstSandbox, DownloadFailedIsAnsweredBeforeAnythingBehindIt)
{
    startSandbox({"--fault", "/place/Sweden/Norrbotten/Kiruna/Kiruna/varsel.xml=500"});
    const ProgramRun run = tourRun("search Kiruna\npick 1\ndetail 1\nsettings\ntap 5 5\ntap-label Later\ndetail 1\n", {"Oslo"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    const std::vector<std::string> lines = tourLines(run);
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(run.lines);
    EXPECT_TRUE(lines[0].starts_with("ze-weather: tour line 2: the forecast of Kiruna could not be loaded")) << lines[0];
    for (int line : {3, 4, 5})
        EXPECT_EQ(lines[static_cast<std::size_t>(line - 2)], "ze-weather: tour line " + std::to_string(line)
            + ": the alert \"Download failed\" holds the screen, and this step would tap behind it; answer it first "
              "(\"tap-label Later\" or \"tap-label Try again\")");
}

// The default tour, meeting an alert (the position lookup failed), answers it and goes on: it
// pressed "Set as favourite" under "No forecast for your position".
TEST_F(WeatherTourAgainstSandbox, TheDefaultTourAnswersAnAlertItMeets)
{
    ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", std::string("59.91,10.75"));
    startSandbox({"--fault", "/_/websvc/latlon2p.aspx=500"});
    const ProgramRun run = weather({"Oslo", "Bergen"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_TRUE(run.hasLineContaining(": the alert \"No forecast for your position\" was shown; answered \"Close\" first"))
        << testing::PrintToString(run.lines);
    // Nothing else is said of its steps but the position step's failure, which the lookup's fault
    // makes: no step tapped behind the alert, nor failed for it.
    for (const std::string& line : run.lines) {
        if (line.find("default tour step") == std::string::npos || line.find(": waiting for ") != std::string::npos)
            continue;
        EXPECT_TRUE(line.ends_with(": the alert \"No forecast for your position\" was shown; answered \"Close\" first")
            || line.ends_with("(position): the place at the device's position or its forecast could not be loaded")) << line;
    }
}

// Deleting the pad's last place left its pages beside the empty list: "page 2" and "map" showed
// Bergen's hour-by-hour page and map next to "Search for a place to see its forecast here.". The
// detail empties with the list, and has no pages to show.
TEST_F(WeatherTourAgainstSandbox, ThePadsDetailEmptiesWithItsList)
{
    ScopedEnvironmentVariable idiom("ZE_DEVICE_IDIOM", std::string("pad"));
    const ProgramRun run = tourRun("edit\ndelete 1\ndone\npage 2\nmap\n", {"Bergen"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(tourProblems(run), (std::vector<std::string>{
        "ze-weather: tour line 4: the detail shows no place, so it has no \"page\"",
        "ze-weather: tour line 5: the detail shows no place, so it has no \"map\""}))
        << testing::PrintToString(run.lines);
}

// A pad window narrower than both columns (its screen shared with another application): at 320
// points the detail had no width, yet "map" said the map was shown over the list alone. The list
// now lies over the detail until a place is opened, which shows the detail alone; a step on the
// list brings the list back. From 678 points the columns stand side by side.
TEST_F(WeatherTourAgainstSandbox, APadWindowTooNarrowForBothColumnsShowsOneAtATime)
{
    const std::string covered = ": the list covers the detail in a window this narrow; a place opened (\"detail N\") shows it";
    struct Case {
        int width;
        std::vector<std::string> lines;
    } const cases[] = {
        {320, {"ze-weather: tour line 1" + covered, "ze-weather: tour line 6" + covered}},
        {507, {"ze-weather: tour line 1" + covered, "ze-weather: tour line 6" + covered}},
        {694, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const std::string profile = container_.path() + "/pad-" + std::to_string(c.width) + ".json";
        std::ofstream(profile) << "{\"idiom\": \"pad\", \"screenWidth\": " << c.width << ", \"screenHeight\": 1024}";
        ScopedEnvironmentVariable device("ZE_DEVICE_PROFILE", profile);
        const ProgramRun run = tourRun("map\ndetail 1\npage 2\nmap\nlist\nmap\nsearch Oslo\npick 1\nmap\n", {"Bergen"});
        EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
        EXPECT_EQ(tourProblems(run), c.lines) << testing::PrintToString(run.lines);
    }
}

// What the default tour said of its steps, beyond the waits that last.
std::vector<std::string> defaultTourLines(const ProgramRun& run)
{
    std::vector<std::string> said;
    for (const std::string& line : run.lines)
        if (line.find("default tour step") != std::string::npos && line.find(": waiting for ") == std::string::npos)
            said.push_back(line);
    return said;
}

// A step takes the screens as a user does: from the list. "detail N" over a detail stacked a second
// one, which Back then showed instead of the list, and whose meteogram the hidden one presented on a
// turn.
struct ListCase {
    const char* name;
    std::vector<std::string> sandbox;
    const char* position; // the device's, or none
    std::vector<std::string> places;
    const char* tour;

    friend void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }
};

class StepsFromTheList : public WeatherTourAgainstSandbox, public ::testing::WithParamInterface<ListCase> {};

TEST_P(StepsFromTheList, LeaveNoScreenAUserCannotReach)
{
    const ListCase& c = GetParam();
    std::optional<ScopedEnvironmentVariable> position;
    if (c.position)
        position.emplace("ZE_DEVICE_POSITION", std::string(c.position));
    if (!c.sandbox.empty())
        startSandbox(c.sandbox);
    const ProgramRun run = tourRun(c.tour, c.places);
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    // The settings step taps the list's own button: it is shown, with nothing over it.
    EXPECT_EQ(tourLines(run), std::vector<std::string>{}) << testing::PrintToString(run.lines);
}

INSTANTIATE_TEST_SUITE_P(LinksAndDetails, StepsFromTheList,
    ::testing::Values(
        ListCase{"DetailOverADetail", {}, nullptr, {"Oslo", "Bergen"},
            "detail 1\ndetail 2\nmeteogram\nrotate portrait\nback\nsettings\ntap-label Close\n"}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// How bright a picture the tour wrote (at scale 2) is across the middle of the screen, from 0 (black)
// to 1 (white).
double middleBrightness(const std::filesystem::path& png)
{
    auto image = platform::Image::fromPNGFile(png.string(), 2);
    if (!image.ok())
        return -1;
    double sum = 0;
    int count = 0;
    for (int y = image->pixelHeight() / 3; y < image->pixelHeight() * 2 / 3; y += 5)
        for (int x = 0; x < image->pixelWidth(); x += 5) {
            const platform::Color pixel = image->pixel(x, y);
            sum += (pixel.red + pixel.green + pixel.blue) / 3;
            ++count;
        }
    return count ? sum / count : -1;
}

// A widget link taken while the place at the device's position was still looked up did nothing:
// the list stayed "Searching…", and no detail opened when the place was found. Coming back to the
// front looks the position up again; the link taken then opens the favourite's detail with its
// loading overlay over the screen (the list shows none), Back leads to the list, and the list's
// steps go on.
TEST_F(WeatherTourAgainstSandbox, AWidgetLinkWhileThePositionIsLookedUpOpensTheFavouritesDetail)
{
    ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", std::string("59.91,10.75"));
    // Each lookup answers 6 s late: the link, two steps after the return to the front, comes
    // while it is out even on a loaded machine.
    startSandbox({"--fault", "/_/websvc/latlon2p.aspx=late6"});
    const ProgramRun run = tourRun(
        "list\nbackground\nforeground\nopen zeweather://open?wiget_url_parameter=x\nback\nsettings\ntap-label Close\n", {"Bergen"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(tourProblems(run), std::vector<std::string>{}) << testing::PrintToString(run.lines);
    const double list = middleBrightness(screens_ / "03-foreground.png");
    const double linked = middleBrightness(screens_ / "04-open.png");
    EXPECT_GT(list, 0.8);
    EXPECT_LT(linked, 0.7) << "the link's screen is not under the loading overlay";
    EXPECT_GT(middleBrightness(screens_ / "05-back.png"), 0.8);
}

// The pad beside a recently visited place (Narvik) showed the place found at the device's position
// (Oslo) once it came, with no row selected: the list's rows were reloaded without their selection
// on every download, and a list with none selected gives the detail the favourite. Coming back to
// the front looks the position up again; the place found now is the favourite, and the detail
// keeps Narvik, its row selected.
TEST_F(WeatherTourAgainstSandbox, ThePadKeepsARecentPlaceShownWhenThePositionsPlaceIsFound)
{
    ScopedEnvironmentVariable idiom("ZE_DEVICE_IDIOM", std::string("pad"));
    ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", std::string("59.91,10.75"));
    startSandbox({"--fault", "/_/websvc/latlon2p.aspx=late3", "--fault", "/kart/TabletFullScreenMap.svg=late6"});
    const ProgramRun run = tourRun("list\ndetail 2\nbackground\nforeground\nmap\npage 1\n", {"Bergen", "Narvik"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(tourProblems(run), std::vector<std::string>{}) << testing::PrintToString(run.lines);
    // The page the detail loaded last, for "page 1": Narvik's overview.
    std::string lastPage;
    for (const std::string& line : run.lines)
        if (line.find("Loading web: ") != std::string::npos && line.find("_nettbrett.html") != std::string::npos)
            lastPage = line;
    EXPECT_NE(lastPage.find("/Narvik/Narvik/oversikt_nettbrett.html"), std::string::npos) << lastPage;
}

// "detail N" counted the places shown: with the first place of the run not found, "detail 1" showed
// the second; and a detail of a place a phone's list had dropped (it keeps six recently visited
// places) was shown on its own, a screen no user reaches. N is the N-th place the run names, and a
// step naming one the list does not show says so.
TEST_F(WeatherTourAgainstSandbox, ADetailStepCountsThePlacesTheRunNames)
{
    ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", std::string("59.91,10.75"));
    const ProgramRun run = tourRun("detail 1\ndetail 9\ndetail 2\n",
        {"Xyzzyplugh", "Bergen", "Trondheim", "Stavanger", "Tromsø", "Kristiansand", "Bodø", "Narvik", "Alta"});
    // A place could not be shown.
    EXPECT_EQ(run.status, 1) << testing::PrintToString(run.lines);
    EXPECT_EQ(tourProblems(run), (std::vector<std::string>{
        "ze-weather: tour line 1: place 1 of the run, \"Xyzzyplugh\", is not shown: no place found",
        "ze-weather: tour line 2: Alta is not in the list (it keeps the 6 recently visited places last added)"}))
        << testing::PrintToString(run.lines);
}

// The default tour played around what it met in silence: with one place near Oslo, its "delete-1"
// removed the place found at the position (moved into the list when the place shown became the
// favourite). It says what it leaves out: the run's place not found, and a removal with no place of
// the run in the list; the other place keeps its number in the run.
TEST_F(WeatherTourAgainstSandbox, TheDefaultTourSaysWhatItLeavesOut)
{
    ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", std::string("59.91,10.75"));
    const ProgramRun run = weather({"Xyzzyplugh", "Bergen"});
    EXPECT_EQ(run.status, 1) << testing::PrintToString(run.lines);
    EXPECT_TRUE(run.hasLine("ze-weather: the tour leaves out place 1 of the run, \"Xyzzyplugh\": no place found"))
        << testing::PrintToString(run.lines);
    EXPECT_EQ(defaultTourLines(run), (std::vector<std::string>{
        "ze-weather: default tour step 9 (delete-1): skipped: its row 1 holds Oslo, no place of the run, and no other row holds one"}))
        << testing::PrintToString(run.lines);
    EXPECT_TRUE(std::filesystem::exists(screens_ / "07-detail-2.png"));
}

// A tour file started at once, its first screen showing the place at the device's position still
// "Searching…" (and a widget link opening a detail with no forecast); it waits, as the default tour
// does, for the places listed and that place, so the link opens the detail of the place found, with
// its text forecasts.
TEST_F(WeatherTourAgainstSandbox, ATourFileStartsOnceThePlaceAtThePositionIsIn)
{
    ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", std::string("59.91,10.75"));
    startSandbox({"--fault", "/_/websvc/latlon2p.aspx=late3"});
    const ProgramRun run = tourRun("open zeweather://open?wiget_url_parameter=x\ntexts\n", {"Bergen"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(tourProblems(run), std::vector<std::string>{}) << testing::PrintToString(run.lines);
}

// A first launch whose first two places' forecasts are refused: Kiruna's always, Alta's twice. Kiruna,
// the new favourite, was loaded a second time when the store took it, so three "Download failed"
// came up over the introduction for two places; its walk answered one, then could not tap Next
// under the next, wrote one page of five, and left the introduction to the tour's list step. Each
// place is loaded once, and the walk answers every alert that covers it.
class RefusedForecastsAtFirstLaunch : public WeatherTourAgainstSandbox {
protected:
    bool keepsSandboxLog() const override { return true; }
    std::vector<std::string> sandboxOptions() const override
    {
        return {"--fault", "/place/Sweden/Norrbotten/Kiruna/Kiruna/varsel.xml=500", "--fault", "/place/Norway/Finnmark/Alta/Alta/varsel.xml=500x2"};
    }

    // How often the sandbox was asked for `path`.
    std::size_t requestsFor(const std::string& path) const
    {
        std::ifstream file(sandboxLog_);
        std::size_t count = 0;
        for (std::string line; std::getline(file, line);)
            count += line.find("GET " + path + " -> ") != std::string::npos ? 1 : 0;
        return count;
    }
};

TEST_F(RefusedForecastsAtFirstLaunch, OneAlertForEachPlaceAndTheWholeIntroductionWalked)
{
    const ProgramRun run = weather({"Kiruna", "Alta", "Bergen"});
    // Two places could not be shown.
    EXPECT_EQ(run.status, 1) << testing::PrintToString(run.lines);
    EXPECT_EQ(requestsFor("/place/Sweden/Norrbotten/Kiruna/Kiruna/varsel.xml"), 1u);
    EXPECT_EQ(requestsFor("/place/Norway/Finnmark/Alta/Alta/varsel.xml"), 1u);
    std::vector<std::string> introduction;
    for (const std::string& line : run.lines)
        if (line.find("the introduction") != std::string::npos)
            introduction.push_back(line);
    const std::string answered = "ze-weather: the introduction: the alert \"Download failed\" was shown; answered \"Later\" first";
    EXPECT_EQ(introduction, (std::vector<std::string>{answered, answered})) << testing::PrintToString(run.lines);
    // Page 1, page 2, page 1 again after Back, page 2 and page 3, whose Get started ends it.
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(screens_))
        if (entry.path().filename().string().starts_with("00-intro-"))
            pages.push_back(entry.path().filename().string());
    std::ranges::sort(pages);
    EXPECT_EQ(pages, (std::vector<std::string>{"00-intro-1-page-1.png", "00-intro-2-page-2.png", "00-intro-3-back-page-1.png",
                         "00-intro-4-page-2.png", "00-intro-5-page-3.png"}));
    EXPECT_EQ(defaultTourLines(run), std::vector<std::string>{}) << testing::PrintToString(run.lines);
}

// The places scripts/run.sh gives ze-weather when it is started without arguments, as its own
// script file names them; none when it names none (ze-weather then shows the saved favourite).
std::vector<std::string> runScriptDefaultPlaces()
{
    platform::testing::ChildProcess shell({"/bin/bash", "-c",
        "f=\"$0/lib/default-run.sh\"; if [[ -f $f ]]; then source \"$f\"; printf '%s\\n' \"${default_run_places[@]}\"; fi",
        ZE_SCRIPTS_DIR}, platform::testing::ChildProcess::ErrorOutput::Read);
    std::vector<std::string> places;
    while (auto line = shell.readLine(30))
        places.push_back(*line);
    EXPECT_EQ(shell.stop(0), 0);
    return places;
}

// scripts/run.sh as the README has it: no arguments, the device near Oslo. Every step of the
// default tour reaches its screen on a phone and on a pad, none skipped or changed: the script
// left the places to ze-weather, Oslo alone, whose warnings step had nothing to show.
class RunScriptDefault : public WeatherTourAgainstSandbox, public ::testing::WithParamInterface<const char*> {};

TEST_P(RunScriptDefault, EveryStepOfTheDefaultTourShowsItsScreen)
{
    ScopedEnvironmentVariable idiom("ZE_DEVICE_IDIOM", std::string(GetParam()));
    ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", std::string("59.91,10.75"));
    const ProgramRun run = weather(runScriptDefaultPlaces());
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(defaultTourLines(run), std::vector<std::string>{}) << testing::PrintToString(run.lines);
}

INSTANTIATE_TEST_SUITE_P(PhoneAndPad, RunScriptDefault, ::testing::Values("phone", "pad"));

// A pad near Oslo showing Oslo and Bergen: Oslo, found at the position, is the favourite, and the
// list has Bergen alone. The tour's editing said "move-1-2" and "delete-2" failed; it now says what
// it leaves out and what it removes instead, and puts that place back. The tour waits for the place
// at the position before its first step, so the lines are the same whether that place or the run's
// come in first: the pick of a place that came before it failed ("the pages of Bergen did not
// come"). "detail-1" shows Oslo, the favourite's row, not the page shown before it.
TEST_F(WeatherTourAgainstSandbox, ThePadsDefaultTourFitsAListShorterThanTheRunsPlaces)
{
    ScopedEnvironmentVariable idiom("ZE_DEVICE_IDIOM", std::string("pad"));
    ScopedEnvironmentVariable position("ZE_DEVICE_POSITION", std::string("59.91,10.75"));
    const ProgramRun run = weather({"Oslo", "Bergen"});
    EXPECT_EQ(run.status, 0) << testing::PrintToString(run.lines);
    EXPECT_EQ(defaultTourLines(run), (std::vector<std::string>{
        "ze-weather: default tour step 7 (move-1-2): skipped: the list has 1 recently visited place, too few to move one",
        "ze-weather: default tour step 8 (delete-2): the list has 1 recently visited place; its row 1 is removed instead"}))
        << testing::PrintToString(run.lines);
}

} // namespace
