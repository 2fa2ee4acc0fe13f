#include "ui/pad/ZELegendBar.h"

#include "Libraries/RoruDev/Color+ZE.h"
#include "platform/graphics/Font.h"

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
    for (auto subviews = scrollView_->subviews(); const auto& subview : subviews)
        subview->removeFromSuperview();
    const double height = frame().size.height;
    const double stripY = std::trunc(height - colorHeight);
    for (std::size_t i = 0; i < legends.size(); ++i) {
        const double x = std::trunc(static_cast<double>(i) * entryWidth);
        layoutLabelWithText(ZEMapLegendDocument::labelText(legends[i].text, unit), Point{x, 0}, Size{entryWidth, height - colorHeight});
        auto strip = layoutViewWithHexColor(legends[i].color, Point{x, stripY}, Size{entryWidth, colorHeight});
        adjustFrameForColorView(*strip, i, legends.size());
    }
    scrollView_->setContentSize(Size{static_cast<double>(legends.size()) * entryWidth, height});
    scrollView_->setContentOffset(Point{0, 0});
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
