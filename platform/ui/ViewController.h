#pragma once
// ViewController: owns a screen's root view and follows its life: loaded on first use, then told
// before and after it appears and disappears, and around each layout. Controllers nest (a
// navigation controller holds its stack as children) and present others modally.
//
// Life cycle, in the platform's order:
//   view() the first time   -> loadView() (default: a plain view the size of the key window), viewDidLoad()
//   shown                   -> viewWillAppear, (view enters the window), viewDidAppear
//   hidden                  -> viewWillDisappear, (view leaves the window), viewDidDisappear
//   view laid out           -> viewWillLayoutSubviews, (subviews laid out), viewDidLayoutSubviews
//
// Presenting: presentViewController shows the controller over this one's window. A full-screen
// presentation hides the presenter (it hears will/didDisappear, and will/didAppear again on
// dismissal); a form or page sheet is shown at its preferredContentSize (or 540 × 620) centred, with
// the presenter still visible, and a popover at its preferredContentSize beside its anchor. With no
// window, presenting still runs the life-cycle callbacks, so programs without a screen keep their
// flow. Animations are not shown: every transition completes at once, completions included.
//
// Thread: main thread.

#include "platform/ui/View.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class NavigationController;
class NavigationItem;
class Window;

enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet, OverFullScreen, Popover };

class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Requires: T derives from ViewController.
    template <typename T, typename... Args>
    static std::shared_ptr<T> make(Args&&... args)
    {
        return std::make_shared<T>(std::forward<Args>(args)...);
    }

    // The root view, loaded on first call.
    const std::shared_ptr<View>& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    // Replaces the view (what loadView does); the controller becomes the view's next responder.
    void setView(std::shared_ptr<View> view);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // The bar item a navigation controller shows for this controller (title follows title()).
    NavigationItem& navigationItem();

    // Hierarchy.
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController* /*parent*/) {}
    virtual void didMoveToParentViewController(ViewController* /*parent*/) {}
    // The nearest navigation controller among this controller and its ancestors.
    std::shared_ptr<NavigationController> navigationController() const;

    // Presentation.
    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents, or, when it presents nothing, this controller
    // itself from its presenter.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { modalStyle_ = style; }
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size size) { preferredContentSize_ = size; }
    // Where a popover points, in its presenter's window (a popover without one points at the
    // window's centre).
    void setPopoverSourceRect(const Rect& rect) { popoverSource_ = rect; }

    // Appearance state.
    bool isVisible() const { return appearance_ == Appearance::Appeared; }
    bool isBeingPresented() const { return beingPresented_; }
    bool isMovingToParentViewController() const { return movingToParent_; }

    // Restoration: identifiers name controllers in a saved state.
    const std::string& restorationIdentifier() const { return restorationIdentifier_; }
    void setRestorationIdentifier(std::string identifier) { restorationIdentifier_ = std::move(identifier); }

    // Runs the appearance callbacks around a change the caller makes. Containers call these for
    // their children; nested calls for a state already reached do nothing.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    std::shared_ptr<Responder> nextResponder() const override;

    // Overridable hooks.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    // The class name for dumps and restoration (the C++ type, without namespaces).
    virtual std::string className() const;

private:
    class RootView;
    friend class RootView;
    friend class NavigationController; // reorders its children in setViewControllers
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    Rect presentationFrame(const Window& window) const;

    std::shared_ptr<View> view_;
    std::string title_;
    std::unique_ptr<NavigationItem> navigationItem_;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::FullScreen;
    Size preferredContentSize_;
    std::optional<Rect> popoverSource_;
    Appearance appearance_ = Appearance::Disappeared;
    bool transitionAnimated_ = false;
    bool beingPresented_ = false;
    bool movingToParent_ = false;
    std::string restorationIdentifier_;
};

} // namespace platform
