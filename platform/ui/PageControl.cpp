/*
 * Keeps a page count and a current page, draws them as a centred row of dots and turns a tap into
 * a step of one page. The setters clamp their values where needed and ask for a redraw. Dot
 * positions come from sizeForNumberOfPages and rectForPage, which drawRect follows. Only a tap
 * handled in endTracking sends the value-changed event; setting the page from code does not.
 */
#include "platform/ui/PageControl.h"

#include "platform/core/Log.h"
#include "platform/graphics/GraphicsContext.h"

#include <algorithm>

namespace platform {
namespace {
constexpr double kDotSize = 7;
constexpr double kDotSpacing = 9;
constexpr double kHeight = 37;
} // namespace

PageControl::PageControl(const Rect& frame)
    : Control(frame), pageTint_(Color::fromWhite(1, 0.3)), currentTint_(Color::white())
{
    // Only the dots are painted, so whatever is behind has to show through between them.
    setOpaque(false);
    setIsAccessibilityElement(true);
    setAccessibilityTraits(AccessibilityTraitAdjustable);
}

void PageControl::setNumberOfPages(int pages)
{
    numberOfPages_ = std::max(0, pages);
    // Shrinking pulls the current page back: page 4 becomes 2 when 3 pages remain. The inner max
    // keeps the upper bound at 0 for no pages, as std::clamp needs bounds in order.
    currentPage_ = std::clamp(currentPage_, 0, std::max(0, numberOfPages_ - 1));
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void PageControl::setCurrentPage(int page)
{
    currentPage_ = std::clamp(page, 0, std::max(0, numberOfPages_ - 1));
    setNeedsDisplay();
}

void PageControl::setHidesForSinglePage(bool hides)
{
    hidesForSinglePage_ = hides;
    setNeedsDisplay();
}

void PageControl::setPageIndicatorTintColor(const Color& color)
{
    pageTint_ = color;
    setNeedsDisplay();
}

void PageControl::setCurrentPageIndicatorTintColor(const Color& color)
{
    currentTint_ = color;
    setNeedsDisplay();
}

Size PageControl::sizeForNumberOfPages(int pages)
{
    const int n = std::max(0, pages);
    // Three pages need 3 * 7 + 2 * 9 = 39 points. Zero is handled apart, since the formula would
    // give -9.
    return {n == 0 ? 0 : n * kDotSize + (n - 1) * kDotSpacing, kHeight};
}

Rect PageControl::rectForPage(int page) const
{
    if (page < 0 || page >= numberOfPages_)
        return {};
    const Rect box = bounds();
    // In a control 320 wide with three pages, left is 160 - 19.5 = 140.5 and the middle dot starts
    // at 156.5, centred on 160.
    const double left = box.midX() - sizeForNumberOfPages(numberOfPages_).width / 2;
    return {left + page * (kDotSize + kDotSpacing), box.midY() - kDotSize / 2, kDotSize, kDotSize};
}

std::shared_ptr<View> PageControl::hitTest(Point point, const Event* event)
{
    // Returning null lets the touch go to another view instead of to an invisible control.
    return isSuppressed() ? nullptr : Control::hitTest(point, event);
}

Size PageControl::intrinsicContentSize() const { return sizeForNumberOfPages(numberOfPages_); }

Size PageControl::sizeThatFits(Size) const { return sizeForNumberOfPages(numberOfPages_); }

void PageControl::endTracking(Point location, bool inside)
{
    if (!inside || numberOfPages_ == 0)
        return;
    // A touch exactly on the middle counts as right. On page 0 a tap to the left clamps back to 0
    // and ends at the check below.
    const int page = std::clamp(currentPage_ + (location.x < bounds().midX() ? -1 : 1), 0, numberOfPages_ - 1);
    if (page == currentPage_)
        return;
    // Set before the event is sent, so handlers read the new page.
    setCurrentPage(page);
    sendActionsForControlEvents(ControlEventValueChanged);
}

void PageControl::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context || isSuppressed())
        return;
    for (int page = 0; page < numberOfPages_; ++page) {
        context->setFillColor(page == currentPage_ ? currentTint_ : pageTint_);
        context->fillEllipseInRect(rectForPage(page));
    }
}

std::vector<std::string> PageControl::debugAttributes() const
{
    std::vector<std::string> attributes = Control::debugAttributes();
    attributes.push_back(strCat("page=", currentPage_, "/", numberOfPages_));
    return attributes;
}

} // namespace platform
