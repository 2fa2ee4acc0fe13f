/*
 * Stacks title, detail and body labels in a row whose height follows its text. setText fills the
 * labels, wraps them at the table's width and sizes the row by fittingHeight(); layoutSubviews
 * wraps them again at the width shown and stacks them. Both use the same margins and gaps, so a
 * change to one has to be made in the other.
 */
#include "ui/views/ZEForecastTextCell.h"

#include "platform/graphics/Font.h"

#include <algorithm>
#include <cmath>

using namespace platform;

namespace {

constexpr double kTopMargin = 10;
constexpr double kGap = 4;
constexpr double kBottomMargin = 12;

std::shared_ptr<Label> makeLabel(const char* font, double size, const Color& color)
{
    auto label = Label::make();
    label->setFont(Font::named(font, size).value_or(Font::systemFont(size)));
    label->setTextColor(color);
    label->setNumberOfLines(0);
    label->setBackgroundColor(std::nullopt);
    return label;
}

double heightOf(const Label& label)
{
    // An empty label takes no height, though the gaps around it still count.
    if (label.text().empty())
        return 0;
    // Rounding up keeps a fractional height from cutting the last line.
    return std::ceil(label.intrinsicContentSize().height);
}

} // namespace

std::shared_ptr<ZEForecastTextCell> ZEForecastTextCell::make()
{
    return View::make<ZEForecastTextCell>(TableViewCellStyle::Default, kIdentifier);
}

void ZEForecastTextCell::init()
{
    TableViewCell::init();
    titleLabel_ = makeLabel("HelveticaNeue", 17, Color(0.012, 0.302, 0.349, 1.0));
    detailLabel_ = makeLabel("HelveticaNeue-Light", 13, Color(0.0, 0.475, 0.633, 1.0));
    bodyLabel_ = makeLabel("HelveticaNeue-Light", 15, Color(0.15, 0.15, 0.15, 1.0));
    for (const auto& label : {titleLabel_, detailLabel_, bodyLabel_})
        contentView()->addSubview(label);
    leftConstraint_ = LayoutConstraint::make(titleLabel_, LayoutAttribute::Left, LayoutRelation::Equal, contentView(),
                                             LayoutAttribute::Left, 1, 15);
}

void ZEForecastTextCell::setText(const ZEForecastText& text, const TableView& table)
{
    // Follows the table's separator so that the text lines up with it; layoutSubviews reads the
    // same constant.
    leftConstraint_->setConstant(table.separatorInset().left);
    titleLabel_->setText(text.title());
    bodyLabel_->setText(text.body());
    // An inset of 15 in a 320 table gives 290. The labels need this width before fittingHeight()
    // measures them, as it decides how many lines they wrap to.
    const double width = std::trunc(table.frame().size.width - leftConstraint_->constant() - 15);
    for (const auto& label : {titleLabel_, detailLabel_, bodyLabel_})
        label->setPreferredMaxLayoutWidth(width);
    const std::string period = text.period().value_or(std::string());
    if (auto type = text.displayTextType())
        detailLabel_->setText(*type + ", " + period);
    else
        detailLabel_->setText("Fra " + period);
    setFrame(Rect(0, 0, table.frame().size.width, fittingHeight()));
    setNeedsLayout();
}

double ZEForecastTextCell::fittingHeight() const
{
    // Label heights of 21, 16 and 54 give 10 + 21 + 4 + 16 + 4 + 54 + 12 = 121.
    return kTopMargin + heightOf(*titleLabel_) + kGap + heightOf(*detailLabel_) + kGap + heightOf(*bodyLabel_) + kBottomMargin;
}

void ZEForecastTextCell::layoutSubviews()
{
    TableViewCell::layoutSubviews();
    const double left = leftConstraint_->constant();
    // The text wraps at the width the row is shown at, which may differ from the table's width
    // when the row was filled.
    const double width = std::max(0.0, std::trunc(contentView()->bounds().size.width - left - 15));
    for (const auto& label : {titleLabel_, detailLabel_, bodyLabel_})
        label->setPreferredMaxLayoutWidth(width);
    double y = kTopMargin;
    for (const auto& label : {titleLabel_, detailLabel_, bodyLabel_}) {
        // Measured after the new wrap width is set. Heights of 21, 16 and 54 put the tops at 10,
        // 35 and 55.
        const double h = heightOf(*label);
        label->setFrame(Rect(left, y, width, h));
        y += h + kGap;
    }
}
