/*
 * Checks where a popover appears, who may dismiss it and what its content and delegate are told.
 * The fixture shows one popover in a 768 by 1024 window, with a search bar as the usual anchor and
 * a button that counts taps reaching past the popover. Content callbacks gather in one journal,
 * which take empties, while delegate calls gather in the recorder. Comparing the two separates
 * dismissal by code, which the delegate never hears of, from dismissal by a tap outside.
 */
#include "platform/ui/PopoverController.h"

#include "platform/core/Log.h"
#include "platform/ui/Appearance.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/support/JournalingViewController.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Journal = testing::Journal;
using Screen = testing::JournalingViewController;

class DismissalRecorder : public PopoverControllerDelegate {
public:
    bool popoverControllerShouldDismissPopover(PopoverController&) override
    {
        // Recorded before answering, so a refusal leaves a lone "should" with no "did" after it.
        calls.push_back("should");
        return allow;
    }
    void popoverControllerDidDismissPopover(PopoverController&) override { calls.push_back("did"); }
    std::vector<std::string> calls;
    bool allow = true;
};

class PopoverControllerTest : public ::testing::Test {
protected:
    PopoverControllerTest()
    {
        window->makeKeyAndVisible();
        window->addSubview(searchBar);
        window->addSubview(behind);
        behind->addAction([this](Control&) { ++behindTaps; }, ControlEventTouchUpInside);
        popover->setDelegate(recorder);
        popover->setPopoverContentSize({300, 200});
    }
    // Hands over the entries so far and leaves the journal empty, so each check covers only what
    // happened since the previous one.
    Journal take() { return std::exchange(journal, {}); }

    ScopedLogCapture logs;
    // The view controllers write into this journal, so it is declared before them: members are
    // built in order and destroyed in reverse, which lets it outlive results.
    Journal journal;
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 768, 1024));
    std::shared_ptr<View> searchBar = makeView(Rect(0, 64, 320, 44));
    std::shared_ptr<Button> behind = Button::make(ButtonType::Custom);
    int behindTaps = 0;
    std::shared_ptr<Screen> results = ViewController::make<Screen>("Results", journal);
    std::shared_ptr<PopoverController> popover = PopoverController::make(results);
    std::shared_ptr<DismissalRecorder> recorder = std::make_shared<DismissalRecorder>();
};

TEST_F(PopoverControllerTest, OnlyTheUsersDismissalReachesTheDelegate)
{
    behind->setFrame(Rect(600, 900, 100, 50));
    popover->presentPopoverFromRect(searchBar->bounds(), *searchBar, PopoverArrowDirectionUp, true);
    ASSERT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(take(), (Journal{"Results didLoad", "Results willAppear", "Results didAppear"}));
    EXPECT_EQ(popover->popoverArrowDirection(), PopoverArrowDirectionUp);
    // The anchor is given in the bar's own coordinates, the resulting frame in the window's. The
    // bar's middle is x = 160, so a 300-wide panel starts at 10, and its top is the bar's bottom
    // edge, 64 + 44 = 108.
    EXPECT_EQ(popover->popoverFrame(), Rect(10, 108, 300, 200)); // below the bar, centred under it

    // A tap inside the panel is the content's, not a dismissal.
    window->tap({100, 200});
    EXPECT_TRUE(popover->isPopoverVisible());

    // Dismissal by code: the content disappears, the delegate hears nothing.
    popover->dismissPopoverAnimated(true);
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(take(), (Journal{"Results willDisappear", "Results didDisappear"}));
    EXPECT_TRUE(recorder->calls.empty());
    EXPECT_FALSE(results->view()->isDescendantOfView(*window));

    // Dismissal by the user: a tap outside goes to the popover, not to the button under it.
    popover->presentPopoverFromRect(searchBar->bounds(), *searchBar, PopoverArrowDirectionAny, true);
    // Drops the appearance entries of this second presentation, so the later check sees the
    // disappearance alone.
    take();
    // The point lies within the button's frame, so an unchanged tap count proves that the popover
    // consumed the touch.
    window->tap({650, 925});
    EXPECT_EQ(behindTaps, 0);
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should", "did"}));
    EXPECT_EQ(take(), (Journal{"Results willDisappear", "Results didDisappear"}));

    // With the popover gone, the button takes taps again.
    window->tap({650, 925});
    EXPECT_EQ(behindTaps, 1);

    // After the interface turns, a tap anywhere outside still counts, also where the window grew.
    recorder->calls.clear();
    popover->presentPopoverFromRect(searchBar->bounds(), *searchBar, PopoverArrowDirectionUp, false);
    window->setInterfaceOrientation(InterfaceOrientation::LandscapeLeft);
    // Landscape makes the window 1024 wide, so x = 1000 lies beyond the old width of 768. It is
    // caught only if the area that catches outside taps follows the window's size.
    window->tap({1000, 700});
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should", "did"}));
}

TEST_F(PopoverControllerTest, TheDelegateMayRefuseAndPassThroughViewsKeepTheirTouches)
{
    behind->setFrame(Rect(0, 900, 100, 50));
    popover->setPassthroughViews({searchBar});
    popover->presentPopoverFromRect(searchBar->bounds(), *searchBar, PopoverArrowDirectionUp, false);

    // A touch on a pass-through view reaches it, and the popover stays.
    auto hit = window->hitTest({20, 80}, nullptr);
    EXPECT_EQ(hit, searchBar);
    window->tap({20, 80});
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_TRUE(recorder->calls.empty());

    recorder->allow = false;
    // The tap lands on the button, yet a refused dismissal does not hand it on: the popover stays
    // and the button hears nothing.
    window->tap({50, 925});
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(behindTaps, 0);
    EXPECT_EQ(recorder->calls, (std::vector<std::string>{"should"}));
}

TEST_F(PopoverControllerTest, PlacementTakesTheFirstPermittedSideWithRoom)
{
    struct Case {
        const char* name;
        Rect anchor;
        unsigned permitted;
        PopoverArrowDirection arrow;
        Rect frame;
    };
    // The window is 768 by 1024 and the panel 300 by 200. For "below", the anchor's middle is 320,
    // so x = 320 - 150 = 170. For "above", a panel under the anchor would end at 1190, so it goes
    // to 950 - 200 = 750. For "right of", centring gives y = 870, which is moved up to 1024 - 200
    // = 824. For "shifted", x = 600 becomes 768 - 300 = 468. For "cramped", the only permitted
    // side is too small, so the panel overlaps its anchor.
    const Case cases[] = {
        // Up arrow: the panel hangs below the anchor.
        {"below", Rect(300, 100, 40, 40), PopoverArrowDirectionAny, PopoverArrowDirectionUp, Rect(170, 140, 300, 200)},
        // No room below: the next permitted side.
        {"above", Rect(300, 950, 40, 40), PopoverArrowDirectionAny, PopoverArrowDirectionDown, Rect(170, 750, 300, 200)},
        {"right of", Rect(10, 950, 40, 40), PopoverArrowDirectionLeft | PopoverArrowDirectionUp,
         PopoverArrowDirectionLeft, Rect(50, 824, 300, 200)},
        {"left of", Rect(700, 400, 40, 40), PopoverArrowDirectionRight, PopoverArrowDirectionRight,
         Rect(400, 320, 300, 200)},
        // Near an edge the panel shifts into the window.
        {"shifted", Rect(740, 100, 20, 20), PopoverArrowDirectionUp, PopoverArrowDirectionUp, Rect(468, 120, 300, 200)},
        // Room nowhere: the side with most room, kept inside.
        {"cramped", Rect(0, 900, 768, 100), PopoverArrowDirectionUp, PopoverArrowDirectionUp, Rect(234, 824, 300, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The popover is not dismissed between rows, so each call after the first moves a visible
        // panel.
        popover->presentPopoverFromRect(c.anchor, *window, c.permitted, false);
        EXPECT_EQ(popover->popoverArrowDirection(), c.arrow);
        EXPECT_EQ(popover->popoverFrame(), c.frame);
    }
    // Presenting while visible moved the one panel: the content appeared once.
    EXPECT_EQ(take(), (Journal{"Results didLoad", "Results willAppear", "Results didAppear"}));
}

TEST_F(PopoverControllerTest, PointsAtABarButtonItemAndStylesItsContentAsAPopover)
{
    // The rule is set before any bar is on screen and applies only to navigation bars inside a
    // popover. The window's own bar is the counterexample checked below.
    Appearance<NavigationBar>::appearanceWhenContainedIn<PopoverPresentation>().setTintColor(Color::black());
    auto list = ViewController::make<Screen>("List", journal);
    auto item = std::make_shared<BarButtonItem>("Settings", BarButtonItemStyle::Bordered, nullptr);
    list->navigationItem().setRightBarButtonItem(item);
    auto navigation = NavigationController::make(list);
    EXPECT_EQ(item->view(), nullptr); // in no bar yet
    // An item gets its view only once its bar is shown, and the popover needs that view as its
    // anchor.
    window->setRootViewController(navigation);
    ASSERT_NE(item->view(), nullptr);

    auto settings = NavigationController::make(ViewController::make<Screen>("Settings", journal));
    auto settingsPopover = PopoverController::make(settings);
    settingsPopover->presentPopoverFromBarButtonItem(*item, PopoverArrowDirectionUp, true);
    ASSERT_TRUE(settingsPopover->isPopoverVisible());
    // The button's rectangle is converted to window coordinates so that its lower edge can be
    // compared with the panel's top.
    const Rect button = item->view()->convertRectToView(item->view()->bounds(), window.get());
    EXPECT_EQ(settingsPopover->popoverFrame().minY(), button.maxY());
    EXPECT_EQ(settings->navigationBar()->ownTintColor(), Color::black());
    EXPECT_NE(navigation->navigationBar()->ownTintColor(), Color::black());

    // An item in no bar on screen: nothing shows.
    auto loose = std::make_shared<BarButtonItem>("Loose", BarButtonItemStyle::Plain, nullptr);
    popover->presentPopoverFromBarButtonItem(*loose, PopoverArrowDirectionAny, false);
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_TRUE(logs.contains("in no bar on screen"));
    // The registry is shared by the whole process, so the tint rule would otherwise carry over
    // into later tests.
    AppearanceRegistry::shared().reset();
}

TEST_F(PopoverControllerTest, DroppingAVisiblePopoverTakesItsPanelAway)
{
    popover->presentPopoverFromRect(searchBar->bounds(), *searchBar, PopoverArrowDirectionUp, false);
    // Counted while the popover is showing, because presenting it adds two direct subviews to the
    // window and both must go.
    const size_t withPopover = window->subviews().size();
    // Releasing the fixture's pointer destroys the popover while it is visible. That counts as
    // dismissal by code, so the delegate stays silent.
    popover.reset();
    EXPECT_EQ(window->subviews().size(), withPopover - 2);
    EXPECT_TRUE(recorder->calls.empty());
    window->tap({650, 925}); // nothing left to dismiss
}

} // namespace
} // namespace platform
