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
// Presenting: presentViewController shows the controller over this one's window; a controller inside
// a container (a navigation controller's stack) presents through the outermost container, as the
// platform's full-screen presentation context does, so popping it leaves what it presented
// dismissable from that container and from any screen still in it. A full-screen
// presentation hides the presenter (it hears will/didDisappear, and will/didAppear again on
// dismissal); a form or page sheet is shown at its preferredContentSize (or 540 × 620) centred, with
// the presenter still visible, and a popover at its preferredContentSize beside its anchor. With no
// window, presenting still runs the life-cycle callbacks, so programs without a screen keep their
// flow. Animations are not shown: every transition completes at once, completions included.
//
// Showing: showViewController and showDetailViewController ask this controller and then its
// ancestors whether one shows controllers (a navigation controller pushes, a split view controller
// places a detail); when none does, the controller is presented modally.
//
// Storyboards and segues: a controller made from a Storyboard scene performs that scene's segues by
// name; the source hears prepareForSegue before the destination is shown. triggerSegueWithIdentifier
// is what a control wired to a segue does: it asks shouldPerformSegueWithIdentifier first.
//
// State restoration (see StateRestoration.h): a controller with a restoration identifier is saved
// with its state; it is a Coding object so a coder can hold it (the application's root under a key,
// a navigation controller's stack), and its restoration class names the factory that makes it again.
//
// Thread: main thread.

#include "platform/foundation/Coding.h"
#include "platform/ui/application/Orientation.h"
#include "platform/ui/view/View.h"

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class BarButtonItem;
class KeyedUnarchiver;
class NavigationController;
class NavigationItem;
class Storyboard;
class StoryboardSegue;
class Window;

enum class ModalPresentationStyle { FullScreen, PageSheet, FormSheet, OverFullScreen, Popover };
// How a presentation is animated; recorded only, as transitions complete at once.
enum class ModalTransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve, PartialCurl };

class ViewController : public Responder, public Coding, public std::enable_shared_from_this<ViewController> {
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
    // What a navigation controller's toolbar shows while this controller is on top.
    const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
    void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);

    // Hierarchy.
    std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(const std::shared_ptr<ViewController>& child);
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(ViewController* /*parent*/) {}
    virtual void didMoveToParentViewController(ViewController* /*parent*/) {}
    // The nearest navigation controller among this controller and its ancestors.
    std::shared_ptr<NavigationController> navigationController() const;

    // Presentation. A controller inside a container presents through its presentation context,
    // the outermost container it sits in (as the platform's full-screen presentations do): that
    // container is the presentingViewController and hides while a full-screen screen covers it.
    void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents (for a container: what a child inside it presents,
    // as the container is the platform's presentation context for its children), or, when it
    // presents nothing, this controller itself from its presenter.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    // What this controller presents; for a container, what one of its children presents; for a
    // controller inside a container, what that container (its context) presents.
    std::shared_ptr<ViewController> presentedViewController() const;
    std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
    ModalPresentationStyle modalPresentationStyle() const { return modalStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle style) { modalStyle_ = style; }
    ModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(ModalTransitionStyle style) { transitionStyle_ = style; }
    Size preferredContentSize() const { return preferredContentSize_; }
    void setPreferredContentSize(Size size) { preferredContentSize_ = size; }
    // Where a popover points, in its presenter's window (a popover without one points at the
    // window's centre).
    void setPopoverSourceRect(const Rect& rect) { popoverSource_ = rect; }

    // Appearance state.
    bool isVisible() const { return appearance_ == Appearance::Appeared; }
    bool isBeingPresented() const { return beingPresented_; }

    // Showing in the nearest container that shows controllers, else modally.
    void showViewController(const std::shared_ptr<ViewController>& controller);
    void showDetailViewController(const std::shared_ptr<ViewController>& controller);

    // Storyboards: the storyboard and scene this controller was made from (null and empty when it
    // was made in code).
    const std::shared_ptr<Storyboard>& storyboard() const { return storyboard_; }
    const std::string& storyboardIdentifier() const { return storyboardIdentifier_; }
    // Performs the segue `identifier` leaving this controller's scene. Returns false (logged) when
    // there is no such segue.
    bool performSegueWithIdentifier(const std::string& identifier, const std::any& sender = {});
    // Performs the segue when shouldPerformSegueWithIdentifier agrees; returns whether it ran.
    bool triggerSegueWithIdentifier(const std::string& identifier, const std::any& sender = {});
    virtual bool shouldPerformSegueWithIdentifier(const std::string& /*identifier*/, const std::any& /*sender*/)
    {
        return true;
    }
    virtual void prepareForSegue(StoryboardSegue& /*segue*/, const std::any& /*sender*/) {}

    // Restoration: identifiers name controllers in a saved state; a controller without one is not
    // saved. The restoration class names the factory registered with StateRestoration that makes
    // the controller again (empty: the application delegate is asked).
    const std::string& restorationIdentifier() const { return restorationIdentifier_; }
    void setRestorationIdentifier(std::string identifier) { restorationIdentifier_ = std::move(identifier); }
    const std::string& restorationClass() const { return restorationClass_; }
    void setRestorationClass(std::string name) { restorationClass_ = std::move(name); }
    // The controller's own state, written when the application's state is saved and read back
    // into the new controller. Overrides write their keys and call the inherited method.
    virtual void encodeRestorableState(KeyedArchiver& /*coder*/) const {}
    virtual void decodeRestorableState(KeyedUnarchiver& /*coder*/) {}
    // Called once every restored controller has decoded its state.
    virtual void applicationFinishedRestoringState() {}
    // Coding: the restoration record (identifier, class, state). Only meaningful inside a
    // restoration save; see StateRestoration.h.
    std::string classNameForCoder() const final;
    void encodeWithCoder(KeyedArchiver& coder) const final;

    // Runs the appearance callbacks around a change the caller makes. Containers call these for
    // their children; nested calls for a state already reached do nothing.
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();
    // Whether this controller's appearance callbacks pass on by themselves to the children whose
    // views are inside its view (each child's will-call after the parent's, its did-call after the
    // parent's), and a child whose plain root view enters the window while this controller is on
    // screen appears then (and disappears when that view leaves the window). Containers that show
    // their children themselves (navigation, split) answer false.
    virtual bool shouldAutomaticallyForwardAppearanceMethods() const { return true; }

    std::shared_ptr<Responder> nextResponder() const override;

    // Overridable hooks.
    // Containers that show controllers take `controller` here and return true (see
    // showViewController); `detail` tells showDetailViewController from showViewController.
    virtual bool showInContainer(const std::shared_ptr<ViewController>& /*controller*/, bool /*detail*/)
    {
        return false;
    }
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}

    // Orientation (see Window::deviceDidRotate). The controller in charge of the window (its root,
    // or the topmost full-screen controller presented over it) decides whether the interface turns
    // with the device: shouldAutorotate, then supportedInterfaceOrientations, then the older
    // shouldAutorotateToInterfaceOrientation must all agree. A full-screen presentation that does
    // not support the interface's orientation turns the interface to its
    // preferredInterfaceOrientationForPresentation; dismissing it turns the interface back when the
    // controller coming back does not support the orientation.
    virtual bool shouldAutorotate() const { return true; }
    // Default: all but upside down on a phone, all on a pad.
    virtual unsigned supportedInterfaceOrientations() const;
    // Default: portrait.
    virtual InterfaceOrientation preferredInterfaceOrientationForPresentation() const
    {
        return InterfaceOrientation::Portrait;
    }
    virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation /*orientation*/) const { return true; }
    // Told when the interface turns, in this order, each to every controller on screen (parents
    // before their children, presenters before what they present): willRotate, (the window takes
    // its new size and lays out), willAnimateRotation, didRotate.
    virtual void willRotateToInterfaceOrientation(InterfaceOrientation /*orientation*/, double /*duration*/) {}
    virtual void willAnimateRotationToInterfaceOrientation(InterfaceOrientation /*orientation*/, double /*duration*/) {}
    virtual void didRotateFromInterfaceOrientation(InterfaceOrientation /*from*/) {}
    // The orientation of the window showing this controller (the application's when in none).
    InterfaceOrientation interfaceOrientation() const;

    // Status bar wishes of the controller in charge; recorded only, as no status bar is drawn.
    virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
    virtual bool prefersStatusBarHidden() const { return false; }

    // The class name for dumps and restoration (the C++ type, without namespaces).
    virtual std::string className() const;

private:
    class RootView;
    friend class NavigationController; // reorders its children in setViewControllers
    friend class Storyboard;           // records the scene a controller was made from
    friend class Window;               // places presented views again when the interface turns
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    Rect presentationFrame(const Window& window) const;
    // The outermost container this controller sits in (itself when it sits in none).
    std::shared_ptr<ViewController> presentationContext();
    // The first descendant (depth first) that presents something; null when none does.
    std::shared_ptr<ViewController> presentingDescendant() const;
    // The default root view is entering (or leaving) a window, and has done so.
    void rootViewWillMoveToWindow(bool entering);
    void rootViewDidMoveToWindow();
    void show(const std::shared_ptr<ViewController>& controller, bool detail);

    std::shared_ptr<View> view_;
    std::string title_;
    std::unique_ptr<NavigationItem> navigationItem_;
    std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
    std::weak_ptr<ViewController> parent_;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    std::weak_ptr<ViewController> presenting_;
    ModalPresentationStyle modalStyle_ = ModalPresentationStyle::FullScreen;
    ModalTransitionStyle transitionStyle_ = ModalTransitionStyle::CoverVertical;
    Size preferredContentSize_;
    std::optional<Rect> popoverSource_;
    Appearance appearance_ = Appearance::Disappeared;
    bool transitionAnimated_ = false;
    bool windowTransition_ = false; // an appearance transition runs while the root view moves
    bool beingPresented_ = false;
    std::string restorationIdentifier_;
    std::string restorationClass_;
    std::shared_ptr<Storyboard> storyboard_;
    std::string storyboardIdentifier_;
    // Debug builds check that the controller is driven on the thread that made it.
    ThreadChecker threadChecker_;
};

} // namespace platform
