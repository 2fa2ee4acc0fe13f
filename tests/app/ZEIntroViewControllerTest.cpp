#include "app/ZEIntroViewController.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "tests/app/SettingsFixture.h"
#include "tests/support/ScriptedLocationProvider.h"

#include <gtest/gtest.h>

namespace {

using platform::AuthorizationStatus;
using platform::UserInterfaceIdiom;

class ZEIntroViewControllerTest : public SettingsFixture {
protected:
    void setDevice(UserInterfaceIdiom idiom, const std::string& version)
    {
        platform::DeviceProfile profile = platform::DeviceProfile::current();
        profile.idiom = idiom;
        profile.systemVersion = version;
        platform::DeviceProfile::setCurrent(profile);
    }
};

TEST_F(ZEIntroViewControllerTest, GetStartedShowsByPageDeviceAndSystem)
{
    struct Case {
        bool checkPad, checkOS;
        UserInterfaceIdiom idiom;
        const char* version;
        bool shows;
    } const cases[] = {
        {false, false, UserInterfaceIdiom::Phone, "9.3", true},
        {true, false, UserInterfaceIdiom::Phone, "9.3", false},
        {true, false, UserInterfaceIdiom::Pad, "9.3", true},
        {false, true, UserInterfaceIdiom::Phone, "9.3", false},
        {false, true, UserInterfaceIdiom::Phone, "7.1", true},
        {true, true, UserInterfaceIdiom::Pad, "8.0", false},
    };
    for (const Case& c : cases) {
        setDevice(c.idiom, c.version);
        ZEIntroViewController::Page page{
            .titleKey = "ZEIntroPage1Title", .message1Key = "ZEIntroPage1Message1", .message2Key = "ZEIntroPage1Message2", .backgroundPad = std::nullopt};
        page.checkPad = c.checkPad;
        page.checkOS = c.checkOS;
        auto intro = ZEIntroViewController::make(page);
        intro->view();
        EXPECT_EQ(intro->shouldShowGetStartedButton(), c.shows);
        EXPECT_EQ(intro->getStartedButton()->isHidden(), !c.shows);
        EXPECT_EQ(intro->titleLabel()->text(), "Welcome");
    }
}

TEST_F(ZEIntroViewControllerTest, PagesLeadOnAndTheLastFinishesOnce)
{
    ZEIntroViewController::registerIntroStoryboard();
    auto presenter = platform::ViewController::make<platform::ViewController>();
    // The storyboard's first scene is the pages' own navigation controller, showing the first page.
    auto navigation = std::dynamic_pointer_cast<platform::NavigationController>(
        platform::Storyboard::storyboardWithName("Intro")->instantiateInitialViewController());
    ASSERT_TRUE(navigation);
    auto first = std::dynamic_pointer_cast<ZEIntroViewController>(navigation->topViewController());
    ASSERT_TRUE(first);
    presenter->presentViewController(navigation, false);
    EXPECT_FALSE(ZEIntroViewController::hasShownIntro());

    first->didPressNextButton();
    auto second = std::dynamic_pointer_cast<ZEIntroViewController>(navigation->topViewController());
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    EXPECT_TRUE(second->page().authorizeLocation);

    // The position page waits for the user's answer, then goes on (a phone: to the next page).
    auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(AuthorizationStatus::NotDetermined);
    platform::ScopedLocationProvider scoped(provider);
    second->didPressNextButton();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(second->isAskingForLocation());
    EXPECT_EQ(navigation->topViewController(), second);
    provider->setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
    platform::RunLoop::main().runUntilIdle();
    auto third = std::dynamic_pointer_cast<ZEIntroViewController>(navigation->topViewController());
    ASSERT_TRUE(third);
    EXPECT_NE(third, second);
    EXPECT_FALSE(second->isAskingForLocation()); // leaving the page ends the request

    int finished = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kZEIntroViewControllerDidFinishNotification, nullptr, nullptr, [&](const platform::Notification&) { ++finished; });
    third->didPressGetStartedButton();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(ZEIntroViewController::hasShownIntro());
    EXPECT_FALSE(presenter->presentedViewController());
    platform::Storyboard::unregisterStoryboard("Intro");
}

} // namespace
