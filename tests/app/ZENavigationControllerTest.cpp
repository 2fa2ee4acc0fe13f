/*
 * Checks the application's navigation controller: its fixed settings, and that the bar colours
 * registered by ZEApperanceManager::setup() reach bars inside it but not bars inside a plain
 * platform controller. The colour test works through the shared appearance registry, so it
 * registers first, shows a window for each controller, and resets the registry last.
 */
#include "app/ZENavigationController.h"

#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace {

TEST(ZENavigationControllerTest, PortraitOpaqueRestorableWithLightStatusBar)
{
    auto root = platform::ViewController::make<platform::ViewController>();
    auto navigation = ZENavigationController::make(root);
    EXPECT_EQ(navigation->topViewController(), root);
    EXPECT_EQ(navigation->restorationIdentifier(), "ZENavigationController");
    EXPECT_EQ(navigation->preferredStatusBarStyle(), platform::StatusBarStyle::LightContent);
    EXPECT_FALSE(navigation->shouldAutorotate());
    EXPECT_EQ(navigation->supportedInterfaceOrientations(), unsigned(platform::InterfaceOrientationMaskPortrait));
    // The view is requested before the bar is examined, so the check covers the bar as it stands
    // once the view exists.
    navigation->view();
    EXPECT_FALSE(navigation->navigationBar()->isTranslucent());
}

TEST(ZENavigationControllerTest, BarsInsideTheApplicationsControllerTakeItsColours)
{
    ZEApperanceManager::setup();
    auto window = platform::Window::make(platform::Rect(0, 0, 320, 480));
    auto navigation = ZENavigationController::make(platform::ViewController::make<platform::ViewController>());
    window->setRootViewController(navigation);
    window->makeKeyAndVisible();
    EXPECT_EQ(navigation->navigationBar()->barTintColor(), ZEApperanceManager::barColor());
    EXPECT_EQ(navigation->navigationBar()->titleColor(), platform::Color::white());

    // A plain navigation controller keeps the platform's look.
    auto plainWindow = platform::Window::make(platform::Rect(0, 0, 320, 480));
    auto plain = platform::NavigationController::make(platform::ViewController::make<platform::ViewController>());
    plainWindow->setRootViewController(plain);
    plainWindow->makeKeyAndVisible();
    EXPECT_NE(plain->navigationBar()->barTintColor(), ZEApperanceManager::barColor());
    // The registry outlives this test, so the colours would otherwise carry over into later ones.
    // The EXPECT checks above don't end the test on failure, so this line still runs after one.
    platform::AppearanceRegistry::shared().reset();
}

} // namespace
