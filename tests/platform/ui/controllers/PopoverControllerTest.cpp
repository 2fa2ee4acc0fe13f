#include "platform/ui/controllers/PopoverController.h"

#include "platform/core/Log.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/Window.h"
#include "tests/support/JournalingViewController.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Journal = testing::Journal;
using Screen = testing::JournalingViewController;

bool isSized(Size size) { return size.width > 0 && size.height > 0; }

class DismissalRecorder : public PopoverControllerDelegate {
public:
    bool popoverControllerShouldDismissPopover(PopoverController&) override
    {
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
    Journal take() { return std::exchange(journal, {}); }

    ScopedLogCapture logs;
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
    // Below the bar past the arrow, centred under it but kept off the window's edge.
    EXPECT_EQ(popover->popoverFrame(), Rect(10, 121, 300, 200));
    EXPECT_EQ(popover->arrowFrame(), Rect(147, 108, 26, 13));
    EXPECT_EQ(popover->arrowTip(), (Point{160, 108})); // on the bar's middle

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
    take();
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
        Rect arrowFrame;
    };
    // The window less its 10-point margins is 10…758 across and 10…1014 down; the arrow is 13
    // points long and 26 wide.
    const Case cases[] = {
        // Up arrow: the panel hangs below the anchor, the arrow between them.
        {"below", Rect(300, 100, 40, 40), PopoverArrowDirectionAny, PopoverArrowDirectionUp, Rect(170, 153, 300, 200),
         Rect(307, 140, 26, 13)},
        // No room below: the next permitted side.
        {"above", Rect(300, 950, 40, 40), PopoverArrowDirectionAny, PopoverArrowDirectionDown, Rect(170, 737, 300, 200),
         Rect(307, 937, 26, 13)},
        {"right of", Rect(10, 950, 40, 40), PopoverArrowDirectionLeft | PopoverArrowDirectionUp,
         PopoverArrowDirectionLeft, Rect(63, 814, 300, 200), Rect(50, 957, 13, 26)},
        {"left of", Rect(700, 400, 40, 40), PopoverArrowDirectionRight, PopoverArrowDirectionRight,
         Rect(387, 320, 300, 200), Rect(687, 407, 13, 26)},
        // Near an edge the panel shifts inside the margin; the arrow, still centred on the anchor,
        // runs to the panel's edge and squares its corner.
        {"shifted", Rect(740, 100, 20, 20), PopoverArrowDirectionUp, PopoverArrowDirectionUp, Rect(458, 133, 300, 200),
         Rect(742, 120, 16, 13)},
        // Nearer a corner than half the arrow's base: a narrower arrow, still centred on the anchor.
        {"narrowed", Rect(16, 100, 20, 20), PopoverArrowDirectionUp, PopoverArrowDirectionUp, Rect(10, 133, 300, 200),
         Rect(18, 120, 16, 13)},
        // Room nowhere: the side with most room, kept inside the margin.
        {"cramped", Rect(0, 900, 768, 100), PopoverArrowDirectionUp, PopoverArrowDirectionUp, Rect(234, 814, 300, 200),
         Rect(371, 801, 26, 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        popover->presentPopoverFromRect(c.anchor, *window, c.permitted, false);
        EXPECT_EQ(popover->popoverArrowDirection(), c.arrow);
        EXPECT_EQ(popover->popoverFrame(), c.frame);
        EXPECT_EQ(popover->arrowFrame(), c.arrowFrame);
        // The tip touches the anchor, at its middle unless the panel was shifted too far away;
        // a panel with room nowhere covers its anchor.
        const Point tip = popover->arrowTip();
        // A lopsided arrow leans its tip off its base's middle.
        if (c.arrow == PopoverArrowDirectionUp || c.arrow == PopoverArrowDirectionDown)
            EXPECT_EQ(tip.x, c.arrowFrame.midX());
        else
            EXPECT_EQ(tip.y, c.arrowFrame.midY());
        if (std::string(c.name) != "cramped") {
            EXPECT_TRUE(tip.x >= c.anchor.minX() && tip.x <= c.anchor.maxX() && tip.y >= c.anchor.minY() && tip.y <= c.anchor.maxY())
                << tip;
        }
    }
    // Presenting while visible moved the one panel: the content appeared once.
    EXPECT_EQ(take(), (Journal{"Results didLoad", "Results willAppear", "Results didAppear"}));
}

// A screen that names its size as its view loads, as the application's popover screens do.
class SizedScreen : public ViewController {
public:
    explicit SizedScreen(Size size) : size_(size) {}
    void viewDidLoad() override
    {
        setPreferredContentSize(size_);
        ViewController::viewDidLoad();
    }

private:
    Size size_;
};

// A navigation controller in a popover took the default 320 × 480 whatever its screen asked for.
// It takes its screen's size with its bars added; a size of its own, or the popover's, comes first.
TEST_F(PopoverControllerTest, ANavigationControllerTakesItsScreensSizeWithItsBars)
{
    const Rect anchor(300, 100, 40, 40);
    struct Case {
        const char* name;
        bool toolbar;
        Size own;
        Size panel;
    };
    const Case cases[] = {
        {"bar", false, {}, {290, 351 + 44}},
        {"bar and toolbar", true, {}, {290, 351 + 44 + 44}},
        {"its own size", true, {200, 100}, {200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = ViewController::make<SizedScreen>(Size{290, 351});
        auto navigation = NavigationController::make(screen);
        navigation->setToolbarHidden(!c.toolbar);
        navigation->setPreferredContentSize(c.own);
        auto shown = PopoverController::make(navigation);
        shown->presentPopoverFromRect(anchor, *window, PopoverArrowDirectionUp, false);
        ASSERT_TRUE(shown->isPopoverVisible());
        EXPECT_EQ(shown->popoverFrame().size, c.panel);
        if (!isSized(c.own)) {
            EXPECT_EQ(screen->view()->frame().size, (Size{290, 351}));
        }
        shown->dismissPopoverAnimated(false);
    }
}

TEST_F(PopoverControllerTest, PointsAtABarButtonItemAndStylesItsContentAsAPopover)
{
    Appearance<NavigationBar>::appearanceWhenContainedIn<PopoverPresentation>().setTintColor(Color::black());
    auto list = ViewController::make<Screen>("List", journal);
    auto item = std::make_shared<BarButtonItem>("Settings", BarButtonItemStyle::Bordered, nullptr);
    list->navigationItem().setRightBarButtonItem(item);
    auto navigation = NavigationController::make(list);
    EXPECT_EQ(item->view(), nullptr); // in no bar yet
    window->setRootViewController(navigation);
    ASSERT_NE(item->view(), nullptr);

    auto settings = NavigationController::make(ViewController::make<Screen>("Settings", journal));
    auto settingsPopover = PopoverController::make(settings);
    settingsPopover->presentPopoverFromBarButtonItem(*item, PopoverArrowDirectionUp, true);
    ASSERT_TRUE(settingsPopover->isPopoverVisible());
    // The arrow comes from the bar's bottom edge under the button: inside the bar it was drawn over
    // the bar in the bar's colour.
    const Rect button = item->view()->convertRectToView(item->view()->bounds(), window.get());
    const Rect bar = navigation->navigationBar()->convertRectToView(navigation->navigationBar()->bounds(), window.get());
    EXPECT_EQ(settingsPopover->arrowFrame().minY(), bar.maxY());
    EXPECT_EQ(settingsPopover->arrowTip(), (Point{button.midX(), bar.maxY()}));
    EXPECT_EQ(settingsPopover->popoverFrame().minY(), bar.maxY() + PopoverController::kArrowLength);
    EXPECT_EQ(settings->navigationBar()->ownTintColor(), Color::black());
    EXPECT_NE(navigation->navigationBar()->ownTintColor(), Color::black());

    // An item in no bar on screen: nothing shows.
    auto loose = std::make_shared<BarButtonItem>("Loose", BarButtonItemStyle::Plain, nullptr);
    popover->presentPopoverFromBarButtonItem(*loose, PopoverArrowDirectionAny, false);
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_TRUE(logs.contains("in no bar on screen"));
    AppearanceRegistry::shared().reset();
}

TEST_F(PopoverControllerTest, DroppingAVisiblePopoverTakesItsPanelAway)
{
    popover->presentPopoverFromRect(searchBar->bounds(), *searchBar, PopoverArrowDirectionUp, false);
    const size_t withPopover = window->subviews().size();
    popover.reset();
    EXPECT_EQ(window->subviews().size(), withPopover - 3); // the backdrop, the panel and its arrow
    EXPECT_TRUE(recorder->calls.empty());
    window->tap({650, 925}); // nothing left to dismiss
}

} // namespace
} // namespace platform
