/*
 * Drives navigation, modal presentation and the toolbar in a 320 × 480 window and checks what the
 * user would see. Screens made by the fixture write their appearance callbacks into one shared
 * journal, so the order of calls across several controllers can be compared as a single list. Each
 * test acts, then compares with take(), which also empties the journal; a step whose callbacks
 * don't matter still needs a take(), or its entries would turn up in the next comparison. The
 * checks run straight after each call, even an animated one, without waiting for anything.
 */
#include "platform/ui/controllers/NavigationController.h"

#include "platform/core/Log.h"
#include "platform/ui/view/Window.h"
#include "tests/support/JournalingViewController.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Journal = testing::Journal;
using Screen = testing::JournalingViewController;

// Members are destroyed in reverse order, so the window, with any controller it still holds, goes
// before the journal its screens write to. Keep the journal declared first.
class NavigationControllerTest : public ::testing::Test {
protected:
    NavigationControllerTest() { window->makeKeyAndVisible(); }
    std::shared_ptr<Screen> screen(const std::string& name) { return ViewController::make<Screen>(name, journal); }
    // Hands back the entries so far and leaves the journal empty, so each comparison covers only
    // the calls made since the previous take().
    Journal take() { return std::exchange(journal, {}); }

    Journal journal;
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    ScopedLogCapture logs;
};

TEST_F(NavigationControllerTest, PushAndPopRunAppearanceCallbacksInPlatformOrder)
{
    auto places = screen("Places");
    auto navigation = NavigationController::make(places);
    EXPECT_TRUE(journal.empty()); // nothing loads before it is shown
    window->setRootViewController(navigation);
    EXPECT_EQ(take(), (Journal{"Places didLoad", "Places willAppear", "Places didAppear"}));
    EXPECT_EQ(navigation->navigationBar()->shownTitle(), "Places");
    EXPECT_EQ(navigation->navigationBar()->backButton(), nullptr);

    auto forecast = screen("Forecast");
    navigation->pushViewController(forecast, true);
    // Forecast's view is loaded only once Places has been told it will disappear, and both "did"
    // calls come after both "will" calls.
    EXPECT_EQ(take(), (Journal{"Places willDisappear", "Forecast didLoad", "Forecast willAppear",
                               "Places didDisappear", "Forecast didAppear"}));
    EXPECT_EQ(forecast->navigationController(), navigation);
    EXPECT_EQ(navigation->navigationBar()->shownTitle(), "Forecast");
    // An ASSERT, because the next check dereferences the button and would crash on null.
    ASSERT_NE(navigation->navigationBar()->backButton(), nullptr);
    EXPECT_EQ(navigation->navigationBar()->backButton()->currentTitle(), "‹ Places");
    EXPECT_TRUE(forecast->view()->isDescendantOfView(*window));
    EXPECT_FALSE(places->view()->isDescendantOfView(*window));

    navigation->pushViewController(screen("Settings"), false);
    take();
    // The stack is Places, Forecast, Settings, so popping to the root returns the two controllers
    // removed.
    EXPECT_EQ(navigation->popToRootViewController(false).size(), 2u);
    // Forecast is removed as well but gets no callbacks: it was already covered by Settings and
    // had disappeared before.
    EXPECT_EQ(take(), (Journal{"Settings willDisappear", "Places willAppear", "Settings didDisappear",
                               "Places didAppear"}));
    EXPECT_EQ(navigation->popViewController(false), nullptr); // the root stays
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
}

TEST_F(NavigationControllerTest, BackButtonTapPopsAndTitleChangesShow)
{
    auto places = screen("Places");
    auto navigation = NavigationController::make(places);
    window->setRootViewController(navigation);
    auto detail = screen("Detail");
    navigation->pushViewController(detail, false);
    // The title is set after the push, so the bar has to follow a change in a controller it
    // already shows.
    detail->setTitle("Oslo");
    EXPECT_EQ(navigation->navigationBar()->shownTitle(), "Oslo");
    take();
    // The button needs its final frame before its middle is worked out, or the tap could land
    // elsewhere.
    window->layoutIfNeeded();
    const Rect back = navigation->navigationBar()->backButton()->convertRectToView(
        navigation->navigationBar()->backButton()->bounds(), nullptr);
    window->tap({back.midX(), back.midY()});
    EXPECT_EQ(navigation->topViewController(), places);
    EXPECT_EQ(take(), (Journal{"Detail willDisappear", "Places willAppear", "Detail didDisappear", "Places didAppear"}));
    EXPECT_EQ(detail->parentViewController(), nullptr);
}

TEST_F(NavigationControllerTest, ModalPresentationHidesThePresenterOnlyWhenFullScreen)
{
    auto root = screen("Root");
    window->setRootViewController(root);
    take();

    auto settings = screen("Settings");
    bool presented = false;
    // The completion must have run by the time the call returns, although the presentation is
    // animated.
    root->presentViewController(settings, true, [&] { presented = true; });
    EXPECT_TRUE(presented);
    // Unlike a push, the outgoing screen's didDisappear comes last, after the new screen has
    // appeared.
    EXPECT_EQ(take(), (Journal{"Root willDisappear", "Settings didLoad", "Settings willAppear", "Settings didAppear",
                               "Root didDisappear"}));
    EXPECT_EQ(root->presentedViewController(), settings);
    EXPECT_EQ(settings->presentingViewController(), root);

    // One presentation at a time.
    root->presentViewController(screen("Other"), false);
    // The second request is refused with a log line and leaves no callbacks, so Settings stays the
    // one presented.
    EXPECT_TRUE(logs.contains("which is already presenting JournalingViewController"));
    EXPECT_TRUE(take().empty());

    settings->dismissViewController(true); // asks its presenter
    EXPECT_EQ(take(), (Journal{"Settings willDisappear", "Root willAppear", "Root didAppear", "Settings didDisappear"}));
    EXPECT_EQ(root->presentedViewController(), nullptr);

    auto sheet = screen("Sheet");
    sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    sheet->setPreferredContentSize({200, 100});
    root->presentViewController(sheet, false);
    // A form sheet leaves the presenter visible around it, so Root gets no callbacks here or on
    // dismissal.
    EXPECT_EQ(take(), (Journal{"Sheet didLoad", "Sheet willAppear", "Sheet didAppear"}));
    // Centred in the window at its preferred size: (320 - 200) / 2 = 60 across and (480 - 100) / 2
    // = 190 down.
    EXPECT_EQ(sheet->view()->frame(), Rect(60, 190, 200, 100));
    root->dismissViewController(false);
    EXPECT_EQ(take(), (Journal{"Sheet willDisappear", "Sheet didDisappear"}));
}

TEST_F(NavigationControllerTest, SetViewControllersKeepsSharedOnesAndShowsTheNewTop)
{
    auto a = screen("A"), b = screen("B"), c = screen("C");
    auto navigation = NavigationController::make(a);
    window->setRootViewController(navigation);
    navigation->pushViewController(b, false);
    take();
    // The stack goes from A, B to A, C. A is in both and under the top each time, so it gets no
    // callbacks and only B and C change places.
    navigation->setViewControllers({a, c});
    EXPECT_EQ(navigation->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{a, c}));
    EXPECT_EQ(take(), (Journal{"B willDisappear", "C didLoad", "C willAppear", "B didDisappear", "C didAppear"}));
    EXPECT_EQ(b->parentViewController(), nullptr);
    EXPECT_EQ(navigation->navigationBar()->backButton()->currentTitle(), "‹ A");

    // C is already on top, so this push repeats an instance in the stack and must be logged.
    navigation->pushViewController(c, false);
    EXPECT_TRUE(logs.contains("Pushing the same view controller instance more than once is not supported"));
}

TEST_F(NavigationControllerTest, TheToolbarShowsTheTopControllersItemsOnceShown)
{
    auto chooser = screen("Chooser");
    auto segments = makeView(Rect(0, 0, 200, 29)); // a segmented control wrapped in an item
    chooser->setToolbarItems({std::make_shared<BarButtonItem>(segments)});
    auto navigation = NavigationController::make(chooser);
    window->setRootViewController(navigation);
    // Hidden until asked for: the content takes the whole height below the bar.
    EXPECT_TRUE(navigation->toolbar()->isHidden());
    // 64 points at the top are taken by the bar, which leaves 416 for the content.
    EXPECT_EQ(chooser->view()->frame().height(), 480 - 64);

    navigation->setToolbarHidden(false);
    EXPECT_FALSE(navigation->toolbar()->isHidden());
    EXPECT_EQ(navigation->toolbar()->frame(), Rect(0, 480 - 44, 320, 44));
    // Showing the toolbar takes its 44 points from the content's height, from 416 down to 372, so
    // the two don't overlap.
    EXPECT_EQ(chooser->view()->frame().height(), 480 - 64 - 44);
    navigation->toolbar()->layoutIfNeeded();
    EXPECT_EQ(segments->superview(), navigation->toolbar());
    // The 29-point view is centred in the 44-point toolbar, so its middle is at 22.
    EXPECT_EQ(segments->frame().midY(), 22);

    // Items follow the top controller; a title item's button reaches its action.
    int tapped = 0;
    auto next = screen("Next");
    // The action counts into a local variable by reference, so the item must not be tapped after
    // this test returns.
    auto item = std::make_shared<BarButtonItem>(std::string("Refresh"), BarButtonItemStyle::Plain,
                                                [&](BarButtonItem&) { ++tapped; });
    next->setToolbarItems({item});
    navigation->pushViewController(next, false);
    // Chooser's item view leaves the toolbar as soon as Next is on top.
    EXPECT_EQ(segments->superview(), nullptr);
    ASSERT_NE(item->view(), nullptr);
    window->layoutIfNeeded();
    const Rect button = item->view()->convertRectToView(item->view()->bounds(), window.get());
    window->tap({button.midX(), button.midY()});
    EXPECT_EQ(tapped, 1);
    // A changed title shows at once on the button, which takes its new size; a disabled item
    // takes no taps.
    auto shown = std::dynamic_pointer_cast<Button>(item->view());
    // The cast gives null if the item's view is not a Button, and the checks below dereference it.
    ASSERT_NE(shown, nullptr);
    // Kept from before the title changes, because the same button is resized in place and its old
    // width would be lost.
    const double narrow = shown->frame().width();
    item->setTitle("Refresh all places");
    EXPECT_EQ(shown->currentTitle(), "Refresh all places");
    EXPECT_GT(shown->frame().width(), narrow);
    item->setEnabled(false);
    EXPECT_FALSE(shown->isEnabled());

    navigation->popViewController(false);
    // Popping brings back Chooser's single item, with the same view as before put into the toolbar
    // again.
    EXPECT_EQ(navigation->toolbar()->items().size(), 1u);
    EXPECT_EQ(segments->superview(), navigation->toolbar());
}

} // namespace
} // namespace platform
