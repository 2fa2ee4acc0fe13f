// The phone screens driven the way a user goes through them, against the loopback forecast server:
// list -> search -> pick -> detail -> rotate -> meteogram -> back -> settings. Each screen is
// written as a PNG (into the test's temporary folder) and a few are probed for pixels.

#include "app/ZENavigationController.h"
#include "app/ZEPlaceManager.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/application/Orientation.h"
#include "platform/ui/view/Window.h"
#include "tests/app/SandboxServerFixture.h"
#include "ui/phone/ZEForecastDataViewController.h"
#include "ui/phone/ZEForecastListViewController.h"
#include "ui/phone/ZEForecastMeteogramViewController.h"
#include "ui/settings/ZESettingsViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

using platform::Color;
using platform::Image;
using platform::RunLoop;

constexpr double kWait = 30;

bool near(const Color& a, const Color& b)
{
    return std::abs(a.red - b.red) < 0.06 && std::abs(a.green - b.green) < 0.06 && std::abs(a.blue - b.blue) < 0.06;
}

// The colour at point (x, y) of a 2× snapshot.
Color probe(const Image& image, double x, double y)
{
    return image.pixel(static_cast<int>(x * 2), static_cast<int>(y * 2));
}

// Pixels of `image` close to `colour`.
int countNear(const Image& image, const Color& colour)
{
    int count = 0;
    for (int y = 0; y < image.pixelHeight(); y += 2)
        for (int x = 0; x < image.pixelWidth(); x += 2)
            count += near(image.pixel(x, y), colour);
    return count;
}

class ForecastTourTest : public SandboxServerFixture {
protected:
    void SetUp() override
    {
        SandboxServerFixture::SetUp();
        ZEPlaceManager::resetForTesting();
        ZEApperanceManager::setup();
        for (const char* path : {"/_/websvc/soek.aspx", "/place/Norway/Oslo/Oslo/Oslo/varsel.xml",
                                 "/place/Norway/Oslo/Oslo/Oslo/varsel_nu.xml", "/place/Norway/Oslo/Oslo/Oslo/avansert_meteogram.svg"})
            serveSandbox(path);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        ZEPlaceManager::resetForTesting();
        SandboxServerFixture::TearDown();
    }

    // Lays the window out, lets running fades end, and writes it as `name`.
    Image shoot(const std::string& name)
    {
        clock_->advance(1);
        RunLoop::main().runUntilIdle();
        window_->layoutIfNeeded();
        Image image = window_->snapshot(2);
        EXPECT_TRUE(image.writePNG((dir_ / name).string())) << name;
        EXPECT_TRUE(std::filesystem::file_size(dir_ / name) > 1000) << name;
        return image;
    }

    // Taps the middle of `view`.
    void tap(const platform::View& view)
    {
        const platform::Rect frame = view.convertRectToView(view.bounds(), nullptr);
        window_->tap(platform::Point{frame.midX(), frame.midY()});
    }

    platform::ScopedManualClock clock_{platform::SystemClock().now()};
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() / "tour";
    std::shared_ptr<platform::Window> window_ = platform::Window::make(platform::Rect(0, 0, 320, 568));
};

TEST_F(ForecastTourTest, ListSearchPickDetailRotateMeteogramBackSettings)
{
    auto list = ZEForecastListViewController::make();
    auto navigation = ZENavigationController::make(list);
    window_->setRootViewController(navigation);
    window_->makeKeyAndVisible();

    // 1. The empty list.
    Image first = shoot("1-list.png");
    EXPECT_TRUE(near(probe(first, 160, 30), ZEApperanceManager::barColor())) << "the navigation bar";
    EXPECT_EQ(list->tableView()->tableFooterView(), list->emptyFooterView());

    // 2. Search: typing into the bar fills the panel from the server.
    tap(*list->searchBar());
    ASSERT_TRUE(list->searchBar()->isFirstResponder());
    ASSERT_TRUE(window_->insertText("Oslo"));
    auto panel = list->searchPanel();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !panel->isSearching() && panel->numberOfPlacesFound() > 0; }, kWait));
    EXPECT_EQ(panel->searchText(), "Oslo");
    shoot("2-search.png");

    // 3. Pick the first place: it downloads, then its detail opens by itself.
    auto row = panel->tableView()->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(row);
    tap(*row);
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return std::dynamic_pointer_cast<ZEForecastDataViewController>(navigation->topViewController()) != nullptr; }, kWait));
    auto detail = std::static_pointer_cast<ZEForecastDataViewController>(navigation->topViewController());
    EXPECT_EQ(detail->place()->name(), "Oslo");
    EXPECT_GE(detail->numberOfDays(), 2);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return detail->nowForecast() != nullptr; }, kWait));
    Image third = shoot("3-detail.png");
    EXPECT_TRUE(near(probe(third, 8, 568 - 8), Color(14 / 255.0, 187 / 255.0, 239 / 255.0, 1))) << "the favourite button";

    // 4. Turning the phone shows the meteogram from the server.
    platform::Device::setOrientation(platform::DeviceOrientation::LandscapeLeft);
    window_->deviceDidRotate(platform::DeviceOrientation::LandscapeLeft);
    auto meteogram = std::dynamic_pointer_cast<ZEForecastMeteogramViewController>(detail->presentedViewController());
    ASSERT_TRUE(meteogram);
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return meteogram->state() != ZEForecastMeteogramViewController::State::Loading; }, kWait));
    EXPECT_EQ(meteogram->state(), ZEForecastMeteogramViewController::State::Finished);
    Image fourth = shoot("4-meteogram.png");
    EXPECT_GT(countNear(fourth, Color(0xd2 / 255.0, 0x2d / 255.0, 0x2d / 255.0, 1)), 20) << "the temperature curve";

    // 5. Upright again and back to the list, which now holds the place.
    platform::Device::setOrientation(platform::DeviceOrientation::Portrait);
    window_->deviceDidRotate(platform::DeviceOrientation::Portrait);
    EXPECT_FALSE(detail->presentedViewController());
    navigation->popViewController(true);
    clock_->advance(1);
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(navigation->topViewController(), list);
    EXPECT_EQ(list->tableView()->numberOfRowsInSection(1), 1);
    shoot("5-list.png");

    // 6. Settings.
    tap(*list->navigationItem().rightBarButtonItem()->customView());
    auto settings = std::dynamic_pointer_cast<platform::NavigationController>(list->presentedViewController());
    ASSERT_TRUE(settings);
    EXPECT_TRUE(std::dynamic_pointer_cast<ZESettingsViewController>(settings->topViewController()));
    Image sixth = shoot("6-settings.png");
    EXPECT_TRUE(near(probe(sixth, 160, 30), ZEApperanceManager::barColor()));

    for (const char* name : {"1-list.png", "2-search.png", "3-detail.png", "4-meteogram.png", "5-list.png", "6-settings.png"})
        EXPECT_TRUE(std::filesystem::exists(dir_ / name)) << name;
}

} // namespace
