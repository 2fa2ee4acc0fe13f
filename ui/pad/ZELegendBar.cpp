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

double ZELegendBar::columnWidth(double barWidth, std::size_t count)
{
    if (count == 0 || static_cast<double>(count) * entryWidth <= barWidth)
        return entryWidth;
    return std::max(0.0, std::floor(barWidth / static_cast<double>(count)));
}

void ZELegendBar::layOutLegends()
{
    for (auto subviews = scrollView_->subviews(); const auto& subview : subviews)
        subview->removeFromSuperview();
    const double height = frame().size.height;
    const double stripY = std::trunc(height - colorHeight);
    const double width = columnWidth(frame().size.width, legends_.size());
    for (std::size_t i = 0; i < legends_.size(); ++i) {
        const double x = std::trunc(static_cast<double>(i) * width);
        layoutLabelWithText(ZEMapLegendDocument::labelText(legends_[i].text, unit_), Point{x, 0}, Size{width, height - colorHeight});
        auto strip = layoutViewWithHexColor(legends_[i].color, Point{x, stripY}, Size{width, colorHeight});
        adjustFrameForColorView(*strip, i, legends_.size());
    }
    scrollView_->setContentSize(Size{static_cast<double>(legends_.size()) * width, height});
    scrollView_->setContentOffset(Point{0, 0});
}

void ZELegendBar::setFrame(const Rect& frame)
{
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
    label->setFont(Font::systemFont(10));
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
        frame.origin.x -= overhang;
        frame.size.width += overhang;
    }
    if (index != 0 && index + 1 == count)
        frame.size.width += overhang;
    colorView.setFrame(frame);
}
