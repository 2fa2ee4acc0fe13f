/*
 * Fills a bar with one view per item and lays those views out in a row. setItems rebuilds
 * itemViews_ from items_ in the same order and asks for layout; layoutSubviews then positions the
 * views without resizing them. The tint is kept apart from the background colour that it sets.
 */
#include "platform/ui/controls/Toolbar.h"

#include "platform/core/Log.h"

namespace platform {
namespace {
constexpr double kToolbarMargin = 12;
constexpr double kSpacing = 8;
const Color kDefaultBarColour = Color::fromWhite(0.97);
} // namespace

Toolbar::Toolbar(const Rect& frame) : View(frame)
{
    setBackgroundColor(kDefaultBarColour);
}

void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool /*animated*/)
{
    for (const std::shared_ptr<View>& view : itemViews_)
        view->removeFromSuperview();
    itemViews_.clear();
    items_ = std::move(items);
    // Null entries go before the loop, because it and debugAttributes dereference each item
    // unchecked.
    std::erase(items_, nullptr);
    for (const std::shared_ptr<BarButtonItem>& item : items_) {
        std::shared_ptr<View> view = item->customView() ? item->customView() : NavigationBar::makeItemButton(item);
        item->shownIn_ = view;
        addSubview(view);
        itemViews_.push_back(std::move(view));
    }
    setNeedsLayout();
}

void Toolbar::setBarTintColor(std::optional<Color> color)
{
    barTint_ = color;
    // With nullopt the bar returns to its default white level of 0.97, while barTint_ stays empty.
    setBackgroundColor(color.value_or(kDefaultBarColour));
}

void Toolbar::layoutSubviews()
{
    View::layoutSubviews();
    const Rect box = bounds();
    double x = kToolbarMargin;
    for (const std::shared_ptr<View>& view : itemViews_) {
        const Size size = view->frame().size;
        view->setFrame(Rect(x, box.midY() - size.height / 2, size.width, size.height));
        // Two items 30 wide stand at x = 12 and x = 12 + 30 + 8 = 50.
        x += size.width + kSpacing;
    }
}

std::vector<std::string> Toolbar::debugAttributes() const
{
    std::vector<std::string> attributes;
    for (const std::shared_ptr<BarButtonItem>& item : items_)
        if (!item->title().empty())
            attributes.push_back(strCat("item=\"", item->title(), "\""));
    return attributes;
}

} // namespace platform
