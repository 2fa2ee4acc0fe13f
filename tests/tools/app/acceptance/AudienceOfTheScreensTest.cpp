// The audience counts the screens a user sees, as the tour shows them, and nothing else:
// - "Ja" on the language alert ends the application (it starts again in the language chosen): the
//   run ends there, as after its last step, with status 0; the steps after it are skipped and say
//   so, no screen is written after it, and no screen counts after the application said it closed.
//   The tour went on: the list and a detail were counted after "gauge.CLOSED".
// - A link that returns to the list over a screen the place's detail presented (the meteogram, the
//   text forecasts) counts no place view: the detail, closing that screen as it left, counted itself
//   seen again for a moment no one saw.

#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/tools/app/acceptance/AcceptanceRuns.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace weather::testing {
namespace {

class AudienceOfTheScreensTest : public AcceptanceRuns {
protected:
    // A run of `tour` (one step a line) for `places`.
    TimedRun tourRun(const std::string& tour, const std::vector<std::string>& places)
    {
        const std::string file = container_.path() + "/" + std::to_string(++tours_) + ".tour";
        std::ofstream(file) << tour;
        std::vector<std::string> more{"--tour", file};
        more.insert(more.end(), places.begin(), places.end());
        return run(more);
    }

    // The actions of the audience's measurements among `arrivals`, in the order they came.
    static std::vector<std::string> audienceActions(const std::vector<Arrival>& arrivals)
    {
        std::vector<std::string> actions;
        for (const Arrival& arrival : arrivals)
            if (arrival.service == "audience")
                actions.push_back(arrival.name);
        return actions;
    }

    int tours_ = 0;
};

TEST_F(AudienceOfTheScreensTest, YesToTheLanguageAlertEndsTheRunThereAndNothingIsCountedAfterIt)
{
    // The settings offer the two written Norwegians on a device that speaks Norwegian.
    const platform::testing::ScopedEnvironmentVariable norwegian("ZE_PREFERRED_LANGUAGES", std::string("nb"));
    // A first launch walks the introduction; the alert is met on a launch after it.
    const TimedRun first = tourRun("list\n", {"Oslo"});
    ASSERT_EQ(first.status, 0) << first.tail();
    std::filesystem::remove_all(screens_);
    const ServiceArrivals records = received();
    const ServiceArrivals::Mark before = records.mark();

    const TimedRun restart = tourRun("settings\ntap-label Nynorsk\ntap-label Ja\nlist\ndetail 1\n", {});
    EXPECT_TRUE(restart.ended) << restart.tail();
    EXPECT_EQ(restart.status, 0) << restart.tail();
    EXPECT_TRUE(restart.hasLine("ze-weather: tour line 3: the application ended itself here; the 2 steps after it are skipped"))
        << restart.tail(40);
    EXPECT_TRUE(restart.hasLine("Oslo (Oslo, ")) << "the forecast was not printed:" << restart.tail();
    // The screens up to the alert are written whole; the application's screens went with it.
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(screens_))
        written.push_back(entry.path().filename().string());
    std::ranges::sort(written);
    EXPECT_EQ(written, (std::vector<std::string>{"01-settings.png", "02-tap-label.png"}));

    const std::vector<std::string> actions = audienceActions(records.since(before));
    const auto closed = std::ranges::find(actions, "gauge.CLOSED");
    ASSERT_NE(closed, actions.end()) << "the application's end was not counted: " << ::testing::PrintToString(actions);
    EXPECT_TRUE(std::none_of(closed, actions.end(), [](const std::string& action) { return action.starts_with("Main"); }))
        << "screens were counted after the application closed: " << ::testing::PrintToString(actions);
    EXPECT_EQ(std::ranges::count(actions, "Main/Place"), 0) << ::testing::PrintToString(actions);
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
}

TEST_F(AudienceOfTheScreensTest, ALinkOverWhatTheDetailPresentedCountsNoPlaceViewUnseen)
{
    const ServiceArrivals records = received();
    // Each detail is seen once: the second over its meteogram, then over its text forecasts.
    const TimedRun run = tourRun("detail 2\nmeteogram\nopen zeweather://open\nrotate portrait\n"
                                 "detail 2\ntexts\nopen zeweather://open\n",
        {"Oslo", "Bergen"});
    ASSERT_TRUE(run.ended) << run.tail();
    EXPECT_EQ(run.status, 0) << run.tail();
    EXPECT_FALSE(run.hasTourTrouble()) << run.tail(40);
    const std::vector<std::string> actions = audienceActions(records.all());
    EXPECT_EQ(std::ranges::count(actions, "Main/Place"), 2) << ::testing::PrintToString(actions);
    EXPECT_EQ(std::ranges::count(actions, "Main/Place/Text"), 1) << ::testing::PrintToString(actions);
    EXPECT_EQ(records.unreadable(), std::vector<std::string>{});
}

} // namespace
} // namespace weather::testing
