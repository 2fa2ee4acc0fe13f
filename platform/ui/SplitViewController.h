#pragma once
// SplitViewController: a primary (master) and a secondary (detail) controller side by side on a
// regular width, collapsed into one navigation stack on a compact width (a phone).
//
//   auto split = SplitViewController::make();
//   split->setViewControllers({NavigationController::make(list), NavigationController::make(detail)});
//   split->setPreferredDisplayMode(SplitViewControllerDisplayMode::AllVisible);
//   window->setRootViewController(split);
//   list->showDetailViewController(NavigationController::make(other));   // replaces the detail
//
// Display modes (regular width): AllVisible shows the primary column (primaryColumnWidth) beside
// the secondary; PrimaryHidden gives the secondary the whole width; PrimaryOverlay lays the primary
// over the secondary's left side. Automatic means AllVisible in landscape bounds and PrimaryHidden
// in portrait ones. A primary leaving or entering the screen hears its appearance callbacks.
//
// Collapsing (setHorizontalSizeClass(Compact), and at start on a phone):
//   1. the delegate's collapseSecondaryViewController is asked; true means it dealt with the
//      secondary, which is then dropped;
//   2. otherwise, when the primary is a navigation controller, the secondary is pushed onto it
//      (the controllers of a secondary navigation controller are moved over in order);
//      otherwise the secondary is kept aside, unseen.
// Expanding (Regular) reverses it:
//   1. the delegate's separateSecondaryViewControllerFromPrimary may return the new secondary;
//   2. otherwise what collapsing pushed onto the primary is popped off again and becomes the
//      secondary (in a new navigation controller when the secondary was one), or the secondary kept
//      aside comes back.
// While collapsed, showDetailViewController pushes onto the primary navigation controller.
//
// The delegate is held weakly. Thread: main thread.

#include "platform/ui/ViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class SplitViewController;

enum class SplitViewControllerDisplayMode { Automatic, PrimaryHidden, AllVisible, PrimaryOverlay };
enum class UserInterfaceSizeClass { Compact, Regular };

class SplitViewControllerDelegate {
public:
    virtual ~SplitViewControllerDelegate() = default;
    virtual void willChangeToDisplayMode(SplitViewController& /*split*/, SplitViewControllerDisplayMode /*mode*/) {}
    // True when the delegate dealt with `secondary` itself (the split then drops it).
    virtual bool collapseSecondaryViewController(SplitViewController& /*split*/, ViewController& /*secondary*/,
                                                 ViewController& /*primary*/)
    {
        return false;
    }
    // The secondary to show after expanding; null for the default.
    virtual std::shared_ptr<ViewController> separateSecondaryViewControllerFromPrimary(SplitViewController& /*split*/,
                                                                                       ViewController& /*primary*/)
    {
        return nullptr;
    }
};

class SplitViewController : public ViewController {
public:
    static constexpr double kDefaultPrimaryColumnWidth = 320;

    SplitViewController();
    static std::shared_ptr<SplitViewController> make() { return std::make_shared<SplitViewController>(); }

    // [primary, secondary] while expanded; [primary] while collapsed or without a secondary.
    std::vector<std::shared_ptr<ViewController>> viewControllers() const;
    // Takes the first controller as primary and the second (when given) as secondary.
    void setViewControllers(const std::vector<std::shared_ptr<ViewController>>& controllers);

    SplitViewControllerDisplayMode preferredDisplayMode() const { return preferredMode_; }
    void setPreferredDisplayMode(SplitViewControllerDisplayMode mode);
    // The mode in effect, never Automatic (resolved for the view's bounds, or the key window's
    // before the view loads); while collapsed, the primary fills the view and this is AllVisible.
    SplitViewControllerDisplayMode displayMode() const;
    double primaryColumnWidth() const { return primaryColumnWidth_; }
    void setPrimaryColumnWidth(double width);

    UserInterfaceSizeClass horizontalSizeClass() const { return sizeClass_; }
    // Collapses on Compact, expands on Regular.
    void setHorizontalSizeClass(UserInterfaceSizeClass sizeClass);
    bool isCollapsed() const { return collapsed_; }

    std::shared_ptr<SplitViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SplitViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // ViewController.
    bool showInContainer(const std::shared_ptr<ViewController>& controller, bool detail) override;
    void loadView() override;
    void viewWillLayoutSubviews() override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    // The children whose views are on screen in the current state.
    std::vector<std::shared_ptr<ViewController>> shownControllers() const;
    // Runs `change`, which may change what is shown, with appearance callbacks for the children
    // that leave or enter the screen, then lays the views out.
    void updateShown(const std::function<void()>& change);
    // The shown children follow the split's own appearance.
    void beginShownTransitions(bool appearing, bool animated);
    void endShownTransitions();
    void setSecondary(std::shared_ptr<ViewController> secondary);
    void collapse();
    void expand();
    void placeViews();

    std::shared_ptr<ViewController> primary_;
    std::shared_ptr<ViewController> secondary_;
    // A secondary that collapsing could not fold into the primary, kept for expanding.
    std::shared_ptr<ViewController> keptSecondary_;
    // What collapsing pushed onto the primary navigation stack: its depth before, and whether the
    // secondary was a navigation controller.
    std::optional<size_t> collapsedDepth_;
    bool secondaryWasNavigation_ = false;
    SplitViewControllerDisplayMode preferredMode_ = SplitViewControllerDisplayMode::Automatic;
    double primaryColumnWidth_ = kDefaultPrimaryColumnWidth;
    UserInterfaceSizeClass sizeClass_;
    bool collapsed_ = false;
    // The view's bounds at the last layout (empty before the view loads).
    Rect bounds_;
    std::weak_ptr<SplitViewControllerDelegate> delegate_;
};

} // namespace platform
