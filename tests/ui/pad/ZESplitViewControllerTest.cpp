/*
 * Shows the split screen in pad windows of different system versions, widths and orientations and
 * checks where its two columns lie, how the master slides away and back, and what the detail's
 * list button does. The master is a bare view controller, so its content plays no part. Time comes
 * from a manual clock: a test starts a slide, calls advance() to move it on, and then reads frames
 * or the presentation layer. State flags change when a slide starts, while views are dropped when
 * it ends, so the order of checks and advance() calls matters. The last test covers the choice of
 * root screen by device idiom.
 */
#include "ui/pad/ZESplitViewController.h"
#include "ui/pad/ZEApplicationRoot.h"

#include "app/ZEAnalyticsManager.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/animation/Animator.h"
#include "platform/ui/controls/NavigationBar.h"
#include "platform/ui/view/Window.h"
#include "tests/app/SettingsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace platform;

namespace {

// Keeps tracked events for comparison and ignores screen views and audience actions. An event is
// stored as action and name with a space between, as in "button_pressed fullscreen_button". The
// strings are copied, since a string_view does not own its text.
class Analytics : public ZEAnalyticsSink {
public:
    void trackScreenView(std::string_view) override {}
    void trackEvent(std::string_view action, std::string_view name) override
    {
        events.push_back(std::string(action) + " " + std::string(name));
    }
    void trackAudienceAction(std::string_view) override {}
    std::vector<std::string> events;
};

class ZESplitViewControllerTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        launch("en-GB");
        setSystemVersion("9.3");
    }

    // Changes a copy of the current profile and sets it back, so fields other than the idiom and
    // version keep their values. The frames test calls it before show(), so that the new screen is
    // built under that version.
    static void setSystemVersion(const std::string& version)
    {
        DeviceProfile profile = DeviceProfile::current();
        profile.idiom = UserInterfaceIdiom::Pad;
        profile.systemVersion = version;
        DeviceProfile::setCurrent(profile);
    }

    // A pad window in `orientation` with the split screen as its root; the master is a plain screen.
    void show(InterfaceOrientation orientation, double width = 768)
    {
        // The factory receives the detail as an argument, so the detail exists before the master
        // does. It is kept here so that a test can compare it with the one the split reports.
        split_ = ZESplitViewController::make([this](const std::shared_ptr<ZESplitDetailViewController>& detail) {
            detailGiven_ = detail;
            return ViewController::make<ViewController>();
        });
        // The width is the one for portrait. In landscape the sides swap, so the default 768 by
        // 1024 window gives the columns 1024 by 768.
        window_ = Window::make(Rect(0, 0, width, 1024));
        window_->setInterfaceOrientation(orientation, 0);
        window_->setRootViewController(split_);
        window_->makeKeyAndVisible();
        window_->layoutIfNeeded();
    }

    // Moves the clock and runs what fell due, animation completions included.
    void advance(double seconds)
    {
        clock_->advance(seconds);
        RunLoop::main().runUntilIdle();
        Animator::shared().tick();
        // Runs the loop once more for whatever the animator's tick has queued.
        RunLoop::main().runUntilIdle();
    }

    // Reads the presentation layer, which gives the position on screen at the clock's time. The
    // view's own frame already holds the end value while a slide is under way.
    double shownX(const View& view) { return view.layer()->presentationLayer(clock_->monotonicSeconds())->frame().origin.x; }
    Rect masterViewFrame() { return split_->masterViewController()->view()->frame(); }
    Rect detailViewFrame() { return split_->detailViewController()->view()->frame(); }

    // Time stands still between advance() calls, so a half-finished slide can be measured exactly.
    ScopedManualClock clock_;
    std::shared_ptr<ZESplitViewController> split_;
    std::shared_ptr<ZESplitDetailViewController> detailGiven_;
    std::shared_ptr<Window> window_;
};

TEST_F(ZESplitViewControllerTest, ColumnFramesBySystemVersionAndOrientation)
{
    // The master is 320 points wide and the detail gets what is left after the gap. In landscape
    // on 9.3 the gap is half a point, so the detail starts at 320.5 and is 1024 - 320.5 = 703.5
    // wide. On 7.1 it starts at 321 and is 703 wide.
    struct Case {
        const char* version;
        InterfaceOrientation orientation;
        Rect master;
        Rect detail;
    } const cases[] = {
        {"9.3", InterfaceOrientation::LandscapeLeft, Rect(0, 0, 320, 768), Rect(320.5, 0, 703.5, 768)},
        {"8.0", InterfaceOrientation::Portrait, Rect(0, 0, 320, 1024), Rect(320.5, 0, 447.5, 1024)},
        // Before 8.0 the gap is a whole point.
        {"7.1", InterfaceOrientation::LandscapeRight, Rect(0, 0, 320, 768), Rect(321, 0, 703, 768)},
        {"7.1", InterfaceOrientation::Portrait, Rect(0, 0, 320, 1024), Rect(321, 0, 447, 1024)},
    };
    for (const Case& c : cases) {
        setSystemVersion(c.version);
        show(c.orientation);
        EXPECT_EQ(masterViewFrame(), c.master) << c.version << " " << static_cast<int>(c.orientation);
        EXPECT_EQ(detailViewFrame(), c.detail) << c.version << " " << static_cast<int>(c.orientation);
        // The columns leave the gap uncovered, so this colour is the line seen between them.
        EXPECT_EQ(split_->view()->backgroundColor(), Color::black());
    }
    // The master was made with the detail beside it, which was made first.
    ASSERT_TRUE(detailGiven_);
    EXPECT_EQ(detailGiven_, split_->splitDetailViewController());
}

// A window narrower than both columns (the pad's screen shared with another application) left the
// detail no width at 320 points and cut its page tabs at 507. Below 678 points the columns lie one
// over the other, the list on top; a place chosen slides the list away and the list button brings
// it back over the detail. From 678 points they stand side by side.
TEST_F(ZESplitViewControllerTest, AWindowTooNarrowForBothColumnsShowsOneOverTheOther)
{
    // At 678 points the detail gets 678 - 320.5 = 357.5, the narrowest width tested side by side.
    // One point less and both columns take the full 677.
    struct Case {
        double width;
        bool collapsed;
        Rect master;
        Rect detail;
    } const cases[] = {
        {320, true, Rect(0, 0, 320, 1024), Rect(0, 0, 320, 1024)},
        {507, true, Rect(0, 0, 507, 1024), Rect(0, 0, 507, 1024)},
        {677, true, Rect(0, 0, 677, 1024), Rect(0, 0, 677, 1024)},
        {678, false, Rect(0, 0, 320, 1024), Rect(320.5, 0, 357.5, 1024)},
        {694, false, Rect(0, 0, 320, 1024), Rect(320.5, 0, 373.5, 1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        show(InterfaceOrientation::Portrait, c.width);
        EXPECT_EQ(split_->isCollapsed(), c.collapsed);
        EXPECT_EQ(masterViewFrame(), c.master);
        EXPECT_EQ(detailViewFrame(), c.detail);
        const auto& subviews = split_->view()->subviews();
        // Gives a view's position among its siblings. Later subviews are drawn over earlier ones,
        // so the larger index lies on top.
        const auto at = [&](const std::shared_ptr<View>& view) { return std::ranges::find(subviews, view) - subviews.begin(); };
        EXPECT_GT(at(split_->masterViewController()->view()), at(split_->detailViewController()->view())) << "the list lies on top";

        // What a chosen place leads to. It hides the list only when the columns overlap; side by
        // side, the list stays visible.
        split_->showDetailViewController();
        advance(0.5);
        EXPECT_EQ(split_->isMasterViewControllerVisible(), !c.collapsed);
        if (!c.collapsed)
            continue;
        EXPECT_EQ(detailViewFrame(), Rect(0, 0, c.width, 1024)) << "the detail alone";
        // Once the slide has ended, the hidden list's view is unloaded, not merely moved out of
        // sight.
        EXPECT_FALSE(split_->masterViewController()->isViewLoaded());
        // The list button brings the list back over the detail.
        split_->splitDetailViewController()->didPressToggleMasterButton();
        advance(0.5);
        EXPECT_TRUE(split_->isMasterViewControllerVisible());
        EXPECT_EQ(masterViewFrame(), c.master);
        EXPECT_EQ(detailViewFrame(), c.detail);
    }
}

TEST_F(ZESplitViewControllerTest, TwoFingerSwipesHideAndShowTheMasterWhichIsRebuilt)
{
    show(InterfaceOrientation::LandscapeLeft);
    // Holding the old view keeps it alive, so the rebuilt one cannot reuse its address and the
    // comparison below means something.
    auto firstMasterView = split_->masterViewController()->view();

    // The arguments are the starting point, the distance moved and the number of fingers. A
    // negative width is a swipe to the left.
    window_->swipe(Point{600, 400}, Size{-200, 0}, 1);
    advance(0.5);
    EXPECT_TRUE(split_->isMasterViewControllerVisible()) << "one finger does nothing";
    window_->swipe(Point{600, 400}, Size{200, 0}, 2);
    advance(0.5);
    EXPECT_TRUE(split_->isMasterViewControllerVisible()) << "the master is shown: a swipe right does nothing";

    window_->swipe(Point{600, 400}, Size{-200, 0}, 2);
    EXPECT_FALSE(split_->isMasterViewControllerVisible());
    // A single recogniser serves both ways: it waits for a left swipe while the master is shown
    // and for a right swipe while it is hidden. It switches as the slide starts.
    EXPECT_EQ(split_->swipeGestureRecognizer()->direction(), SwipeDirectionRight);
    advance(0.5);
    EXPECT_FALSE(split_->masterViewController()->isViewLoaded()) << "the hidden master's view is dropped";
    EXPECT_EQ(detailViewFrame(), Rect(0, 0, 1024, 768));

    window_->swipe(Point{600, 400}, Size{200, 0}, 2);
    EXPECT_TRUE(split_->isMasterViewControllerVisible());
    auto rebuilt = split_->masterViewController()->view();
    EXPECT_NE(rebuilt, firstMasterView);
    // Checked before the clock moves: the new view must already be in the split screen when the
    // slide begins, or nothing would be seen sliding in.
    EXPECT_EQ(rebuilt->superview(), split_->view());
    advance(0.5);
    EXPECT_EQ(masterViewFrame(), Rect(0, 0, 320, 768));
    EXPECT_EQ(detailViewFrame(), Rect(320.5, 0, 703.5, 768));
    EXPECT_EQ(split_->swipeGestureRecognizer()->direction(), SwipeDirectionLeft);
}

TEST_F(ZESplitViewControllerTest, ToggleBackMidSlideContinuesFromWhereTheColumnIsAndKeepsIt)
{
    show(InterfaceOrientation::LandscapeLeft);
    auto master = split_->masterViewController()->view();
    split_->toggleMasterViewController();
    // Shorter than the slide, so the column is caught somewhere between 0 and -320.
    advance(0.15);
    const double midway = shownX(*master);
    EXPECT_LT(midway, 0);
    EXPECT_GT(midway, -320);
    split_->toggleMasterViewController();
    // The clock has not moved since midway was read, so any difference would be a visible jump at
    // the moment of reversal.
    EXPECT_DOUBLE_EQ(shownX(*master), midway);
    // Long enough to pass the end of both slides, so the completion of the first has had its
    // chance to run.
    advance(0.5);
    // The first slide's end must not drop the column that came back.
    EXPECT_TRUE(split_->masterViewController()->isViewLoaded());
    // The same view object must still be in place, not one rebuilt after the slide.
    EXPECT_EQ(master->superview(), split_->view());
    EXPECT_DOUBLE_EQ(shownX(*master), 0);
    EXPECT_EQ(detailViewFrame(), Rect(320.5, 0, 703.5, 768));
}

TEST_F(ZESplitViewControllerTest, RotationKeepsTheCurrentState)
{
    show(InterfaceOrientation::LandscapeLeft);
    split_->toggleMasterViewController();
    advance(0.5);
    // The hidden master must not be loaded or laid out again by the turn. The detail alone takes
    // the new width of 768.
    window_->setInterfaceOrientation(InterfaceOrientation::Portrait, 0);
    EXPECT_FALSE(split_->isMasterViewControllerVisible());
    EXPECT_FALSE(split_->masterViewController()->isViewLoaded());
    EXPECT_EQ(detailViewFrame(), Rect(0, 0, 768, 1024));

    split_->toggleMasterViewController();
    advance(0.5);
    // Now turned with the master shown, so the columns are laid out again for 1024 points: 320 for
    // the list and 703.5 for the detail.
    window_->setInterfaceOrientation(InterfaceOrientation::LandscapeRight, 0);
    EXPECT_EQ(masterViewFrame(), Rect(0, 0, 320, 768));
    EXPECT_EQ(detailViewFrame(), Rect(320.5, 0, 703.5, 768));
}

TEST_F(ZESplitViewControllerTest, TheDetailsToggleButtonSlidesTheMasterAndTurnsItsImage)
{
    auto analytics = std::make_shared<Analytics>();
    // The sink is shared static state, so the one in use before is kept and put back at the end of
    // the test.
    auto previous = ZEAnalyticsManager::setSink(analytics);
    show(InterfaceOrientation::LandscapeLeft);
    auto detail = split_->splitDetailViewController();
    ASSERT_TRUE(detail);
    auto item = detail->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(item && item->image());
    // The icon's filled bar runs down its left side; turned a quarter anticlockwise it lies along the bottom.
    auto opaqueAt = [](const Image& image, double x, double y) {
        // Coordinates are in points and pixel() takes pixels, hence the scale: at scale 2 the
        // point (11, 16) is read at pixel (22, 32). Alpha above one half counts as filled.
        return image.pixel(static_cast<int>(x * image.scale()), static_cast<int>(y * image.scale())).alpha > 0.5;
    };
    // This point lies clear of the bar on the left side and inside it once the bar lies along the
    // bottom, so one probe tells the two images apart.
    EXPECT_FALSE(opaqueAt(*item->image(), 11, 16));
    item->trigger();
    EXPECT_FALSE(split_->isMasterViewControllerVisible());
    // The item is fetched again, so the check sees the button now in the bar even if the tap
    // replaced it.
    auto turned = detail->navigationItem().leftBarButtonItem();
    ASSERT_TRUE(turned && turned->image());
    EXPECT_TRUE(opaqueAt(*turned->image(), 11, 16));
    // Compares the whole list, so one tap must report exactly one event.
    EXPECT_EQ(analytics->events, (std::vector<std::string>{"button_pressed fullscreen_button"}));
    ZEAnalyticsManager::setSink(previous);
}

} // namespace

namespace {

TEST_F(ZESplitViewControllerTest, TheRootFollowsTheDeviceProfilesIdiom)
{
    auto phoneRoot = ViewController::make<ViewController>();
    // Asks for the root anew on each call, so the same factories can be tried under both idioms.
    auto make = [&] {
        return ZEApplicationRoot::rootViewController([&] { return phoneRoot; },
            [](const std::shared_ptr<ZESplitDetailViewController>&) { return ViewController::make<ViewController>(); });
    };
    // SetUp() has left the profile with the pad idiom.
    EXPECT_TRUE(std::dynamic_pointer_cast<ZESplitViewController>(make()));
    DeviceProfile profile = DeviceProfile::current();
    profile.idiom = UserInterfaceIdiom::Phone;
    DeviceProfile::setCurrent(profile);
    // The phone factory's own object must come back, not a wrapper around it.
    EXPECT_EQ(make(), phoneRoot);
}

} // namespace
