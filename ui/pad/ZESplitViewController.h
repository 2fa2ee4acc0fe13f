#pragma once
// ZESplitViewController: the pad's root screen, a container of its own that shows two screens side
// by side: the master place list in a 320-point column on the left and the detail forecast pages
// and map filling the rest, each inside its own navigation controller. The container's view is
// black, so the gap between the columns shows as a thin line (half a point on system 8.0 and later,
// one point before).
//
// States: 1. master visible (initial) <-> 2. master hidden. A two-finger swipe (left hides, right
// shows) or the detail's toggle button flips the state and slides the column in 0.3 s from where it
// stands; while hidden the master's view is dropped and is made again when it slides back in.
// Rotation lays both children out again in the current state.
//
// A window narrower than kCollapseBelowWidth (the pad's screen shared with another application, or
// a narrow slide-over) has no room for both columns: the container collapses into one, as the
// platform's own split screens do at those widths. The list then lies over the whole detail
// (state 1) or is slid away, leaving the detail alone (state 2); a place chosen in the list slides
// it away, and the detail's toggle button brings it back.
//
//   auto split = ZESplitViewController::makeWithMasterList();
//   window->setRootViewController(split);
//
// The master screen is made by the factory given at construction, with the detail screen it
// drives; the detail is made first, so the master can select its place in it as it loads.
//
// Thread: main.

#include "app/ZENavigationController.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/view/GestureRecognizer.h"
#include "ui/pad/ZESplitDetailViewController.h"

#include <functional>
#include <memory>

class ZESplitViewController : public platform::ViewController {
public:
    using MasterFactory = std::function<std::shared_ptr<platform::ViewController>(const std::shared_ptr<ZESplitDetailViewController>&)>;

    static constexpr double kMasterWidth = 320;
    static constexpr double kToggleDuration = 0.3;
    // The narrowest window the platform still gives a regular width (half of the largest pad's
    // screen across); below it both columns take the whole window, one over the other.
    static constexpr double kCollapseBelowWidth = 678;

    static std::shared_ptr<ZESplitViewController> make(MasterFactory masterFactory);
    // The application's split screen: the place list (ZESplitMasterViewController) beside the detail.
    static std::shared_ptr<ZESplitViewController> makeWithMasterList();
    explicit ZESplitViewController(MasterFactory masterFactory) : masterFactory_(std::move(masterFactory)) {}

    bool isMasterViewControllerVisible() const { return masterVisible_; }
    // Whether the window is too narrow for the columns side by side (see above).
    bool isCollapsed() const;
    // A place was chosen in the list: collapsed, the list slides away so that the detail shows.
    void showDetailViewController();
    const std::shared_ptr<ZENavigationController>& masterViewController() const { return master_; }
    const std::shared_ptr<ZENavigationController>& detailViewController() const { return detail_; }
    const std::shared_ptr<platform::SwipeGestureRecognizer>& swipeGestureRecognizer() const { return swipe_; }
    // The detail screen at the root of the detail navigation controller.
    std::shared_ptr<ZESplitDetailViewController> splitDetailViewController() const;

    platform::Rect masterFrame() const;
    platform::Rect masterFrameForOrientation(platform::InterfaceOrientation orientation) const;
    platform::Rect detailFrame() const;
    platform::Rect detailFrameForOrientation(platform::InterfaceOrientation orientation) const;

    void toggleMasterViewController() { toggleMasterViewControllerWithAnimation({}); }
    // Slides the master in or out; `animations` runs inside the animation, after the relayout.
    void toggleMasterViewControllerWithAnimation(std::function<void()> animations);
    void layoutChildViewControllers();

    using platform::ViewController::addChildViewController;
    void addMasterViewController(std::shared_ptr<ZENavigationController> master);
    void addDetailViewController(std::shared_ptr<ZENavigationController> detail);

    // ViewController.
    void viewDidLoad() override;
    bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) const override { return true; }
    void willAnimateRotationToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;
    void viewDidLayoutSubviews() override;
    platform::StatusBarStyle preferredStatusBarStyle() const override { return platform::StatusBarStyle::LightContent; }

private:
    void loadDetailViewController();
    void loadMasterViewController();
    void addSwipeGestureForView(platform::View& view);
    void updateSwipeGestureDirection();
    void addViewForChildViewController(platform::ViewController& child, const platform::Rect& frame);
    void addChildViewController(const std::shared_ptr<platform::ViewController>& child, const platform::Rect& frame);
    // The screen's size in `orientation` on systems before 8.0.
    platform::Size screenSizeForOrientation(platform::InterfaceOrientation orientation) const;
    // The container view's frame with its transform applied.
    platform::Rect transformedFrame() const;
    // The whole container, where each column lies when the container is collapsed.
    platform::Rect wholeFrame() const;
    // Whether the system is 8.0 or later (the device profile's version).
    static bool isModernSystem();

    MasterFactory masterFactory_;
    bool masterVisible_ = true;
    std::shared_ptr<ZENavigationController> master_;
    std::shared_ptr<ZENavigationController> detail_;
    std::shared_ptr<platform::SwipeGestureRecognizer> swipe_;
    // The container size the children were last placed for.
    platform::Size laidOutSize_;
};
