#include "platform/ui/controllers/ViewController.h"

#include "platform/core/Log.h"
#include "platform/core/TypeName.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/application/StateRestoration.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/controls/AlertView.h"
#include "platform/ui/controls/NavigationBar.h"
#include "platform/ui/view/Window.h"

#include <algorithm>
#include <typeinfo>
#include <utility>

namespace platform {
namespace {
constexpr Size kSheetSize{540, 620};
constexpr Size kPopoverSize{320, 480};
} // namespace

// The default root view: it tells its controller when it enters or leaves a window. (Every root
// view, of any class, tells its controller around each layout: View::layoutSubtree.)
class ViewController::RootView : public View {
public:
    RootView(const Rect& frame, std::weak_ptr<ViewController> controller) : View(frame), controller_(std::move(controller)) {}
    void willMoveToWindow(Window* newWindow) override
    {
        View::willMoveToWindow(newWindow);
        if (std::shared_ptr<ViewController> controller = controller_.lock())
            controller->rootViewWillMoveToWindow(newWindow != nullptr);
    }
    void didMoveToWindow() override
    {
        View::didMoveToWindow();
        if (std::shared_ptr<ViewController> controller = controller_.lock())
            controller->rootViewDidMoveToWindow();
    }
    std::string className() const override { return "View"; }

private:
    std::weak_ptr<ViewController> controller_;
};

ViewController::ViewController() = default;
ViewController::~ViewController() = default;

const std::shared_ptr<View>& ViewController::view()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!view_) {
        loadView();
        if (!view_)
            setView(makeView());
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> view)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    view_ = std::move(view);
    // Being the view's next responder is also what makes this controller hear the view's layouts
    // (View::layoutSubtree), whatever the view's class.
    if (view_)
        view_->setNextResponder(shared_from_this());
}

void ViewController::loadView()
{
    std::shared_ptr<Window> window = Window::keyWindow();
    const Rect frame = window ? window->bounds() : Rect(0, 0, 320, 480);
    auto root = View::make<RootView>(frame, weak_from_this());
    root->setBackgroundColor(Color::white());
    root->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    setView(std::move(root));
}

void ViewController::setTitle(std::string title)
{
    title_ = std::move(title);
    navigationItem().setTitle(title_);
    if (std::shared_ptr<NavigationController> navigation = navigationController())
        navigation->refreshBar();
}

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool /*animated*/)
{
    toolbarItems_ = std::move(items);
    if (std::shared_ptr<NavigationController> navigation = navigationController())
        if (navigation->topViewController().get() == this)
            navigation->refreshBar();
}

NavigationItem& ViewController::navigationItem()
{
    if (!navigationItem_) {
        navigationItem_ = std::make_unique<NavigationItem>();
        navigationItem_->setTitle(title_);
    }
    return *navigationItem_;
}

void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!child || child.get() == this)
        return;
    if (child->parentViewController().get() == this)
        return;
    child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    child->parent_ = weak_from_this();
    children_.push_back(child);
}

void ViewController::removeFromParentViewController()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    std::shared_ptr<ViewController> parent = parent_.lock();
    if (!parent)
        return;
    auto self = shared_from_this();
    std::erase(parent->children_, self);
    parent_.reset();
    didMoveToParentViewController(nullptr);
}

std::shared_ptr<NavigationController> ViewController::navigationController() const
{
    for (std::shared_ptr<ViewController> c = parent_.lock(); c; c = c->parent_.lock()) {
        if (auto navigation = std::dynamic_pointer_cast<NavigationController>(c))
            return navigation;
    }
    return nullptr;
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    const Appearance target = appearing ? Appearance::Appearing : Appearance::Disappearing;
    if (appearance_ == target || appearance_ == (appearing ? Appearance::Appeared : Appearance::Disappeared))
        return;
    view();
    appearance_ = target;
    transitionAnimated_ = animated;
    if (appearing)
        viewWillAppear(animated);
    else
        viewWillDisappear(animated);
    if (!shouldAutomaticallyForwardAppearanceMethods() || !view_)
        return;
    // A copy: a callback may add or remove children.
    const std::vector<std::shared_ptr<ViewController>> children = children_;
    for (const std::shared_ptr<ViewController>& child : children) {
        if (child->isViewLoaded() && child->view_->isDescendantOfView(*view_))
            child->beginAppearanceTransition(appearing, animated);
    }
}

void ViewController::endAppearanceTransition()
{
    const Appearance before = appearance_;
    if (appearance_ == Appearance::Appearing) {
        appearance_ = Appearance::Appeared;
        viewDidAppear(transitionAnimated_);
    } else if (appearance_ == Appearance::Disappearing) {
        appearance_ = Appearance::Disappeared;
        viewDidDisappear(transitionAnimated_);
    }
    if (before == appearance_ || !shouldAutomaticallyForwardAppearanceMethods())
        return;
    const Appearance childrenLeaving = before; // children in the same transition end it too
    const std::vector<std::shared_ptr<ViewController>> children = children_;
    for (const std::shared_ptr<ViewController>& child : children) {
        if (child->appearance_ == childrenLeaving)
            child->endAppearanceTransition();
    }
}

void ViewController::rootViewWillMoveToWindow(bool entering)
{
    std::shared_ptr<ViewController> parent = parent_.lock();
    if (!parent || !parent->shouldAutomaticallyForwardAppearanceMethods())
        return;
    if (entering && parent->appearance_ == Appearance::Appeared && appearance_ == Appearance::Disappeared) {
        beginAppearanceTransition(true, false);
        windowTransition_ = true;
    } else if (!entering && appearance_ == Appearance::Appeared) {
        beginAppearanceTransition(false, false);
        windowTransition_ = true;
    }
}

void ViewController::rootViewDidMoveToWindow()
{
    if (std::exchange(windowTransition_, false))
        endAppearanceTransition();
}

Rect ViewController::presentationFrame(const Window& window) const
{
    const Rect bounds = window.bounds();
    auto centred = [&](Size size) {
        size = {std::min(size.width, bounds.width()), std::min(size.height, bounds.height())};
        return Rect(bounds.midX() - size.width / 2, bounds.midY() - size.height / 2, size.width, size.height);
    };
    auto preferredOr = [&](Size fallback) {
        return preferredContentSize_.width > 0 && preferredContentSize_.height > 0 ? preferredContentSize_ : fallback;
    };
    switch (modalStyle_) {
    case ModalPresentationStyle::FullScreen:
    case ModalPresentationStyle::OverFullScreen:
        return bounds;
    case ModalPresentationStyle::PageSheet:
    case ModalPresentationStyle::FormSheet:
        return centred(preferredOr(kSheetSize));
    case ModalPresentationStyle::Popover: {
        Rect frame = centred(preferredOr(kPopoverSize));
        if (popoverSource_) {
            frame.origin.x = std::clamp(popoverSource_->midX() - frame.width() / 2, 0.0, bounds.width() - frame.width());
            frame.origin.y = std::min(popoverSource_->maxY(), bounds.height() - frame.height());
        }
        return frame;
    }
    }
    return bounds;
}

namespace {
// Whether a presentation in `style` takes the presenter off the screen.
bool hidesPresenter(ModalPresentationStyle style) { return style == ModalPresentationStyle::FullScreen; }

bool takesOverTheWindow(ModalPresentationStyle style)
{
    return style == ModalPresentationStyle::FullScreen || style == ModalPresentationStyle::OverFullScreen;
}

// The orientation `controller` is shown in when it cannot be shown in the current one: its
// preferred orientation when it supports it, else the first it supports; Unknown for none.
InterfaceOrientation orientationToShow(const ViewController& controller)
{
    const unsigned supported = controller.supportedInterfaceOrientations();
    const InterfaceOrientation preferred = controller.preferredInterfaceOrientationForPresentation();
    if (supported & maskFor(preferred))
        return preferred;
    for (InterfaceOrientation o : {InterfaceOrientation::Portrait, InterfaceOrientation::LandscapeLeft,
                                   InterfaceOrientation::LandscapeRight, InterfaceOrientation::PortraitUpsideDown}) {
        if (supported & maskFor(o))
            return o;
    }
    return InterfaceOrientation::Unknown;
}

// Turns `window` for `controller`, now in charge of it, when it does not support the window's
// orientation.
void orientWindowFor(Window& window, const ViewController& controller)
{
    if (!(controller.supportedInterfaceOrientations() & maskFor(window.interfaceOrientation())))
        window.setInterfaceOrientation(orientationToShow(controller));
}
} // namespace

unsigned ViewController::supportedInterfaceOrientations() const
{
    return DeviceProfile::current().isPad() ? InterfaceOrientationMaskAll : InterfaceOrientationMaskAllButUpsideDown;
}

InterfaceOrientation ViewController::interfaceOrientation() const
{
    if (isViewLoaded())
        if (std::shared_ptr<Window> window = view_->window())
            return window->interfaceOrientation();
    if (Application* app = Application::shared())
        return app->statusBarOrientation();
    std::shared_ptr<Window> key = Window::keyWindow();
    return key ? key->interfaceOrientation() : InterfaceOrientation::Portrait;
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!controller || controller.get() == this)
        return;
    // A controller already shown as presented, or one this controller sits in or was presented
    // by, cannot be presented here: the presentations would form a loop.
    if (controller->presenting_.lock()) {
        Log::warning("ViewController", strCat("Attempt to present ", controller->className(),
                                              ", which is already presented"));
        return;
    }
    for (std::shared_ptr<ViewController> c = parent_.lock() ? parent_.lock() : presenting_.lock(); c;
         c = c->parent_.lock() ? c->parent_.lock() : c->presenting_.lock()) {
        if (c == controller) {
            Log::warning("ViewController", strCat("Attempt to present ", controller->className(), " on ",
                                                  className(), ", which it contains or presents"));
            return;
        }
    }
    // A screen inside a container does not present by itself: the outermost container it sits in,
    // the full-screen presentation context, presents for it. What it presents then outlives the
    // screen leaving its container (a navigation controller popping it), and dismissing on that
    // container, or on any screen inside it, closes it.
    if (std::shared_ptr<ViewController> context = presentationContext(); context.get() != this) {
        context->presentViewController(controller, animated, std::move(completion));
        return;
    }
    // One presentation at a time, as the platform allows: the later one is refused with a warning.
    std::shared_ptr<ViewController> already = presentedViewController();
    if (already) {
        Log::warning("ViewController", strCat("Attempt to present ", controller->className(), " on ", className(),
                                              " which is already presenting ", already->className()));
        return;
    }
    presented_ = controller;
    controller->presenting_ = weak_from_this();
    controller->beingPresented_ = true;
    std::shared_ptr<Window> window = isViewLoaded() ? view_->window() : nullptr;
    if (!window)
        window = Window::keyWindow();
    // The interface turns first, so the controller appears in the orientation it is shown in.
    if (window && takesOverTheWindow(controller->modalStyle_))
        orientWindowFor(*window, *controller);
    const bool hides = hidesPresenter(controller->modalStyle_) && isVisible();
    if (hides)
        beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
    if (window) {
        const std::shared_ptr<View>& presentedView = controller->view();
        presentedView->setFrame(controller->presentationFrame(*window));
        // An alert shown holds the screen: what is presented while it is up comes up beneath it.
        AlertView::addViewBeneathAlerts(*window, presentedView);
    }
    if (hides && isViewLoaded())
        view_->setHidden(true);
    controller->endAppearanceTransition();
    if (hides)
        endAppearanceTransition();
    controller->beingPresented_ = false;
    if (completion)
        completion();
}

std::shared_ptr<ViewController> ViewController::presentingDescendant() const
{
    for (const std::shared_ptr<ViewController>& child : children_) {
        if (child->presented_)
            return child;
        if (std::shared_ptr<ViewController> presenter = child->presentingDescendant())
            return presenter;
    }
    return nullptr;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const
{
    if (presented_)
        return presented_;
    if (std::shared_ptr<ViewController> presenter = presentingDescendant())
        return presenter->presented_;
    // What the context this controller sits in presents, which it may have asked for.
    for (std::shared_ptr<ViewController> p = parent_.lock(); p; p = p->parent_.lock())
        if (p->presented_)
            return p->presented_;
    return nullptr;
}

std::shared_ptr<ViewController> ViewController::presentationContext()
{
    std::shared_ptr<ViewController> context = shared_from_this();
    while (std::shared_ptr<ViewController> parent = context->parent_.lock())
        context = parent;
    return context;
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!presented_) {
        // A child's presentation belongs to its container too: the container dismisses it.
        if (std::shared_ptr<ViewController> presenter = presentingDescendant()) {
            presenter->dismissViewController(animated, std::move(completion));
            return;
        }
        if (std::shared_ptr<ViewController> presenter = presenting_.lock())
            presenter->dismissViewController(animated, std::move(completion));
        // A screen inside a container passes the call up: the context presents for its screens
        // (what one asked for is dismissed there), and a presented container is dismissed as a
        // whole (the Close button of a navigation controller's root closes what was presented).
        else if (std::shared_ptr<ViewController> parent = parent_.lock())
            parent->dismissViewController(animated, std::move(completion));
        else if (completion)
            completion();
        return;
    }
    // What the presented controller (or a child of it) presents goes first.
    if (presented_->presentedViewController())
        presented_->dismissViewController(animated);
    std::shared_ptr<ViewController> controller = std::move(presented_);
    const bool hidden = hidesPresenter(controller->modalStyle_) && isViewLoaded() && view_->isHidden();
    controller->beginAppearanceTransition(false, animated);
    if (hidden) {
        beginAppearanceTransition(true, animated);
        view_->setHidden(false);
    }
    std::shared_ptr<Window> window = controller->isViewLoaded() ? controller->view_->window() : nullptr;
    if (controller->isViewLoaded())
        controller->view_->removeFromSuperview();
    if (window && takesOverTheWindow(controller->modalStyle_))
        if (std::shared_ptr<ViewController> inCharge = window->controllerInCharge())
            orientWindowFor(*window, *inCharge);
    // As when presenting, the controller coming into view finishes first.
    if (hidden)
        endAppearanceTransition();
    controller->endAppearanceTransition();
    controller->presenting_.reset();
    if (completion)
        completion();
}

void ViewController::showViewController(const std::shared_ptr<ViewController>& controller) { show(controller, false); }

void ViewController::showDetailViewController(const std::shared_ptr<ViewController>& controller)
{
    show(controller, true);
}

void ViewController::show(const std::shared_ptr<ViewController>& controller, bool detail)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!controller)
        return;
    for (std::shared_ptr<ViewController> c = shared_from_this(); c; c = c->parentViewController())
        if (c->showInContainer(controller, detail))
            return;
    presentViewController(controller, true);
}

bool ViewController::performSegueWithIdentifier(const std::string& identifier, const std::any& sender)
{
    std::shared_ptr<StoryboardSegue> segue = storyboard_ ? storyboard_->makeSegue(shared_from_this(), identifier) : nullptr;
    if (!segue) {
        Log::error("ViewController", strCat("Receiver ", className(), " has no segue with identifier '", identifier, "'"));
        return false;
    }
    prepareForSegue(*segue, sender);
    segue->perform();
    return true;
}

bool ViewController::triggerSegueWithIdentifier(const std::string& identifier, const std::any& sender)
{
    return shouldPerformSegueWithIdentifier(identifier, sender) && performSegueWithIdentifier(identifier, sender);
}

std::string ViewController::classNameForCoder() const { return StateRestoration::kRecordClassName; }

void ViewController::encodeWithCoder(KeyedArchiver& coder) const { StateRestoration::encodeRecord(*this, coder); }

std::shared_ptr<Responder> ViewController::nextResponder() const
{
    if (view_)
        if (std::shared_ptr<View> superview = view_->superview())
            return superview;
    if (std::shared_ptr<ViewController> parent = parent_.lock())
        return parent;
    return presenting_.lock();
}

std::string ViewController::className() const
{
    return unqualifiedTypeName(typeid(*this));
}

} // namespace platform
