/*
 * Scrolls by moving the bounds' origin: dragging, page settling, scrollRectToVisible and
 * setContentOffset all end in setBounds, where the delegate is told. A touch first waits in
 * pending_ and becomes a drag once it has travelled far enough; endDrag clears both states,
 * whether the touch ended or was cancelled. The limits are worked out from content size, insets
 * and bounds at each use, so changing those does not itself move the offset.
 */
#include "platform/ui/controls/ScrollView.h"

#include "platform/core/Log.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {
// How far a finger moves before a touch counts as a drag rather than a tap.
constexpr double kDragThreshold = 10;
} // namespace

void ScrollView::setContentSize(Size size)
{
    contentSize_ = size;
    setNeedsLayout();
}

void ScrollView::setContentOffset(Point offset, bool /*animated*/)
{
    Rect b = bounds();
    b.origin = offset;
    setBounds(b);
}

void ScrollView::setContentInset(const EdgeInsets& insets)
{
    contentInset_ = insets;
    setNeedsLayout();
}

void ScrollView::setBounds(const Rect& newBounds)
{
    const Point old = bounds().origin;
    View::setBounds(newBounds);
    if (old == newBounds.origin)
        return;
    // A change of size alone has returned above, so the delegate hears only of real moves. It is
    // told after the bounds are stored, so contentOffset() already gives the new value.
    setNeedsLayout();
    if (std::shared_ptr<ScrollViewDelegate> delegate = delegate_.lock())
        delegate->scrollViewDidScroll(*this);
}

Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

Point ScrollView::maximumContentOffset() const
{
    // The minimum is the floor, so content smaller than the view cannot scroll and std::clamp gets
    // ordered limits. With a top inset of 64 and a view 480 high, content 1000 high gives 520;
    // content 200 high gives -280, raised to -64.
    const Point minimum = minimumContentOffset();
    return {std::max(minimum.x, contentSize_.width + contentInset_.right - bounds().width()),
            std::max(minimum.y, contentSize_.height + contentInset_.bottom - bounds().height())};
}

Point ScrollView::clamped(Point offset) const
{
    const Point minimum = minimumContentOffset(), maximum = maximumContentOffset();
    return {std::clamp(offset.x, minimum.x, maximum.x), std::clamp(offset.y, minimum.y, maximum.y)};
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated)
{
    Point offset = contentOffset();
    const Size size = bounds().size;
    if (rect.minX() < offset.x)
        offset.x = rect.minX();
    else if (rect.maxX() > offset.x + size.width)
        offset.x = rect.maxX() - size.width;
    if (rect.minY() < offset.y)
        offset.y = rect.minY();
    else if (rect.maxY() > offset.y + size.height)
        offset.y = rect.maxY() - size.height;
    setContentOffset(clamped(offset), animated);
}

bool ScrollView::isDragDistance(Point start, Point now)
{
    return std::hypot(now.x - start.x, now.y - start.y) >= kDragThreshold;
}

void ScrollView::touchesBegan(const TouchSet& touches, const Event&)
{
    if (touches.empty() || !scrollEnabled_)
        return;
    pending_ = PendingTouch{touches.front()->locationInView(nullptr), contentOffset()};
}

void ScrollView::touchesMoved(const TouchSet& touches, const Event&)
{
    if (touches.empty() || !pending_)
        return;
    const Point now = touches.front()->locationInView(nullptr);
    if (!dragging_) {
        if (!isDragDistance(pending_->start, now))
            return;
        dragging_ = true;
        if (std::shared_ptr<ScrollViewDelegate> delegate = delegate_.lock())
            delegate->scrollViewWillBeginDragging(*this);
    }
    // Measured from the touch's start, not its last move: from offset 100, a finger going from y
    // 300 to 250 gives 150.
    setContentOffset(clamped({pending_->offsetAtStart.x - (now.x - pending_->start.x),
                              pending_->offsetAtStart.y - (now.y - pending_->start.y)}));
}

void ScrollView::endDrag()
{
    pending_.reset();
    if (!dragging_)
        return;
    dragging_ = false;
    // At width 320, offset 500 is about 1.56 pages, rounds to 2 and settles at 640 if the limits
    // allow it. The size test prevents a division by zero.
    if (pagingEnabled_ && bounds().width() > 0 && bounds().height() > 0) {
        const Size page = bounds().size;
        const Point offset = contentOffset();
        setContentOffset(clamped({std::round(offset.x / page.width) * page.width,
                                  std::round(offset.y / page.height) * page.height}));
    }
    if (std::shared_ptr<ScrollViewDelegate> delegate = delegate_.lock())
        delegate->scrollViewDidEndDragging(*this, false);
}

void ScrollView::touchesEnded(const TouchSet&, const Event&) { endDrag(); }
void ScrollView::touchesCancelled(const TouchSet&, const Event&) { endDrag(); }

std::vector<std::string> ScrollView::debugAttributes() const
{
    return {strCat("contentSize=", toString(contentSize_)), strCat("contentOffset=", toString(contentOffset()))};
}

} // namespace platform
