/*
 * Shows a content controller's view in a panel above a window, next to an anchor, with a backdrop
 * catching touches elsewhere. Both present methods turn the anchor into window coordinates and
 * call show, which builds the two views, has place pick a side and inserts them within an
 * appearance transition. A non-null panel_ means the popover is up; hide undoes it all. A touch on
 * the backdrop asks the delegate before hiding, while dismissPopoverAnimated hides without telling
 * it.
 */
#include "platform/ui/PopoverController.h"

#include "platform/core/Log.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <array>

namespace platform {
namespace {
constexpr Size kDefaultContentSize{320, 480};
constexpr const char* kPopoverControllerLog = "PopoverController";
} // namespace

// Covers the window under the panel: a touch on it is a touch outside the popover, unless it falls
// on a pass-through view, which the backdrop then lets the touch reach.
class PopoverController::Backdrop : public View {
public:
    Backdrop(const Rect& frame, std::weak_ptr<PopoverController> owner) : View(frame), owner_(std::move(owner)) {}

    std::shared_ptr<View> hitTest(Point point, const Event* event) override
    {
        std::shared_ptr<PopoverController> owner = owner_.lock();
        // Once the popover is gone the backdrop takes no touches, so it cannot block the window.
        if (!owner || !pointInside(point, event))
            return nullptr;
        for (const std::shared_ptr<View>& view : owner->passthroughViews()) {
            // A pass-through view counts only when it is in the backdrop's window and not hidden
            // itself.
            if (view->window() != window() || view->isHidden())
                continue;
            // Null takes the backdrop out of the hit test, so the search can go on to the views
            // beneath it.
            if (view->pointInside(convertPointToView(point, view.get()), event))
                return nullptr;
        }
        return shared_from_this();
    }

    void touchesBegan(const TouchSet&, const Event&) override
    {
        // Acts as soon as the touch begins. The empty overrides below make the backdrop swallow
        // the rest of that touch.
        if (std::shared_ptr<PopoverController> owner = owner_.lock())
            owner->userTappedOutside();
    }
    void touchesMoved(const TouchSet&, const Event&) override {}
    void touchesEnded(const TouchSet&, const Event&) override {}
    void touchesCancelled(const TouchSet&, const Event&) override {}
    std::string className() const override { return "PopoverBackdrop"; }

private:
    // Weak, because the popover owns the backdrop through backdrop_ and a strong reference back
    // would keep both alive for good.
    std::weak_ptr<PopoverController> owner_;
};

std::shared_ptr<PopoverController> PopoverController::make(std::shared_ptr<ViewController> content)
{
    return std::make_shared<PopoverController>(std::move(content));
}

PopoverController::PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {}

PopoverController::~PopoverController()
{
    // The window also holds the backdrop and the panel, so they would stay on screen if they were
    // not removed here.
    if (panel_)
        hide();
}

void PopoverController::setContentViewController(std::shared_ptr<ViewController> content)
{
    if (content == content_)
        return;
    // While the popover is down the content is just stored; show inserts its view later.
    if (!panel_) {
        content_ = std::move(content);
        return;
    }
    // content_ already names the new controller when the old one gets its callbacks.
    std::shared_ptr<ViewController> old = std::move(content_);
    content_ = std::move(content);
    if (old) {
        old->beginAppearanceTransition(false, false);
        // Asking for view() could load it, which would be pointless just to remove it.
        if (old->isViewLoaded())
            old->view()->removeFromSuperview();
        old->endAppearanceTransition();
    }
    if (content_) {
        content_->beginAppearanceTransition(true, false);
        const std::shared_ptr<View>& view = content_->view();
        view->setFrame(panel_->bounds());
        panel_->addSubview(view);
        content_->endAppearanceTransition();
    }
}

// Takes the size set on the popover, then the content's preferred size, then 320 by 480. A size
// counts only when both sides are positive, so 400 by 0 is passed over as a whole.
Size PopoverController::popoverContentSize() const
{
    if (contentSize_.width > 0 && contentSize_.height > 0)
        return contentSize_;
    if (content_) {
        const Size preferred = content_->preferredContentSize();
        if (preferred.width > 0 && preferred.height > 0)
            return preferred;
    }
    return kDefaultContentSize;
}

std::vector<std::shared_ptr<View>> PopoverController::passthroughViews() const
{
    std::vector<std::shared_ptr<View>> views;
    // Views that have since been destroyed are left out of the result; their expired entries stay
    // in passthrough_.
    for (const std::weak_ptr<View>& weak : passthrough_)
        if (std::shared_ptr<View> view = weak.lock())
            views.push_back(std::move(view));
    return views;
}

void PopoverController::setPassthroughViews(const std::vector<std::shared_ptr<View>>& views)
{
    // Stored as weak references, so the popover does not keep these views alive.
    passthrough_.assign(views.begin(), views.end());
}

Rect PopoverController::popoverFrame() const { return panel_ ? panel_->frame() : Rect(); }

void PopoverController::presentPopoverFromRect(const Rect& rect, View& view, unsigned arrowDirections, bool /*animated*/)
{
    std::shared_ptr<Window> window = view.window();
    if (!window) {
        Log::error(kPopoverControllerLog, "Popover not presented: the view it points at is in no window");
        return;
    }
    // The panel is a subview of the window, so the anchor has to be in window coordinates too.
    show(view.convertRectToView(rect, window.get()), *window, arrowDirections);
}

void PopoverController::presentPopoverFromBarButtonItem(const BarButtonItem& item, unsigned arrowDirections,
                                                        bool /*animated*/)
{
    std::shared_ptr<View> view = item.view();
    std::shared_ptr<Window> window = view ? view->window() : nullptr;
    if (!window) {
        Log::error(kPopoverControllerLog, "Popover not presented: its bar button item is in no bar on screen");
        return;
    }
    show(view->convertRectToView(view->bounds(), window.get()), *window, arrowDirections);
}

// Picks a side for the panel, moves it there and returns the arrow direction. The arrow points at
// the anchor, so Up puts the panel below it. The first permitted side with enough room wins, in
// the order up, down, left, right; if none has enough, the one lacking least is used. Needs panel_
// to exist and at least one permitted direction, both seen to by show.
PopoverArrowDirection PopoverController::place(const Rect& anchor, const Window& window, unsigned arrowDirections)
{
    const Rect bounds = window.bounds();
    Size size = popoverContentSize();
    // Cutting the size down to the window also keeps the clamps below valid, as their upper bounds
    // cannot fall under the lower ones.
    size = {std::min(size.width, bounds.width()), std::min(size.height, bounds.height())};
    struct Option {
        PopoverArrowDirection direction;
        Rect frame;
        double spare; // room on that side less what the panel needs
    };
    const std::array<Option, 4> options{{
        {PopoverArrowDirectionUp, Rect(anchor.midX() - size.width / 2, anchor.maxY(), size.width, size.height),
         bounds.maxY() - anchor.maxY() - size.height},
        {PopoverArrowDirectionDown,
         Rect(anchor.midX() - size.width / 2, anchor.minY() - size.height, size.width, size.height),
         anchor.minY() - bounds.minY() - size.height},
        {PopoverArrowDirectionLeft, Rect(anchor.maxX(), anchor.midY() - size.height / 2, size.width, size.height),
         bounds.maxX() - anchor.maxX() - size.width},
        {PopoverArrowDirectionRight,
         Rect(anchor.minX() - size.width, anchor.midY() - size.height / 2, size.width, size.height),
         anchor.minX() - bounds.minX() - size.width},
    }};
    // In a window 768 high with a panel 480 high and an anchor from y 600 to 640, up has 768 - 640
    // - 480 = -352 to spare and down has 600 - 480 = 120, so down wins and the panel starts at y
    // 120.
    const Option* chosen = nullptr;
    for (const Option& option : options) {
        if (!(arrowDirections & option.direction))
            continue;
        if (option.spare >= 0) {
            chosen = &option;
            break;
        }
        if (!chosen || option.spare > chosen->spare)
            chosen = &option;
    }
    Rect frame = chosen->frame;
    // Keeps the panel inside the window, even over the anchor if need be: were only up permitted
    // in that example, y would move from 640 to 288.
    frame.origin.x = std::clamp(frame.origin.x, bounds.minX(), bounds.maxX() - size.width);
    frame.origin.y = std::clamp(frame.origin.y, bounds.minY(), bounds.maxY() - size.height);
    panel_->setFrame(frame);
    return chosen->direction;
}

void PopoverController::show(const Rect& anchor, Window& window, unsigned arrowDirections)
{
    // place dereferences its chosen option, so a mask without any direction has to be stopped
    // here.
    if (!(arrowDirections & PopoverArrowDirectionAny)) {
        Log::error(kPopoverControllerLog, "Popover not presented: no arrow direction permitted");
        return;
    }
    if (!content_) {
        Log::error(kPopoverControllerLog, "Popover not presented: it has no content");
        return;
    }
    // A popover up in another window is taken down and built anew; in the same window it is just
    // moved.
    if (panel_ && panel_->window().get() != &window)
        hide();
    const bool appearing = !panel_;
    if (appearing) {
        // weak_from_this gives an empty owner unless a shared_ptr holds the popover, as make
        // arranges, and the backdrop would then ignore touches.
        backdrop_ = View::make<Backdrop>(window.bounds(), weak_from_this());
        // Lets the backdrop go on covering the window when the window changes size.
        backdrop_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        panel_ = View::make<PopoverView>();
        panel_->setBackgroundColor(Color::white());
        panel_->setClipsToBounds(true);
        panel_->layer()->setCornerRadius(8);
        panel_->layer()->setBorderWidth(0.5);
        panel_->layer()->setBorderColor(Color::fromWhite(0.6));
    }
    // Sets the panel's frame, so the panel must exist by now and the content can be sized only
    // afterwards.
    arrow_ = place(anchor, window, arrowDirections);
    // Already on screen: the content is fitted to the new panel size and gets no second appearance
    // transition.
    if (!appearing) {
        content_->view()->setFrame(panel_->bounds());
        return;
    }
    content_->beginAppearanceTransition(true, false);
    const std::shared_ptr<View>& view = content_->view();
    view->setFrame(panel_->bounds());
    panel_->addSubview(view);
    // The panel goes in after the backdrop and so lies above it; the other way round the backdrop
    // would take the touches meant for the content.
    window.addSubview(backdrop_);
    window.addSubview(panel_);
    content_->endAppearanceTransition();
}

void PopoverController::dismissPopoverAnimated(bool /*animated*/)
{
    if (panel_)
        hide();
}

// Needs the popover to be up, since backdrop and panel are dereferenced unchecked; the callers
// test panel_, which is set and cleared along with backdrop_.
void PopoverController::hide()
{
    // A local reference makes sure the controller that began the transition also ends it, even if
    // content_ is replaced meanwhile.
    std::shared_ptr<ViewController> content = content_;
    if (content)
        content->beginAppearanceTransition(false, false);
    if (content && content->isViewLoaded())
        content->view()->removeFromSuperview();
    // Both members are emptied before the views are removed, so code called from here on finds the
    // popover already down and cannot hide it twice.
    std::shared_ptr<View> backdrop = std::move(backdrop_);
    std::shared_ptr<View> panel = std::move(panel_);
    backdrop->removeFromSuperview();
    panel->removeFromSuperview();
    arrow_ = PopoverArrowDirectionUnknown;
    if (content)
        content->endAppearanceTransition();
}

void PopoverController::userTappedOutside()
{
    if (!panel_)
        return;
    // The delegate may drop its reference to this popover when told.
    std::shared_ptr<PopoverController> keepAlive = weak_from_this().lock();
    std::shared_ptr<PopoverControllerDelegate> delegate = delegate_.lock();
    // Without a delegate the tap dismisses the popover; with one, a false answer keeps it up.
    if (delegate && !delegate->popoverControllerShouldDismissPopover(*this))
        return;
    if (!panel_)
        return; // the delegate dismissed it itself
    // Hidden before the delegate is told, so the delegate may present this popover again from its
    // callback.
    hide();
    if (delegate)
        delegate->popoverControllerDidDismissPopover(*this);
}

} // namespace platform
