#pragma once
// NavigationController: a stack of controllers, the top one shown under a navigation bar with its
// title and a back button to the one below.
//
// Pushing and popping run the appearance callbacks in the platform's order, when the navigation
// controller itself is on screen: the leaving controller's viewWillDisappear, the arriving one's
// viewWillAppear, the views swap, then viewDidDisappear and viewDidAppear. The delegate hears
// willShowViewController before and didShowViewController after. Transitions complete at once.
//
// The bar sits under the status bar, which it colours, while the controller's view starts at the top
// of the window; in a popover or a sheet it stands at the view's own top.
//
// showViewController from a controller in the stack pushes onto it. For state restoration the
// navigation controller saves the controllers of its stack that have restoration identifiers, in
// order, and takes them back as its stack when restored.
//
// The delegate is held weakly. Thread: main thread.

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/NavigationBar.h"
#include "platform/ui/controls/Toolbar.h"

#include <memory>
#include <vector>

namespace platform {

class NavigationController;

class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController& /*navigation*/, ViewController& /*controller*/,
                                        bool /*animated*/) {}
    virtual void didShowViewController(NavigationController& /*navigation*/, ViewController& /*controller*/,
                                       bool /*animated*/) {}
};

class NavigationController : public ViewController {
public:
    NavigationController() = default;
    // A navigation controller with `root` at the bottom of its stack (none when null).
    static std::shared_ptr<NavigationController> make(std::shared_ptr<ViewController> root = nullptr);

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return childViewControllers(); }
    void setViewControllers(const std::vector<std::shared_ptr<ViewController>>& controllers, bool animated = false);
    std::shared_ptr<ViewController> topViewController() const;
    // The top controller, or what it presents.
    std::shared_ptr<ViewController> visibleViewController() const;

    void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
    // Returns the popped controller; null (and nothing changes) when only the root is left.
    std::shared_ptr<ViewController> popViewController(bool animated);
    // Pops down to `controller`; returns the controllers popped (empty when it is not in the stack).
    std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController& controller, bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);

    const std::shared_ptr<NavigationBar>& navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated = false);
    // The toolbar at the bottom, showing the top controller's toolbarItems; hidden until shown.
    const std::shared_ptr<Toolbar>& toolbar();
    bool isToolbarHidden() const { return toolbarHidden_; }
    void setToolbarHidden(bool hidden, bool animated = false);
    std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // Shows the top controller's current title, bar items and toolbar items again (after they changed).
    void refreshBar();

    // ViewController.
    bool showInContainer(const std::shared_ptr<ViewController>& controller, bool detail) override;
    void encodeRestorableState(KeyedArchiver& coder) const override;
    void decodeRestorableState(KeyedUnarchiver& coder) override;
    void loadView() override;
    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;

private:
    // Replaces the shown top controller `from` by `to`, with callbacks when on screen.
    void transition(const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to,
                    bool animated);
    void layoutContent();
    // Whether the view starts at the top of the window, so the bar sits under the status bar: not in
    // a popover or a sheet.
    bool standsUnderStatusBar();

    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<Toolbar> toolbar_;
    std::shared_ptr<View> content_;
    bool barHidden_ = false;
    bool toolbarHidden_ = true;
    std::weak_ptr<NavigationControllerDelegate> delegate_;
};

} // namespace platform
