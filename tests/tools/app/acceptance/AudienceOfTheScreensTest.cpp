// The audience counts the screens a user sees, as the tour shows them, and nothing else:
// - A link that returns to the list over a screen the place's detail presented (the meteogram, the
//   text forecasts) counts no place view: the detail, closing that screen as it left, counted itself
//   seen again for a moment no one saw.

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
