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

// "rotate sideways" was reported as the driver said it, without the line it was written on.
TEST(WeatherScreensTest, ADriverCommandRefusedNamesItsLine)
{
    platform::testing::TemporaryContainer container;
    platform::ApplicationDriver driver(std::make_shared<platform::ApplicationDelegate>());
    weather::WeatherScreens screens;
    const auto steps = weather::parseTour("# turned\n\n\nrotate sideways\n");
    ASSERT_TRUE(steps.ok());
    const platform::Result<void> done = screens.perform(steps->at(0), driver);
    ASSERT_FALSE(done.ok());
    EXPECT_TRUE(done.error().localizedDescription().starts_with("tour line 4: Command \"rotate sideways\": takes portrait"))
        << done.error().localizedDescription();
}

} // namespace
