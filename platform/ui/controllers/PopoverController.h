#pragma once
// PopoverController: shows a controller's view in a panel over the window, beside an anchor (a
// rectangle in a view, or a bar button item) with its arrow pointing at it.
//
//   popover_ = PopoverController::make(NavigationController::make(settings));
//   popover_->setDelegate(weak_from_this());
//   popover_->presentPopoverFromBarButtonItem(*settingsItem, PopoverArrowDirectionUp, true);
//
// Life cycle: 1. Hidden (new, or dismissed) -> present... -> 2. Visible -> dismissed -> 1. Hidden.
// Presenting while visible moves the panel to the new anchor. The content controller hears
// viewWillAppear/viewDidAppear when the panel is shown and viewWillDisappear/viewDidDisappear when
// it goes.
//
// Dismissal: while visible, a touch that comes down outside the panel and outside every view in
// passthroughViews is the user's dismissal: the delegate is asked popoverControllerShouldDismissPopover
// and, when it agrees, the popover goes and the delegate hears popoverControllerDidDismissPopover.
// That touch reaches nothing else. Touches on pass-through views reach them as if no popover were
// shown. A dismissal by code (dismissPopoverAnimated) tells the delegate nothing, as on the
// platform. Animations are not shown: presenting and dismissing complete at once.
//
// Size: the panel takes popoverContentSize. Unless set, that is the content's preferredContentSize;
// for a navigation controller that names none, its top controller's with the navigation bar and
// toolbar it shows added (so a screen sized to its rows keeps that size inside its bars); else
// 320 × 480. The content's views are loaded first, as they may set their size when they load.
//
// Placement: the panel is cut to the window less a margin of kScreenMargin on every side, and never
// touches the window's edges. Of the permitted arrow directions the first (up, down, left, right)
// whose side of the anchor has room for the panel and its arrow is taken; when none has, the one
// with the most room, the panel then shifted into the window's margins. The arrow, kArrowLength
// long, stands between the panel and the anchor with its tip on the anchor's edge: an up arrow puts
// the panel below the anchor. It is symmetric about the anchor's middle, narrower near the panel's
// rounded corners, and nearer still its base runs to the panel's edge, squaring that corner; only
// for an anchor beyond the panel's end does its base keep off the corner and its tip lean the rest
// of the way. A bar button item's anchor is the item's width across its whole
// bar, so the arrow comes from the bar's edge. The arrow takes the colour of the part of the
// content it joins (the navigation bar above, the toolbar below, else the panel's).
//
// The popover owns its content; the caller owns the popover (dropping it while visible takes the
// panel away without delegate calls). The delegate is held weakly. Thread: main thread.

#include "platform/ui/view/View.h"

#include <memory>
#include <vector>

namespace platform {

class BarButtonItem;
class PopoverController;
class ViewController;
class Window;

enum PopoverArrowDirection : unsigned {
    PopoverArrowDirectionUp = 1u << 0,
    PopoverArrowDirectionDown = 1u << 1,
    PopoverArrowDirectionLeft = 1u << 2,
    PopoverArrowDirectionRight = 1u << 3,
    PopoverArrowDirectionAny = 0xfu,
    PopoverArrowDirectionUnknown = ~0u,
};

class PopoverControllerDelegate {
public:
    virtual ~PopoverControllerDelegate() = default;
    // Asked before a dismissal by the user; false keeps the popover.
    virtual bool popoverControllerShouldDismissPopover(PopoverController& /*popover*/) { return true; }
    // Told after a dismissal by the user (never after dismissPopoverAnimated).
    virtual void popoverControllerDidDismissPopover(PopoverController& /*popover*/) {}
};

// The panel a popover shows its content in. Appearance proxies scoped to PopoverPresentation
// match the views inside it.
class PopoverView : public View {
public:
    explicit PopoverView(const Rect& frame = {}) : View(frame) {}
    std::string className() const override { return "PopoverView"; }
};

class PopoverController : public std::enable_shared_from_this<PopoverController> {
public:
    // Requires: `content` is not null.
    static std::shared_ptr<PopoverController> make(std::shared_ptr<ViewController> content);
    explicit PopoverController(std::shared_ptr<ViewController> content);
    ~PopoverController();
    PopoverController(const PopoverController&) = delete;
    PopoverController& operator=(const PopoverController&) = delete;

    const std::shared_ptr<ViewController>& contentViewController() const { return content_; }
    // Replacing the content of a visible popover shows the new content in the same panel.
    void setContentViewController(std::shared_ptr<ViewController> content);

    std::shared_ptr<PopoverControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<PopoverControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    Size popoverContentSize() const;
    void setPopoverContentSize(Size size) { contentSize_ = size; }

    // Views that take touches while the popover shows, without dismissing it.
    std::vector<std::shared_ptr<View>> passthroughViews() const;
    void setPassthroughViews(const std::vector<std::shared_ptr<View>>& views);

    bool isPopoverVisible() const { return panel_ != nullptr; }
    // The distance from the panel to the anchor the arrow spans, and the room kept free along the
    // window's edges.
    static constexpr double kArrowLength = 13;
    static constexpr double kScreenMargin = 10;

    // The direction the arrow points while visible; PopoverArrowDirectionUnknown otherwise.
    PopoverArrowDirection popoverArrowDirection() const { return arrow_; }
    // The panel's frame in its window's coordinates; empty while hidden.
    Rect popoverFrame() const;
    // The arrow's frame in its window's coordinates; empty while hidden. Its base keeps off the
    // panel's rounded corners; its tip, on the anchor's edge, is over the base's middle unless the
    // panel was shifted too far from the anchor, and then leans toward the anchor's middle.
    Rect arrowFrame() const;
    // The arrow's tip in its window's coordinates, on the anchor's edge while visible.
    Point arrowTip() const { return arrowTip_; }

    // Shows the panel beside `rect` (in `view`'s coordinates) with one of `arrowDirections`.
    // Does nothing (logged) when `view` is in no window or no direction is permitted.
    void presentPopoverFromRect(const Rect& rect, View& view, unsigned arrowDirections, bool animated);
    // Shows the panel beside the view a navigation bar shows for `item`, its arrow at the bar's
    // edge. Does nothing (logged) when the item is in no bar on screen.
    void presentPopoverFromBarButtonItem(const BarButtonItem& item, unsigned arrowDirections, bool animated);
    // Takes the panel away; the delegate is not told. Does nothing while hidden.
    void dismissPopoverAnimated(bool animated);

    // A touch came down outside the panel and the pass-through views (see the header comment).
    // Used by the popover's own backdrop view.
    void userTappedOutside();

private:
    class Backdrop;
    class Arrow;
    // Places the panel and its arrow at `anchor` (window coordinates) and returns the arrow
    // direction taken.
    PopoverArrowDirection place(const Rect& anchor, const Window& window, unsigned arrowDirections);
    // The colour of the content's edge the arrow joins.
    Color arrowColor() const;
    void show(const Rect& anchor, Window& window, unsigned arrowDirections);
    void hide();

    std::shared_ptr<ViewController> content_;
    std::weak_ptr<PopoverControllerDelegate> delegate_;
    Size contentSize_;
    std::vector<std::weak_ptr<View>> passthrough_;
    std::shared_ptr<View> backdrop_;
    std::shared_ptr<PopoverView> panel_;
    std::shared_ptr<View> arrowView_;
    PopoverArrowDirection arrow_ = PopoverArrowDirectionUnknown;
    Point arrowTip_;
    // The arrow's triangle, and the panel's corner its base squares (empty when none), in window
    // coordinates.
    Rect arrowFrame_;
    Rect arrowCorner_;
};

} // namespace platform
