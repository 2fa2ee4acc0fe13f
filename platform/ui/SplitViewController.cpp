/*
 * Manages up to two child controllers and decides which of their views are shown, where, and with
 * which appearance callbacks. Changes to the children, the mode or the bounds go through
 * updateShown, which compares shownControllers before and after the change and then calls
 * placeViews. collapse and expand are a pair: what the first records in keptSecondary_,
 * collapsedDepth_ and secondaryWasNavigation_ lets the second rebuild the secondary. The split's
 * own appearance callbacks are passed on by hand to the shown children.
 */
#include "platform/ui/SplitViewController.h"

#include "platform/foundation/DeviceProfile.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

#include <algorithm>

namespace platform {
namespace {
bool contains(const std::vector<std::shared_ptr<ViewController>>& list, const std::shared_ptr<ViewController>& c)
{
    return std::find(list.begin(), list.end(), c) != list.end();
}
} // namespace

SplitViewController::SplitViewController()
    : sizeClass_(DeviceProfile::current().isPad() ? UserInterfaceSizeClass::Regular : UserInterfaceSizeClass::Compact)
{
}

std::vector<std::shared_ptr<ViewController>> SplitViewController::viewControllers() const
{
    std::vector<std::shared_ptr<ViewController>> controllers;
    if (primary_)
        controllers.push_back(primary_);
    if (secondary_)
        controllers.push_back(secondary_);
    return controllers;
}

void SplitViewController::setViewControllers(const std::vector<std::shared_ptr<ViewController>>& controllers)
{
    // The whole replacement is one change, so a controller present both before and after gets no
    // appearance callbacks for it, although it is removed and added again as a child.
    updateShown([&] {
        for (const auto& child : viewControllers()) {
            child->willMoveToParentViewController(nullptr);
            child->removeFromParentViewController();
        }
        // State left from an earlier collapse belongs to the old children; kept, it would make a
        // later expand pop the new primary's stack or bring back an old secondary.
        primary_.reset();
        secondary_.reset();
        keptSecondary_.reset();
        collapsedDepth_.reset();
        collapsed_ = false;
        if (!controllers.empty() && controllers[0]) {
            primary_ = controllers[0];
            addChildViewController(primary_);
            primary_->didMoveToParentViewController(this);
        }
        setSecondary(controllers.size() > 1 ? controllers[1] : nullptr);
    });
    // The children are first installed as if expanded, since collapse needs both in place and
    // returns at once if collapsed_ is already set.
    if (sizeClass_ == UserInterfaceSizeClass::Compact)
        collapse();
}

// Swaps only the parent and child links; views and appearance callbacks are left to updateShown,
// so calls belong inside its change function.
void SplitViewController::setSecondary(std::shared_ptr<ViewController> secondary)
{
    if (secondary_ == secondary)
        return;
    if (secondary_) {
        secondary_->willMoveToParentViewController(nullptr);
        secondary_->removeFromParentViewController();
    }
    secondary_ = std::move(secondary);
    if (secondary_) {
        addChildViewController(secondary_);
        secondary_->didMoveToParentViewController(this);
    }
}

SplitViewControllerDisplayMode SplitViewController::displayMode() const
{
    if (collapsed_)
        return SplitViewControllerDisplayMode::AllVisible;
    if (preferredMode_ != SplitViewControllerDisplayMode::Automatic)
        return preferredMode_;
    // Before the first layout bounds_ is empty, so the key window stands in. With neither, the
    // width is not greater than the height and the result is PrimaryHidden, as it is for square
    // bounds.
    Rect bounds = bounds_;
    if (bounds.isEmpty())
        if (std::shared_ptr<Window> window = Window::keyWindow())
            bounds = window->bounds();
    return bounds.width() > bounds.height() ? SplitViewControllerDisplayMode::AllVisible
                                            : SplitViewControllerDisplayMode::PrimaryHidden;
}

void SplitViewController::setPreferredDisplayMode(SplitViewControllerDisplayMode mode)
{
    if (mode == preferredMode_)
        return;
    // The mode in effect is compared, not the preferred one: going from Automatic to AllVisible in
    // landscape, or any change while collapsed, tells the delegate nothing.
    const SplitViewControllerDisplayMode before = displayMode();
    updateShown([&] {
        preferredMode_ = mode;
        if (displayMode() != before)
            if (std::shared_ptr<SplitViewControllerDelegate> d = delegate())
                d->willChangeToDisplayMode(*this, displayMode());
    });
}

void SplitViewController::setPrimaryColumnWidth(double width)
{
    primaryColumnWidth_ = std::max(0.0, width);
    if (isViewLoaded())
        view()->setNeedsLayout();
}

void SplitViewController::setHorizontalSizeClass(UserInterfaceSizeClass sizeClass)
{
    if (sizeClass == sizeClass_)
        return;
    sizeClass_ = sizeClass;
    if (sizeClass_ == UserInterfaceSizeClass::Compact)
        collapse();
    else
        expand();
}

void SplitViewController::collapse()
{
    // Without a primary there is nothing to collapse into, so collapsed_ stays false even though
    // the size class is Compact.
    if (collapsed_ || !primary_)
        return;
    updateShown([&] {
        collapsed_ = true;
        std::shared_ptr<ViewController> secondary = secondary_;
        if (!secondary)
            return;
        // The secondary gives up this parent before the delegate or the navigation controller may
        // take it over; the local pointer keeps it alive meanwhile.
        setSecondary(nullptr);
        std::shared_ptr<SplitViewControllerDelegate> d = delegate();
        if (d && d->collapseSecondaryViewController(*this, *secondary, *primary_))
            return;
        auto navigation = std::dynamic_pointer_cast<NavigationController>(primary_);
        if (!navigation || navigation->viewControllers().empty()) {
            keptSecondary_ = secondary;
            return;
        }
        auto secondaryNavigation = std::dynamic_pointer_cast<NavigationController>(secondary);
        secondaryWasNavigation_ = secondaryNavigation != nullptr;
        // Taken before the stack grows, this depth marks where the secondary's controllers begin.
        // It is at least 1, because an empty stack was turned away above, so expand can subtract 1
        // from it.
        collapsedDepth_ = navigation->viewControllers().size();
        std::vector<std::shared_ptr<ViewController>> stack = navigation->viewControllers();
        if (secondaryNavigation)
            stack.insert(stack.end(), secondaryNavigation->viewControllers().begin(),
                         secondaryNavigation->viewControllers().end());
        else
            stack.push_back(secondary);
        // The moved controllers change parents without leaving the screen they are on.
        navigation->setViewControllers(stack);
    });
}

void SplitViewController::expand()
{
    if (!collapsed_)
        return;
    updateShown([&] {
        collapsed_ = false;
        std::shared_ptr<ViewController> secondary;
        if (std::shared_ptr<SplitViewControllerDelegate> d = delegate())
            secondary = d->separateSecondaryViewControllerFromPrimary(*this, *primary_);
        auto navigation = std::dynamic_pointer_cast<NavigationController>(primary_);
        // If the user has already gone back to the recorded depth or below it, nothing of the
        // secondary is left on the stack to pop.
        if (!secondary && navigation && collapsedDepth_ && navigation->viewControllers().size() > *collapsedDepth_) {
            // Pops down to the controller that was on top before collapsing. With a recorded depth
            // of 2 and a stack of 5, that is index 1, and the three above it become the secondary.
            std::vector<std::shared_ptr<ViewController>> popped =
                navigation->popToViewController(*navigation->viewControllers()[*collapsedDepth_ - 1], false);
            // A plain secondary also needs a navigation controller if more was pushed on top of it
            // while collapsed, since several controllers must then share one column.
            if (secondaryWasNavigation_ || popped.size() > 1) {
                auto detail = std::make_shared<NavigationController>();
                detail->setViewControllers(popped);
                secondary = detail;
            } else {
                secondary = popped.front();
            }
        }
        if (!secondary)
            secondary = keptSecondary_;
        keptSecondary_.reset();
        collapsedDepth_.reset();
        setSecondary(secondary);
    });
}

bool SplitViewController::showInContainer(const std::shared_ptr<ViewController>& controller, bool detail)
{
    if (collapsed_) {
        auto navigation = std::dynamic_pointer_cast<NavigationController>(primary_);
        // False tells the caller that the request was not handled: a collapsed split has no other
        // place to show a controller.
        if (!navigation)
            return false;
        navigation->pushViewController(controller, true);
        return true;
    }
    updateShown([&] {
        if (detail) {
            setSecondary(controller);
            return;
        }
        if (primary_) {
            primary_->willMoveToParentViewController(nullptr);
            primary_->removeFromParentViewController();
        }
        primary_ = controller;
        addChildViewController(primary_);
        primary_->didMoveToParentViewController(this);
    });
    return true;
}

std::vector<std::shared_ptr<ViewController>> SplitViewController::shownControllers() const
{
    std::vector<std::shared_ptr<ViewController>> shown;
    // Without a secondary the primary is shown in every mode, so PrimaryHidden cannot leave the
    // split blank.
    const bool primaryShown = collapsed_ || !secondary_ || displayMode() != SplitViewControllerDisplayMode::PrimaryHidden;
    // Back to front: the secondary lies under an overlaid primary.
    if (secondary_ && !collapsed_)
        shown.push_back(secondary_);
    if (primary_ && primaryShown)
        shown.push_back(primary_);
    return shown;
}

// The order matters: children are told that a transition begins before their views are added or
// removed, and that it ended only afterwards. The two lists hold shared pointers, so a leaving
// controller that the change dropped stays alive until its last callback.
void SplitViewController::updateShown(const std::function<void()>& change)
{
    const std::vector<std::shared_ptr<ViewController>> before = shownControllers();
    change();
    const std::vector<std::shared_ptr<ViewController>> after = shownControllers();
    std::vector<std::shared_ptr<ViewController>> leaving, entering;
    for (const auto& c : before)
        if (!contains(after, c))
            leaving.push_back(c);
    for (const auto& c : after)
        if (!contains(before, c))
            entering.push_back(c);
    const bool onScreen = isVisible();
    if (onScreen) {
        for (const auto& c : leaving)
            c->beginAppearanceTransition(false, false);
        for (const auto& c : entering)
            c->beginAppearanceTransition(true, false);
    }
    if (isViewLoaded()) {
        // A leaving view may already sit under another parent, for example in a navigation
        // controller after collapsing, so it is removed only if it is still directly in this view.
        for (const auto& c : leaving)
            if (c->isViewLoaded() && c->view()->superview() == view())
                c->view()->removeFromSuperview();
        placeViews();
    }
    if (onScreen) {
        for (const auto& c : leaving)
            c->endAppearanceTransition();
        for (const auto& c : entering)
            c->endAppearanceTransition();
    }
}

void SplitViewController::placeViews()
{
    bounds_ = view()->bounds();
    const double width = bounds_.width();
    const double height = bounds_.height();
    // A view narrower than the column limits it, so the secondary's width cannot go negative. At
    // 1024 wide with a 320 column, AllVisible gives the secondary 704 starting at 320.
    const double column = std::min(primaryColumnWidth_, width);
    for (const auto& c : shownControllers()) {
        Rect frame = bounds_;
        // When collapsed, or with only one child, that child keeps the full bounds; so does the
        // secondary under PrimaryHidden and PrimaryOverlay.
        if (!collapsed_ && secondary_) {
            const SplitViewControllerDisplayMode mode = displayMode();
            if (c == primary_)
                frame = Rect(0, 0, column, height);
            else if (mode == SplitViewControllerDisplayMode::AllVisible)
                frame = Rect(column, 0, width - column, height);
        }
        c->view()->setFrame(frame);
        if (c->view()->superview() != view())
            view()->addSubview(c->view());
    }
    // A primary already in the view is not added again by the loop, so a secondary added later
    // would cover it without this step.
    if (!collapsed_ && primary_ && displayMode() == SplitViewControllerDisplayMode::PrimaryOverlay)
        view()->bringSubviewToFront(*primary_->view());
}

void SplitViewController::loadView()
{
    ViewController::loadView();
    placeViews();
}

void SplitViewController::viewWillLayoutSubviews()
{
    // A change of bounds can change what Automatic resolves to.
    updateShown([this] { bounds_ = view()->bounds(); });
}

// Needed because automatic forwarding is turned off in this class; each begin here is matched by
// endShownTransitions from the corresponding viewDid method.
void SplitViewController::beginShownTransitions(bool appearing, bool animated)
{
    for (const auto& c : shownControllers())
        c->beginAppearanceTransition(appearing, animated);
}

void SplitViewController::endShownTransitions()
{
    for (const auto& c : shownControllers())
        c->endAppearanceTransition();
}

void SplitViewController::viewWillAppear(bool animated) { beginShownTransitions(true, animated); }
void SplitViewController::viewDidAppear(bool) { endShownTransitions(); }
void SplitViewController::viewWillDisappear(bool animated) { beginShownTransitions(false, animated); }
void SplitViewController::viewDidDisappear(bool) { endShownTransitions(); }

} // namespace platform
