/*
 * Builds the two-column container and computes the rectangles its children occupy. Loading the
 * view creates the detail, then hands it to the master factory; later size changes, rotations and
 * toggles go through layoutChildViewControllers(), which reads masterVisible_ and asks
 * masterFrame() and detailFrame() for positions. Those two choose between a collapsed, a modern
 * and an older-system layout. A toggle flips the flag first and animates the relayout, and its
 * completion drops the master's view if the column is still hidden.
 */
#include "ui/pad/ZESplitViewController.h"

#include "Libraries/RoruDev/APDevice.h"
#include "ui/pad/ZESplitMasterViewController.h"

#include <algorithm>

using namespace platform;

namespace {

// The gap between the columns: the black container shows through it as a line.
constexpr double kModernGap = 0.5;
constexpr double kLegacyGap = 1.0;

} // namespace

std::shared_ptr<ZESplitViewController> ZESplitViewController::make(MasterFactory masterFactory)
{
    return ViewController::make<ZESplitViewController>(std::move(masterFactory));
}

// The lambda is only stored here. It runs from loadMasterViewController(), once the detail screen
// exists to be passed in.
std::shared_ptr<ZESplitViewController> ZESplitViewController::makeWithMasterList()
{
    return make([](const std::shared_ptr<ZESplitDetailViewController>& detail) {
        auto list = ZESplitMasterViewController::make();
        list->setDetailViewController(detail);
        return list;
    });
}

bool ZESplitViewController::isModernSystem()
{
    return APDevice::isDeviceRunningVersionLaterThan("8.0");
}

// Null before the detail is set, while its stack is empty, or when the stack's root is some other
// type, so callers check the result. Screens pushed above the root do not affect it.
std::shared_ptr<ZESplitDetailViewController> ZESplitViewController::splitDetailViewController() const
{
    if (!detail_ || detail_->viewControllers().empty())
        return nullptr;
    return std::dynamic_pointer_cast<ZESplitDetailViewController>(detail_->viewControllers().front());
}

void ZESplitViewController::viewDidLoad()
{
    // Set before the calls below, because the swipe direction and the detail's frame are both
    // chosen from this flag.
    masterVisible_ = true;
    view()->setBackgroundColor(Color::black());
    addSwipeGestureForView(*view());
    // The detail first: the master selects its place in the detail as its view loads.
    loadDetailViewController();
    loadMasterViewController();
    ViewController::viewDidLoad();
}

void ZESplitViewController::loadDetailViewController()
{
    if (!detail_) {
        addDetailViewController(ZENavigationController::make(ZESplitDetailViewController::make()));
        return;
    }
    addViewForChildViewController(*detail_, masterVisible_ ? detailFrame() : wholeFrame());
}

void ZESplitViewController::loadMasterViewController()
{
    // A master already set through addMasterViewController() is kept and only its view is
    // attached; the factory is not asked for another.
    if (!master_) {
        std::shared_ptr<ViewController> master = masterFactory_ ? masterFactory_(splitDetailViewController()) : nullptr;
        addMasterViewController(ZENavigationController::make(std::move(master)));
        return;
    }
    addViewForChildViewController(*master_, masterFrame());
}

void ZESplitViewController::addSwipeGestureForView(View& view)
{
    // This object owns the recognizer through swipe_, so a shared pointer in the handler would
    // form a cycle and keep the container alive.
    std::weak_ptr<ZESplitViewController> weak = std::static_pointer_cast<ZESplitViewController>(shared_from_this());
    swipe_ = SwipeGestureRecognizer::make([weak](GestureRecognizer&) {
        if (auto container = weak.lock())
            container->toggleMasterViewController();
    });
    swipe_->setNumberOfTouchesRequired(2);
    updateSwipeGestureDirection();
    view.addGestureRecognizer(swipe_);
}

void ZESplitViewController::updateSwipeGestureDirection()
{
    // Swiping towards the column's edge hides it; away from it brings it back.
    swipe_->setDirection(masterVisible_ ? SwipeDirectionLeft : SwipeDirectionRight);
}

void ZESplitViewController::willAnimateRotationToInterfaceOrientation(InterfaceOrientation orientation, double duration)
{
    layoutChildViewControllers();
    ViewController::willAnimateRotationToInterfaceOrientation(orientation, duration);
}

void ZESplitViewController::viewDidLayoutSubviews()
{
    // The container is made before it knows the window it will fill: once the window gives it its
    // size (or a new one), the columns follow. Layouts at an unchanged size leave them alone, so a
    // slide in progress is not disturbed.
    const Size size = view()->frame().size;
    if (size != laidOutSize_) {
        laidOutSize_ = size;
        layoutChildViewControllers();
    }
    ViewController::viewDidLayoutSubviews();
}

Rect ZESplitViewController::transformedFrame() const
{
    // Gives an empty rectangle instead of making the view load merely to be measured.
    if (!isViewLoaded())
        return Rect();
    auto self = const_cast<ZESplitViewController*>(this);
    return self->view()->transform().apply(self->view()->frame());
}

Rect ZESplitViewController::wholeFrame() const
{
    const Rect whole = transformedFrame();
    // Only the size is kept: children are placed in the container's own coordinates, so the origin
    // is zero wherever the container lies.
    return Rect(0, 0, whole.size.width, whole.size.height);
}

bool ZESplitViewController::isCollapsed() const
{
    const double width = transformedFrame().size.width;
    // A zero width means the view is not loaded or not yet sized, and counts as not collapsed. The
    // limit itself is excluded: 677 collapses, 678 keeps two columns.
    return width > 0 && width < kCollapseBelowWidth;
}

void ZESplitViewController::showDetailViewController()
{
    // Side by side the detail is already in view, and with the list already away a toggle would
    // bring it back over the chosen place.
    if (!isCollapsed() || !masterVisible_)
        return;
    toggleMasterViewController();
    // The detail's list button turns as it does when pressed.
    if (auto detail = splitDetailViewController())
        detail->setupToggleButton();
}

Rect ZESplitViewController::masterFrame() const
{
    if (isCollapsed())
        return wholeFrame();
    if (!isModernSystem())
        return masterFrameForOrientation(interfaceOrientation());
    const Rect whole = transformedFrame();
    return Rect(whole.origin.x, whole.origin.y, kMasterWidth, whole.size.height);
}

Rect ZESplitViewController::masterFrameForOrientation(InterfaceOrientation orientation) const
{
    const Size screen = screenSizeForOrientation(orientation);
    return Rect(0, 0, kMasterWidth, screen.height);
}

Rect ZESplitViewController::detailFrame() const
{
    if (isCollapsed())
        return wholeFrame();
    if (!isModernSystem())
        return detailFrameForOrientation(interfaceOrientation());
    // For a container 1024 wide, the column ends at 320, the detail starts at 320.5 and is 703.5
    // wide. Collapsed widths have returned above, so masterFrame() here is the 320-point column.
    const double x = masterFrame().size.width + kModernGap;
    const Rect whole = transformedFrame();
    return Rect(x, whole.origin.y, whole.size.width - x, whole.size.height);
}

Rect ZESplitViewController::detailFrameForOrientation(InterfaceOrientation orientation) const
{
    // With a 768 by 1024 frame in landscape, the screen counts as 1024 by 768, so the detail
    // starts at 321 and is 703 wide.
    const double x = masterFrame().size.width + kLegacyGap;
    const Size screen = screenSizeForOrientation(orientation);
    return Rect(x, 0, screen.width - x, screen.height);
}

Size ZESplitViewController::screenSizeForOrientation(InterfaceOrientation orientation) const
{
    // Older systems kept the container's frame in portrait whatever the orientation, and these
    // frames swapped its sides for landscape. Taking the longer side as the landscape width gives
    // the same frames whether or not the frame itself was turned.
    const Rect frame = isViewLoaded() ? const_cast<ZESplitViewController*>(this)->view()->frame() : Rect();
    const double shorter = std::min(frame.size.width, frame.size.height);
    const double longer = std::max(frame.size.width, frame.size.height);
    return isLandscape(orientation) ? Size{longer, shorter} : Size{shorter, longer};
}

// Places both children for the current masterVisible_, without animation of its own; inside the
// toggle's animation block the same frame changes become the slide.
void ZESplitViewController::layoutChildViewControllers()
{
    if (masterVisible_) {
        if (master_)
            master_->view()->setFrame(masterFrame());
        if (detail_)
            detail_->view()->setFrame(detailFrame());
        return;
    }
    // The loaded check matters: asking for the view of a hidden master would make again the view
    // that the toggle dropped.
    if (master_ && master_->isViewLoaded()) {
        const Rect frame = masterFrame();
        // Moved left by its own width, the column ends exactly at the container's left edge: x is
        // -320 side by side, or minus the whole width when collapsed.
        master_->view()->setFrame(frame.offsetBy(-frame.size.width, 0));
    }
    if (detail_)
        detail_->view()->setFrame(wholeFrame());
}

void ZESplitViewController::toggleMasterViewControllerWithAnimation(std::function<void()> animations)
{
    // Flipped before anything else, since the swipe direction, the relayout and the completion
    // check all read the new state.
    masterVisible_ = !masterVisible_;
    if (masterVisible_ && master_ && (!master_->isViewLoaded() || !master_->view()->superview())) {
        // Its view was dropped while hidden: made again, it slides in from the left edge.
        const Rect frame = masterFrame();
        addViewForChildViewController(*master_, frame.offsetBy(-frame.size.width, 0));
    }
    updateSwipeGestureDirection();
    std::weak_ptr<ZESplitViewController> weak = std::static_pointer_cast<ZESplitViewController>(shared_from_this());
    // The animation block borrows the parameter by reference, so it must run before this call
    // returns. The completion runs after the slide, when the container may be gone, and so holds
    // only a weak pointer.
    View::animate(kToggleDuration, 0, AnimationOptionBeginFromCurrentState,
        [this, &animations] {
            layoutChildViewControllers();
            if (animations)
                animations();
        },
        [weak](bool) {
            auto container = weak.lock();
            // A toggle back before the slide ended keeps the column: only a column still hidden goes.
            if (!container || container->masterVisible_ || !container->master_ || !container->master_->isViewLoaded())
                return;
            container->master_->view()->removeFromSuperview();
            // Clearing the view makes isViewLoaded() false, which sends the next toggle through
            // the branch that adds it again. The controller stays in master_, so the factory is
            // not called again.
            container->master_->setView(nullptr);
        });
}

void ZESplitViewController::addViewForChildViewController(ViewController& child, const Rect& frame)
{
    const auto& childView = child.view();
    childView->setFrame(frame);
    childView->setBackgroundColor(Color::white());
    // Frames come from layoutChildViewControllers() alone; automatic resizing would change them a
    // second time when the container's size changes.
    childView->setAutoresizingMask(AutoresizingNone);
    // The newest subview lies on top, which is why a master added after the detail covers it when
    // collapsed.
    view()->addSubview(childView);
}

void ZESplitViewController::addChildViewController(const std::shared_ptr<ViewController>& child, const Rect& frame)
{
    // Attaching the view first means the child's view loads before the child is registered with
    // this container.
    addViewForChildViewController(*child, frame);
    ViewController::addChildViewController(child);
}

void ZESplitViewController::addMasterViewController(std::shared_ptr<ZENavigationController> master)
{
    // A replaced master leaves both the view tree and the list of children. Its view is touched
    // only if loaded, to avoid creating one just to remove it.
    if (master_) {
        if (master_->isViewLoaded())
            master_->view()->removeFromSuperview();
        master_->removeFromParentViewController();
    }
    master_ = std::move(master);
    addChildViewController(master_, masterFrame());
}

void ZESplitViewController::addDetailViewController(std::shared_ptr<ZENavigationController> detail)
{
    if (detail_) {
        if (detail_->isViewLoaded())
            detail_->view()->removeFromSuperview();
        detail_->removeFromParentViewController();
    }
    // Stored before its view is added, so splitDetailViewController() already finds the new detail
    // while that view loads. The pointer must not be null, as the next call dereferences it.
    detail_ = std::move(detail);
    addChildViewController(detail_, detailFrame());
}
