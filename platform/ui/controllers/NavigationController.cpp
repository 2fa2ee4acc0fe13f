/*
 * Keeps a stack of controllers in the inherited child list, the last child being the top, and
 * shows that top's view between a navigation bar and a toolbar. Push, pop and replacement change
 * the list first, then hand the old and new top to transition, which swaps the views and tells the
 * delegate. Before the view is loaded no views are swapped; loadView mounts whatever top it finds.
 * Appearance callbacks reach the top through calls made here, as automatic forwarding is off.
 */
#include "platform/ui/controllers/NavigationController.h"

#include "platform/core/Log.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/ui/view/Window.h"

#include <algorithm>

namespace platform {
namespace {
constexpr double kStatusBarHeight = 20;
constexpr double kBarHeight = 44;
// Saving and restoring share this key; if its text changes, stacks in archives already written are
// no longer found.
constexpr const char* kViewControllersKey = "kViewControllersKey";
} // namespace

std::shared_ptr<NavigationController> NavigationController::make(std::shared_ptr<ViewController> root)
{
    auto navigation = std::make_shared<NavigationController>();
    if (root)
        navigation->pushViewController(root, false);
    return navigation;
}

std::shared_ptr<ViewController> NavigationController::topViewController() const
{
    return viewControllers().empty() ? nullptr : viewControllers().back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const
{
    std::shared_ptr<ViewController> top = topViewController();
    // Follows presentations to the end of the chain: if the top presents X and X presents Y, the
    // result is Y.
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

const std::shared_ptr<NavigationBar>& NavigationController::navigationBar()
{
    // Loading the view creates the bar; without this call an early caller would get null.
    view();
    return bar_;
}

void NavigationController::loadView()
{
    ViewController::loadView();
    content_ = makeView(view()->bounds());
    content_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    view()->addSubview(content_);
    bar_ = NavigationBar::make(Rect(0, kStatusBarHeight, view()->bounds().width(), kBarHeight));
    bar_->setAutoresizingMask(AutoresizingFlexibleWidth);
    view()->addSubview(bar_);
    toolbar_ = Toolbar::make();
    toolbar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
    view()->addSubview(toolbar_);
    // Controllers pushed before the view was loaded were not mounted by transition, so the top is
    // mounted here.
    if (std::shared_ptr<ViewController> top = topViewController())
        content_->addSubview(top->view());
    layoutContent();
    refreshBar();
}

void NavigationController::layoutContent()
{
    if (!isViewLoaded())
        return;
    const Rect bounds = view()->bounds();
    const double statusBar = standsUnderStatusBar() ? kStatusBarHeight : 0;
    bar_->setHidden(barHidden_);
    bar_->setFrame(Rect(0, statusBar, bounds.width(), kBarHeight));
    bar_->setTopAttachedHeight(statusBar);
    // For a 320 by 480 view under the status bar, with the bar shown and the toolbar hidden, top
    // is 20 + 44 = 64, bottom is 0 and the content is 416 high. With the bar hidden, top is 0 and
    // the content reaches behind the status bar.
    const double top = barHidden_ ? 0 : statusBar + kBarHeight;
    toolbar_->setHidden(toolbarHidden_);
    toolbar_->setFrame(Rect(0, bounds.height() - Toolbar::kHeight, bounds.width(), Toolbar::kHeight));
    const double bottom = toolbarHidden_ ? 0 : Toolbar::kHeight;
    content_->setFrame(Rect(0, top, bounds.width(), std::max(0.0, bounds.height() - top - bottom)));
    if (std::shared_ptr<ViewController> controller = topViewController()) {
        // The top screen fills the room between the bars and follows it when the window gives this
        // view another size, whatever size its own view was made with.
        controller->view()->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        // Bounds, not frame: this view is a subview of the content, whose own frame already holds
        // the offset below the bar.
        controller->view()->setFrame(content_->bounds());
    }
}

bool NavigationController::standsUnderStatusBar()
{
    // Before it is shown the controller is taken to stand at the top of the screen, where most do.
    const View& shown = *view();
    if (!shown.window())
        return true;
    // Measures the view's top edge in the window: at 0 the bar moves down by the status bar's
    // height, while a sheet starting at 100 keeps its bar at its own top.
    return shown.convertRectToView(shown.bounds(), nullptr).minY() <= 0;
}

void NavigationController::viewWillLayoutSubviews() { layoutContent(); }

// The animation flag is ignored. Before the view is loaded only the hidden flag is stored, and
// loadView applies it through layoutContent.
void NavigationController::setNavigationBarHidden(bool hidden, bool)
{
    barHidden_ = hidden;
    layoutContent();
}

const std::shared_ptr<Toolbar>& NavigationController::toolbar()
{
    view();
    return toolbar_;
}

void NavigationController::setToolbarHidden(bool hidden, bool)
{
    toolbarHidden_ = hidden;
    layoutContent();
}

void NavigationController::refreshBar()
{
    if (!isViewLoaded())
        return;
    const auto& stack = viewControllers();
    toolbar_->setItems(stack.empty() ? std::vector<std::shared_ptr<BarButtonItem>>{} : stack.back()->toolbarItems());
    NavigationItem* item = stack.empty() ? nullptr : &stack.back()->navigationItem();
    NavigationItem* back = stack.size() < 2 ? nullptr : &stack[stack.size() - 2]->navigationItem();
    // shared_from_this needs a shared_ptr to own this controller already, so its view must not be
    // loaded before that. The callback holds a weak reference because this controller owns the
    // bar: a strong one kept there would form a cycle.
    std::weak_ptr<NavigationController> weak = std::static_pointer_cast<NavigationController>(shared_from_this());
    bar_->show(item, back, [weak] {
        if (std::shared_ptr<NavigationController> navigation = weak.lock())
            navigation->popViewController(true);
    });
}

// The child list must be up to date before this call, since layoutContent and refreshBar read the
// top from it, not from `to`. `from` is null for the first push; `to` is null when the stack was
// emptied, and the delegate is then not called.
void NavigationController::transition(const std::shared_ptr<ViewController>& from,
                                      const std::shared_ptr<ViewController>& to, bool animated)
{
    if (from == to)
        return;
    std::shared_ptr<NavigationControllerDelegate> delegate = delegate_.lock();
    // Read once, so each begin call below gets its matching end even if a callback changes the
    // visibility.
    const bool onScreen = isVisible();
    if (to && delegate)
        delegate->willShowViewController(*this, *to, animated);
    if (onScreen) {
        if (from)
            from->beginAppearanceTransition(false, animated);
        if (to)
            to->beginAppearanceTransition(true, animated);
    }
    if (isViewLoaded()) {
        if (from && from->isViewLoaded())
            from->view()->removeFromSuperview();
        if (to)
            content_->addSubview(to->view());
        layoutContent();
        refreshBar();
    }
    if (onScreen) {
        if (from)
            from->endAppearanceTransition();
        if (to)
            to->endAppearanceTransition();
    }
    if (to && delegate)
        delegate->didShowViewController(*this, *to, animated);
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated)
{
    if (!controller)
        return;
    if (std::find(viewControllers().begin(), viewControllers().end(), controller) != viewControllers().end()) {
        Log::error("NavigationController",
                   strCat("Pushing the same view controller instance more than once is not supported (",
                          controller->className(), ")"));
        return;
    }
    std::shared_ptr<ViewController> from = topViewController();
    addChildViewController(controller);
    transition(from, controller, animated);
    controller->didMoveToParentViewController(this);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated)
{
    if (viewControllers().size() < 2)
        return nullptr;
    std::shared_ptr<ViewController> popped = topViewController();
    popped->willMoveToParentViewController(nullptr);
    // Removal comes before the transition so that topViewController() already gives the controller
    // below.
    popped->removeFromParentViewController();
    transition(popped, topViewController(), animated);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const ViewController& controller,
                                                                                        bool animated)
{
    const auto& stack = viewControllers();
    auto found = std::find_if(stack.begin(), stack.end(), [&](const auto& c) { return c.get() == &controller; });
    if (found == stack.end())
        return {};
    // A copy, because `stack` refers to the live child list, which the loop below shortens.
    // Popping [A, B, C, D] to B returns C and D in that order, and the transition goes straight
    // from D to B.
    std::vector<std::shared_ptr<ViewController>> popped(found + 1, stack.end());
    if (popped.empty())
        return {};
    std::shared_ptr<ViewController> from = topViewController();
    for (const auto& c : popped) {
        c->willMoveToParentViewController(nullptr);
        c->removeFromParentViewController();
    }
    transition(from, topViewController(), animated);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated)
{
    if (viewControllers().empty())
        return {};
    return popToViewController(*viewControllers().front(), animated);
}

void NavigationController::setViewControllers(const std::vector<std::shared_ptr<ViewController>>& controllers,
                                              bool animated)
{
    std::shared_ptr<ViewController> from = topViewController();
    // Iterates over a copy, since removing a child changes the list.
    for (const auto& c : std::vector<std::shared_ptr<ViewController>>(viewControllers())) {
        if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) {
            c->willMoveToParentViewController(nullptr);
            c->removeFromParentViewController();
        }
    }
    // Controllers kept stay children throughout; new ones join; then the stack takes the new order.
    std::vector<std::shared_ptr<ViewController>> stack, added;
    // Nulls and repeats are skipped. Setting [A, B, C] to [C, A, D] drops B and adds D; the
    // children are then reordered to C, A, D and the transition runs from C to D.
    for (const auto& c : controllers) {
        if (!c || std::find(stack.begin(), stack.end(), c) != stack.end())
            continue;
        if (c->parentViewController().get() != this) {
            addChildViewController(c);
            added.push_back(c);
        }
        stack.push_back(c);
    }
    // Writes the inherited list directly, so each entry must already be a child, which the loop
    // above ensures. It must precede the topViewController() call below.
    children_ = stack;
    transition(from, topViewController(), animated);
    for (const auto& c : added)
        c->didMoveToParentViewController(this);
}

bool NavigationController::showInContainer(const std::shared_ptr<ViewController>& controller, bool detail)
{
    if (detail)
        return false;
    pushViewController(controller, true);
    return true;
}

void NavigationController::encodeRestorableState(KeyedArchiver& coder) const
{
    ViewController::encodeRestorableState(coder);
    CodedObject::Array stack;
    // Bottom-to-top order is kept and gaps close: if B has no identifier, [A, B, C] is saved as
    // [A, C].
    for (const auto& controller : viewControllers())
        if (!controller->restorationIdentifier().empty())
            stack.emplace_back(controller);
    coder.encodeObject(CodedObject::array(std::move(stack)), kViewControllersKey);
}

void NavigationController::decodeRestorableState(KeyedUnarchiver& coder)
{
    ViewController::decodeRestorableState(coder);
    const CodedObject saved = coder.decodeObjectForKey(kViewControllersKey);
    const CodedObject::Array* items = saved.array();
    // Without a saved array the current stack stays untouched.
    if (!items)
        return;
    std::vector<std::shared_ptr<ViewController>> stack;
    for (const CodedObject& item : *items)
        if (auto controller = item.objectOfClass<ViewController>())
            stack.push_back(std::move(controller));
    setViewControllers(stack, false);
}

// This and the next three methods forward by hand: a will callback begins the top controller's
// transition and the matching did callback ends it, so the two must stay paired.
void NavigationController::viewWillAppear(bool animated)
{
    if (std::shared_ptr<ViewController> top = topViewController())
        top->beginAppearanceTransition(true, animated);
}

void NavigationController::viewDidAppear(bool)
{
    // Now in its window: a popover or a sheet starts its bar at its own top.
    layoutContent();
    // Comes after the layout, so the top controller finishes appearing with its frame already
    // corrected.
    if (std::shared_ptr<ViewController> top = topViewController())
        top->endAppearanceTransition();
}

void NavigationController::viewWillDisappear(bool animated)
{
    if (std::shared_ptr<ViewController> top = topViewController())
        top->beginAppearanceTransition(false, animated);
}

void NavigationController::viewDidDisappear(bool)
{
    if (std::shared_ptr<ViewController> top = topViewController())
        top->endAppearanceTransition();
}

} // namespace platform
