#include "platform/ui/controllers/ViewController.h"

#include "platform/core/Log.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/view/Window.h"
#include "tests/support/JournalingViewController.h"

#include <gtest/gtest.h>

#include <functional>

namespace platform {
namespace {

using Journal = testing::Journal;
using JournalScreen = testing::JournalingViewController;

// A container of its own making (as a two-column screen is): children added with
// addChildViewController, their views put into its view by hand.
class Columns : public JournalScreen {
public:
    using JournalScreen::JournalScreen;
    void add(const std::shared_ptr<ViewController>& child)
    {
        addChildViewController(child);
        view()->addSubview(child->view());
        child->didMoveToParentViewController(this);
    }
};

class ViewControllerContainmentTest : public ::testing::Test {
protected:
    ViewControllerContainmentTest() { window->makeKeyAndVisible(); }
    Journal take() { return std::exchange(journal, {}); }

    ScopedLogCapture logs;
    Journal journal;
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 768, 1024));
};

TEST_F(ViewControllerContainmentTest, ChildrenFollowTheirContainersAppearanceInPlatformOrder)
{
    auto columns = ViewController::make<Columns>("Columns", journal);
    auto list = ViewController::make<JournalScreen>("List", journal);
    auto detail = ViewController::make<JournalScreen>("Detail", journal);
    columns->add(NavigationController::make(list));
    columns->add(detail);
    take();

    window->setRootViewController(columns);
    // Parent first for each step; a navigation child passes the calls on to its top screen.
    EXPECT_EQ(take(), (Journal{"Columns willAppear", "List willAppear", "Detail willAppear", "Columns didAppear",
                               "List didAppear", "Detail didAppear"}));

    // A child added to the container on screen appears as its view enters the window, and
    // disappears when the view leaves it.
    auto panel = ViewController::make<JournalScreen>("Panel", journal);
    columns->add(panel);
    EXPECT_EQ(take(), (Journal{"Panel didLoad", "Panel willAppear", "Panel didAppear"}));
    panel->view()->removeFromSuperview();
    panel->removeFromParentViewController();
    EXPECT_EQ(take(), (Journal{"Panel willDisappear", "Panel didDisappear"}));

    // A full-screen presentation over the container takes its children off screen with it.
    auto settings = ViewController::make<JournalScreen>("Settings", journal);
    columns->presentViewController(settings, false);
    EXPECT_EQ(take(), (Journal{"Columns willDisappear", "List willDisappear", "Detail willDisappear",
                               "Settings didLoad", "Settings willAppear", "Settings didAppear",
                               "Columns didDisappear", "List didDisappear", "Detail didDisappear"}));
    columns->dismissViewController(false);
    EXPECT_EQ(take(), (Journal{"Settings willDisappear", "Columns willAppear", "List willAppear", "Detail willAppear",
                               "Columns didAppear", "List didAppear", "Detail didAppear", "Settings didDisappear"}));

    // Replacing the root takes the whole tree off screen.
    window->setRootViewController(nullptr);
    EXPECT_EQ(take(), (Journal{"Columns willDisappear", "List willDisappear", "Detail willDisappear",
                               "Columns didDisappear", "List didDisappear", "Detail didDisappear"}));
}

TEST_F(ViewControllerContainmentTest, AChildNotInTheContainersViewIsNotToldItAppears)
{
    auto columns = ViewController::make<Columns>("Columns", journal);
    auto offscreen = ViewController::make<JournalScreen>("Offscreen", journal);
    columns->addChildViewController(offscreen); // its view is never put into the container's
    window->setRootViewController(columns);
    EXPECT_EQ(take(), (Journal{"Columns didLoad", "Columns willAppear", "Columns didAppear"}));
    EXPECT_FALSE(offscreen->isViewLoaded());
}

// A column slid away drops its view; showing it again loads a new one.
TEST_F(ViewControllerContainmentTest, ADroppedViewIsLoadedAgainOnNextUse)
{
    auto columns = ViewController::make<Columns>("Columns", journal);
    auto master = ViewController::make<JournalScreen>("Master", journal);
    columns->add(master);
    window->setRootViewController(columns);
    take();
    master->view()->removeFromSuperview();
    master->setView(nullptr);
    EXPECT_FALSE(master->isViewLoaded());
    EXPECT_EQ(take(), (Journal{"Master willDisappear", "Master didDisappear"}));
    columns->view()->addSubview(master->view());
    EXPECT_EQ(take(), (Journal{"Master didLoad", "Master willAppear", "Master didAppear"}));
}

// Returning to the front with stale places pops the phone's stack and dismisses whatever the
// navigation controller presents, which is what a screen inside it presented.
TEST_F(ViewControllerContainmentTest, AContainerAnswersForWhatItsChildrenPresent)
{
    auto list = ViewController::make<JournalScreen>("List", journal);
    auto navigation = NavigationController::make(list);
    window->setRootViewController(navigation);
    auto settings = ViewController::make<JournalScreen>("Settings", journal);
    list->presentViewController(NavigationController::make(settings), false);
    take();
    // The navigation controller, the context the list sits in, presents for it.
    EXPECT_EQ(navigation->presentedViewController(), list->presentedViewController());
    EXPECT_EQ(list->presentedViewController()->presentingViewController(), navigation);
    EXPECT_EQ(window->controllerInCharge(), list->presentedViewController());

    // Presenting again from the container is refused: its context already shows a screen.
    navigation->presentViewController(ViewController::make<JournalScreen>("Other", journal), false);
    EXPECT_TRUE(logs.contains("which is already presenting NavigationController"));
    EXPECT_TRUE(take().empty());

    navigation->dismissViewController(false);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    EXPECT_EQ(list->presentedViewController(), nullptr);
    EXPECT_EQ(take(), (Journal{"Settings willDisappear", "List willAppear", "List didAppear", "Settings didDisappear"}));
    // Nothing presented any more: dismissing the root does nothing.
    navigation->dismissViewController(false);
    EXPECT_TRUE(take().empty());
}

// A screen pushed on the stack presented a screen by itself; popped (the application coming back to
// the front, a link resetting the stack), it took that screen with it out of every container's
// reach: the presented screen stayed on top, its Close did nothing and nothing could dismiss it.
TEST_F(ViewControllerContainmentTest, WhatAPoppedScreenPresentedStaysClosableFromItsContext)
{
    auto list = ViewController::make<JournalScreen>("List", journal);
    auto navigation = NavigationController::make(list);
    window->setRootViewController(navigation);

    struct Case {
        const char* name;
        // How the presented screen is closed once the screen that presented it is gone.
        std::function<void(const std::shared_ptr<ViewController>& presented, const std::shared_ptr<ViewController>& inside)> close;
    };
    const Case cases[] = {
        {"the context dismisses", [&](const auto&, const auto&) { navigation->dismissViewController(false); }},
        {"a screen still in the context dismisses", [&](const auto&, const auto&) { list->dismissViewController(false); }},
        // The Close button of the root of a presented navigation controller.
        {"its own screen closes it", [&](const auto&, const auto& inside) { inside->dismissViewController(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::weak_ptr<ViewController> detail = [&] {
            auto pushed = ViewController::make<JournalScreen>("Detail", journal);
            navigation->pushViewController(pushed, false);
            return pushed;
        }();
        auto texts = ViewController::make<JournalScreen>("Texts", journal);
        auto presented = NavigationController::make(texts);
        detail.lock()->presentViewController(presented, false);
        ASSERT_EQ(presented->presentingViewController(), navigation);
        ASSERT_TRUE(navigation->view()->isHidden());
        navigation->popViewController(false);
        EXPECT_TRUE(detail.expired()) << "the popped screen is kept";
        EXPECT_EQ(navigation->presentedViewController(), presented);
        EXPECT_EQ(list->presentedViewController(), presented);
        take();

        c.close(presented, texts);
        EXPECT_EQ(navigation->presentedViewController(), nullptr);
        EXPECT_FALSE(presented->isViewLoaded() && presented->view()->window()) << "still in the window";
        EXPECT_FALSE(navigation->view()->isHidden());
        EXPECT_EQ(window->controllerInCharge(), navigation);
        EXPECT_EQ(take(), (Journal{"Texts willDisappear", "List willAppear", "List didAppear", "Texts didDisappear"}));
    }
}

TEST_F(ViewControllerContainmentTest, PresentationsThatWouldLoopOrDoubleAContextAreRefused)
{
    auto list = ViewController::make<JournalScreen>("List", journal);
    auto navigation = NavigationController::make(list);
    window->setRootViewController(navigation);
    auto settings = ViewController::make<JournalScreen>("Settings", journal);
    navigation->presentViewController(settings, false);
    take();

    struct Case {
        std::shared_ptr<ViewController> presenter;
        std::shared_ptr<ViewController> presented;
        const char* warning;
    };
    const Case cases[] = {
        // A child inside a container that already shows a screen.
        {list, ViewController::make<JournalScreen>("Other", journal), "which is already presenting"},
        // What presented it, or the container it sits in.
        {settings, navigation, "which it contains or presents"},
        {list, navigation, "which it contains or presents"},
        // A screen already shown as presented.
        {ViewController::make<JournalScreen>("Spare", journal), settings, "which is already presented"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.warning);
        const size_t logged = logs.lines().size();
        c.presenter->presentViewController(c.presented, false);
        const std::vector<std::string> lines = logs.lines();
        ASSERT_EQ(lines.size(), logged + 1);
        EXPECT_NE(lines.back().find(c.warning), std::string::npos) << lines.back();
        EXPECT_TRUE(take().empty());
        EXPECT_EQ(navigation->presentedViewController(), settings);
        EXPECT_EQ(settings->presentingViewController(), navigation);
        EXPECT_EQ(window->controllerInCharge(), settings);
    }
    navigation->dismissViewController(false);
    EXPECT_EQ(navigation->presentedViewController(), nullptr);
    EXPECT_EQ(window->controllerInCharge(), navigation);
}

} // namespace
} // namespace platform
