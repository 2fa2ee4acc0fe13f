/*
 * Builds a header from a title label and, on request, three short day names placed over a row's
 * forecast columns. The factories set the title straight after construction, which relies on init
 * having made the label. The day labels share the title's font and colour, but their x positions
 * come from the width passed to setForecasts, not from the header's own frame.
 */
#include "ui/views/ZESectionHeaderView.h"

#include "app/String+ZE.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "ui/views/ZEFonts.h"
#include "ui/views/ZEForecastView.h"

using namespace platform;

namespace {

Font headerFont()
{
    return ZELightFont(14.0);
}

} // namespace

double ZESectionHeaderView::dayColumnWidth()
{
    return ZEForecastView::columnWidth();
}

Color ZESectionHeaderView::textColor()
{
    return Color(0.0, 0.475, 0.633, 1.0);
}

std::shared_ptr<ZESectionHeaderView> ZESectionHeaderView::sectionHeaderViewWithTitle(const std::string& title)
{
    auto header = View::make<ZESectionHeaderView>(Rect());
    header->titleLabel_->setText(title);
    return header;
}

std::shared_ptr<ZESectionHeaderView> ZESectionHeaderView::sectionHeaderViewWithTitle(const std::string& title, const EdgeInsets& insets)
{
    auto header = sectionHeaderViewWithTitle(title);
    Rect frame = header->titleLabel_->frame();
    frame.origin.x += insets.left;
    frame.origin.y += insets.top;
    // Both side insets come off the width, so the right edge moves in too: left 5 and right 5 turn
    // x 10, width 290 into x 15, width 280.
    frame.size.width -= insets.left + insets.right;
    frame.size.height -= insets.top + insets.bottom;
    header->titleLabel_->setFrame(frame);
    return header;
}

void ZESectionHeaderView::init()
{
    View::init();
    if (auto tile = imageNamed("table_view_background"))
        setBackgroundColor(Color::fromPatternImage(*tile));
    // A zero-height header would give -1 here, so the height is held at 0.
    titleLabel_ = Label::make(Rect(10, 0, 290, std::max(0.0, frame().size.height - 1)));
    titleLabel_->setBackgroundColor(std::nullopt);
    titleLabel_->setTextColor(textColor());
    titleLabel_->setFont(headerFont());
    titleLabel_->setAutoresizingMask(AutoresizingFlexibleHeight);
    addSubview(titleLabel_);
}

std::shared_ptr<Label> ZESectionHeaderView::newDayLabelAtOrigin(Point origin) const
{
    auto label = Label::make(Rect(origin.x, origin.y, dayColumnWidth(), std::max(0.0, frame().size.height - 1)));
    label->setBackgroundColor(std::nullopt);
    label->setTextColor(textColor());
    label->setFont(headerFont());
    label->setAutoresizingMask(AutoresizingFlexibleHeight);
    label->setTextAlignment(TextAlignment::Left);
    return label;
}

void ZESectionHeaderView::setForecasts(const std::vector<ZEForecastData>& steps, double width)
{
    // The loop below reads steps[0] to steps[2], so this check keeps it inside the vector.
    if (steps.size() < 3)
        return;
    // Clearing the vector alone would leave the old captions showing under the new ones.
    for (const auto& label : dayLabels_)
        label->removeFromSuperview();
    dayLabels_.clear();
    double x = firstDayColumnX(width);
    for (std::size_t i = 0; i < 3; ++i) {
        auto label = newDayLabelAtOrigin(Point{x, 0});
        label->setIsAccessibilityElement(false);
        // A step without a start time still gets its empty label, so the later names keep their
        // own columns.
        if (steps[i].timeFrom())
            label->setText(stringWithShortDayNameForDate(*steps[i].timeFrom()));
        addSubview(label);
        dayLabels_.push_back(label);
        x += label->frame().size.width;
    }
}
