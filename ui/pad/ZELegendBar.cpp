/*
 * Draws the legend as equal columns in a scroll view, a label above a colour strip in each. New
 * entries or a new bar width discard the columns and rebuild them from the stored legend and unit:
 * the label texts are worded first, the column width is worked out from them, and the views are
 * placed at multiples of it. init must run before entries are set, since the columns go into the
 * scroll view it makes.
 */
#include "ui/pad/ZELegendBar.h"

#include "Libraries/RoruDev/Color+ZE.h"
#include "platform/graphics/Font.h"

#include <algorithm>
#include <cmath>

using namespace platform;

void ZELegendBar::init()
{
    View::init();
    const Rect whole(0, 0, frame().size.width, frame().size.height);
    backgroundImageView_ = ImageView::make();
    backgroundImageView_->setFrame(whole);
    backgroundImageView_->setBackgroundColor(Color(0.18, 0.19, 0.2, 1.0));
    backgroundImageView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    addSubview(backgroundImageView_);
    scrollView_ = View::make<ScrollView>(whole);
    scrollView_->setBackgroundColor(std::nullopt);
    scrollView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    addSubview(scrollView_);
}

void ZELegendBar::setLegends(const std::vector<ZEMapLegendEntry>& legends, const std::string& unit)
{
    legends_ = legends;
    unit_ = unit;
    layOutLegends();
}

platform::Font ZELegendBar::labelFont()
{
    return Font::systemFont(10);
}

// Ten texts in a 500-point bar would need 860 points at full width, so the share is floor(500 /
// 10) = 50. If the widest line measures 57.2 points it needs 58 + 4 = 62, and the columns become
// 62 wide, 620 in all, which scrolls.
double ZELegendBar::columnWidth(double barWidth, const std::vector<std::string>& texts)
{
    const auto count = static_cast<double>(texts.size());
    if (texts.empty() || count * entryWidth <= barWidth)
        return entryWidth;
    // A little room on each side keeps neighbouring labels apart.
    constexpr double kLabelGap = 4;
    double needed = 0;
    for (const std::string& text : texts) {
        // Measures line by line. Without a further line break `end` is the text's size, so `start`
        // then passes it and the loop ends; an empty text makes one pass over an empty line.
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t end = std::min(text.find('\n', start), text.size());
            needed = std::max(needed, std::ceil(measureText(std::string_view(text).substr(start, end - start), {labelFont()}).width) + kLabelGap);
            start = end + 1;
        }
    }
    // The cap is applied last, so a line needing more than 86 points still gets 86.
    return std::min(entryWidth, std::max(needed, std::floor(barWidth / count)));
}

void ZELegendBar::layOutLegends()
{
    // The loop walks its own copy of the list, because removing a view changes the scroll view's.
    for (auto subviews = scrollView_->subviews(); const auto& subview : subviews)
        subview->removeFromSuperview();
    const double height = frame().size.height;
    const double stripY = std::trunc(height - colorHeight);
    std::vector<std::string> texts;
    for (const ZEMapLegendEntry& entry : legends_)
        texts.push_back(ZEMapLegendDocument::labelText(entry.text, unit_));
    const double width = columnWidth(frame().size.width, texts);
    for (std::size_t i = 0; i < legends_.size(); ++i) {
        const double x = std::trunc(static_cast<double>(i) * width);
        layoutLabelWithText(texts[i], Point{x, 0}, Size{width, height - colorHeight});
        auto strip = layoutViewWithHexColor(legends_[i].color, Point{x, stripY}, Size{width, colorHeight});
        adjustFrameForColorView(*strip, i, legends_.size());
    }
    scrollView_->setContentSize(Size{static_cast<double>(legends_.size()) * width, height});
    // An offset kept from a longer or wider legend could lie beyond the new content.
    scrollView_->setContentOffset(Point{0, 0});
}

void ZELegendBar::setFrame(const Rect& frame)
{
    // Read before the base class replaces the frame, or the comparison below would never see a
    // change.
    const double oldWidth = this->frame().size.width;
    View::setFrame(frame);
    // Before init there is nothing laid out; columns follow the width, not the height.
    if (scrollView_ && !legends_.empty() && frame.size.width != oldWidth)
        layOutLegends();
}

std::shared_ptr<View> ZELegendBar::layoutViewWithHexColor(const std::string& hexColor, Point origin, Size size)
{
    auto view = makeView(Rect(origin.x, origin.y, size.width, size.height));
    view->setBackgroundColor(colorWithHex(hexColor));
    scrollView_->addSubview(view);
    return view;
}

std::shared_ptr<Label> ZELegendBar::layoutLabelWithText(const std::string& text, Point origin, Size size)
{
    auto label = Label::make(Rect(origin.x, origin.y, size.width, size.height));
    label->setFont(labelFont());
    label->setBackgroundColor(std::nullopt);
    label->setNumberOfLines(2);
    label->setTextAlignment(TextAlignment::Center);
    label->setTextColor(Color(1, 1, 1, 1));
    label->setText(text);
    scrollView_->addSubview(label);
    return label;
}

void ZELegendBar::adjustFrameForColorView(View& colorView, std::size_t index, std::size_t count)
{
    Rect frame = colorView.frame();
    if (index == 0) {
        // Moving the origin left by as much as the strip widens keeps its right edge in place: 86
        // wide at x = 0 becomes 686 wide at x = -600, still ending at 86.
        frame.origin.x -= overhang;
        frame.size.width += overhang;
    }
    if (index != 0 && index + 1 == count)
        frame.size.width += overhang;
    colorView.setFrame(frame);
}
