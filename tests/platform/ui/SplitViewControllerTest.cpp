/*
 * Drives a SplitViewController holding two navigation stacks in a 1024 by 768 window and checks
 * what its children, their frames and its delegate see as display mode and width class change. The
 * screens write their load and appearance events into one shared journal, and take() empties it
 * between steps so that an expectation covers what happened since the last one. Tests that check
 * appearance make the split the window's root first; the others check containment on a split that
 * no window shows.
 */
#include "platform/ui/SplitViewController.h"

#include "platform/core/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "tests/support/JournalingViewController.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using Journal = testing::Journal;
using Screen = testing::JournalingViewController;

// Plays the app's side of collapse and separation, with its answers set by the test. With the
// defaults, false and null, the split is left to fold and separate the detail by itself.
class RecordingDelegate : public SplitViewControllerDelegate {
public:
    void willChangeToDisplayMode(SplitViewController&, SplitViewControllerDisplayMode mode) override { modes.push_back(mode); }
    bool collapseSecondaryViewController(SplitViewController&, ViewController& secondary, ViewController&) override
    {
        collapsed.push_back(secondary.title());
        return dropSecondary;
    }
    std::shared_ptr<ViewController> separateSecondaryViewControllerFromPrimary(SplitViewController&, ViewController&) override
    {
        return separated;
    }

    std::vector<SplitViewControllerDisplayMode> modes;
    std::vector<std::string> collapsed;
    // True tells the split that the delegate has dealt with the secondary, so nothing is pushed
    // onto the primary's stack.
    bool dropSecondary = false;
    std::shared_ptr<ViewController> separated;
};

class SplitViewControllerTest : public ::testing::Test {
protected:
    SplitViewControllerTest()
    {
        window->makeKeyAndVisible();
        split->setDelegate(delegate);
        // Must come before setViewControllers: a new split has a compact width, and given its
        // controllers in that state it would collapse at once and push the detail onto the
        // master's stack.
        split->setHorizontalSizeClass(UserInterfaceSizeClass::Regular);
        masterNavigation->setTitle("MasterNavigation");
        detailNavigation->setTitle("DetailNavigation");
        split->setViewControllers({masterNavigation, detailNavigation});
    }
    std::shared_ptr<Screen> screen(const std::string& name) { return ViewController::make<Screen>(name, journal); }
    // Leaves the journal empty, so a later expectation need not repeat earlier events. Tests also
    // call it just for the emptying.
    Journal take() { return std::exchange(journal, {}); }
    bool onScreen(const std::shared_ptr<ViewController>& c) { return c->isViewLoaded() && c->view()->isDescendantOfView(*window); }

    // Declared before the screens because their initializers call screen(), which hands them this
    // journal, and members are built in the order of declaration.
    Journal journal;
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 1024, 768));
    std::shared_ptr<Screen> master = screen("Master");
    std::shared_ptr<Screen> detail = screen("Detail");
    std::shared_ptr<NavigationController> masterNavigation = NavigationController::make(master);
    std::shared_ptr<NavigationController> detailNavigation = NavigationController::make(detail);
    std::shared_ptr<SplitViewController> split = SplitViewController::make();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    ScopedLogCapture logs;
};

TEST_F(SplitViewControllerTest, RegularWidthShowsBothColumns)
{
    split->setPreferredDisplayMode(SplitViewControllerDisplayMode::AllVisible);
    window->setRootViewController(split);
    // The navigation controllers around the two screens do not journal. The detail loads and
    // appears ahead of the master, though viewControllers() lists the primary first.
    EXPECT_EQ(take(), (Journal{"Detail didLoad", "Master didLoad", "Detail willAppear", "Master willAppear",
                               "Detail didAppear", "Master didAppear"}));
    EXPECT_FALSE(split->isCollapsed());
    EXPECT_EQ(split->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{masterNavigation, detailNavigation}));
    EXPECT_EQ(masterNavigation->view()->frame(), Rect(0, 0, 320, 768));
    EXPECT_EQ(detailNavigation->view()->frame(), Rect(320, 0, 704, 768));
}

TEST_F(SplitViewControllerTest, DisplayModesMoveThePrimaryOffAndOnTheScreen)
{
    split->setPreferredDisplayMode(SplitViewControllerDisplayMode::AllVisible);
    window->setRootViewController(split);
    take();

    split->setPreferredDisplayMode(SplitViewControllerDisplayMode::PrimaryHidden);
    EXPECT_EQ(take(), (Journal{"Master willDisappear", "Master didDisappear"}));
    EXPECT_FALSE(onScreen(master));
    EXPECT_EQ(detailNavigation->view()->frame(), Rect(0, 0, 1024, 768));

    split->setPreferredDisplayMode(SplitViewControllerDisplayMode::PrimaryOverlay);
    EXPECT_EQ(take(), (Journal{"Master willAppear", "Master didAppear"}));
    EXPECT_EQ(masterNavigation->view()->frame(), Rect(0, 0, 320, 768));
    EXPECT_EQ(detailNavigation->view()->frame(), Rect(0, 0, 1024, 768));
    EXPECT_EQ(split->view()->subviews().back(), masterNavigation->view()); // over the detail

    // Automatic follows the bounds: both columns in landscape, the detail alone in portrait.
    split->setPreferredDisplayMode(SplitViewControllerDisplayMode::Automatic);
    // From overlay to both columns the primary stays on screen: frames change, but no appearance
    // event is due.
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(split->displayMode(), SplitViewControllerDisplayMode::AllVisible);
    window->setFrame(Rect(0, 0, 768, 1024));
    // Running layout now puts the portrait frame into effect before the mode that depends on it is
    // read.
    window->layoutIfNeeded();
    EXPECT_EQ(split->displayMode(), SplitViewControllerDisplayMode::PrimaryHidden);
    EXPECT_EQ(take(), (Journal{"Master willDisappear", "Master didDisappear"}));

    // Three entries for five modes: the AllVisible set before the split was in a window is not
    // reported, nor is the switch to PrimaryHidden that the portrait bounds brought about.
    EXPECT_EQ(delegate->modes, (std::vector<SplitViewControllerDisplayMode>{SplitViewControllerDisplayMode::PrimaryHidden,
                                                                            SplitViewControllerDisplayMode::PrimaryOverlay,
                                                                            SplitViewControllerDisplayMode::AllVisible}));
}

TEST_F(SplitViewControllerTest, CollapsingFoldsTheDetailIntoThePrimaryStackAndExpandingSeparatesIt)
{
    split->setPreferredDisplayMode(SplitViewControllerDisplayMode::AllVisible);
    window->setRootViewController(split);
    take();

    split->setHorizontalSizeClass(UserInterfaceSizeClass::Compact);
    EXPECT_TRUE(split->isCollapsed());
    // The detail changes parents without leaving the screen; the master goes under it.
    EXPECT_EQ(take(), (Journal{"Master willDisappear", "Master didDisappear"}));
    EXPECT_EQ(delegate->collapsed, (std::vector<std::string>{"DetailNavigation"}));
    EXPECT_EQ(split->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{masterNavigation}));
    // The detail screen itself is moved, without the navigation controller that held it, so the
    // primary keeps one flat stack.
    EXPECT_EQ(masterNavigation->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{master, detail}));
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(masterNavigation->view()->frame(), Rect(0, 0, 1024, 768));

    // While collapsed, a new detail is pushed.
    auto other = screen("Other");
    master->showDetailViewController(other);
    EXPECT_EQ(masterNavigation->topViewController(), other);
    take();

    split->setHorizontalSizeClass(UserInterfaceSizeClass::Regular);
    EXPECT_FALSE(split->isCollapsed());
    ASSERT_EQ(split->viewControllers().size(), 2u);
    auto separated = std::dynamic_pointer_cast<NavigationController>(split->viewControllers()[1]);
    ASSERT_NE(separated, nullptr);
    EXPECT_EQ(separated->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{detail, other}));
    EXPECT_EQ(masterNavigation->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{master}));
    EXPECT_TRUE(master->isVisible());
    EXPECT_TRUE(other->isVisible());
    EXPECT_TRUE(onScreen(separated));
    // Unlike the collapse, this takes the top screen off and puts it back: Other leaves the
    // primary's stack while Master is uncovered, then appears again in the second column. Detail
    // stays covered by Other in both places and journals nothing.
    EXPECT_EQ(take(), (Journal{"Other willDisappear", "Master willAppear", "Other didDisappear", "Master didAppear",
                               "Other willAppear", "Other didAppear"}));
}

TEST_F(SplitViewControllerTest, TheDelegateMayTakeOverCollapseAndSeparation)
{
    delegate->dropSecondary = true;
    split->setHorizontalSizeClass(UserInterfaceSizeClass::Compact);
    EXPECT_EQ(masterNavigation->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{master}));
    EXPECT_EQ(detailNavigation->parentViewController(), nullptr);

    auto replacement = screen("Replacement");
    // The delegate's controller is taken as it is, and the dropped detailNavigation does not come
    // back.
    delegate->separated = replacement;
    split->setHorizontalSizeClass(UserInterfaceSizeClass::Regular);
    EXPECT_EQ(split->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{masterNavigation, replacement}));
}

TEST_F(SplitViewControllerTest, ADetailThatCannotBeFoldedComesBackOnExpanding)
{
    // Without a navigation controller as primary there is no stack to push the detail onto, so the
    // collapsed split leaves it out of viewControllers() and has to remember it for the way back.
    auto plainMaster = screen("Plain");
    split->setViewControllers({plainMaster, detailNavigation});
    split->setHorizontalSizeClass(UserInterfaceSizeClass::Compact);
    EXPECT_EQ(split->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{plainMaster}));
    split->setHorizontalSizeClass(UserInterfaceSizeClass::Regular);
    EXPECT_EQ(split->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{plainMaster, detailNavigation}));
}

TEST_F(SplitViewControllerTest, ShowDetailReplacesTheSecondaryAndPhonesStartCollapsed)
{
    split->setPreferredDisplayMode(SplitViewControllerDisplayMode::AllVisible);
    window->setRootViewController(split);
    take();
    auto other = screen("Other");
    // master sits inside masterNavigation, inside the split, so the request travels up to the
    // split. Expanded, the split swaps its second column; collapsed, it would push onto the
    // primary's stack.
    master->showDetailViewController(other);
    EXPECT_EQ(take(),
              (Journal{"Detail willDisappear", "Other didLoad", "Other willAppear", "Detail didDisappear", "Other didAppear"}));
    EXPECT_EQ(split->viewControllers()[1], other);
    EXPECT_EQ(other->view()->frame(), Rect(320, 0, 704, 768));

    // On a phone the split starts collapsed, as one navigation stack.
    auto phone = SplitViewController::make();
    EXPECT_EQ(phone->horizontalSizeClass(), UserInterfaceSizeClass::Compact);
    auto list = screen("List");
    auto place = screen("Place");
    auto listNavigation = NavigationController::make(list);
    // Set while compact, the pair is folded at once. place is a plain screen and is pushed as it
    // is, giving {list, place}.
    phone->setViewControllers({listNavigation, place});
    EXPECT_TRUE(phone->isCollapsed());
    EXPECT_EQ(listNavigation->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{list, place}));
}

} // namespace
} // namespace platform
