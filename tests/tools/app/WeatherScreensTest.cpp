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

// What the default tour said of its steps, beyond the waits that last.
std::vector<std::string> defaultTourLines(const ProgramRun& run)
{
    std::vector<std::string> said;
    for (const std::string& line : run.lines)
        if (line.find("default tour step") != std::string::npos && line.find(": waiting for ") == std::string::npos)
            said.push_back(line);
    return said;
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
// it leaves out and what it removes instead, and puts that place back.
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
