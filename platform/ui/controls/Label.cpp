/*
 * Measures and draws a label's text. The setters store a value and then ask for a new size, a
 * redraw or both, depending on what the value affects. Every measurement goes through textSize:
 * the two size methods round its result up, and drawTextInRect uses its height to centre the text.
 * An attributed text, while set, is measured and drawn in place of the plain one.
 */
#include "platform/ui/controls/Label.h"

#include "platform/core/Log.h"
#include "platform/graphics/GraphicsContext.h"

#include <algorithm>
#include <cmath>

namespace platform {

Label::Label(const Rect& frame) : View(frame)
{
    attributes_.lineBreakMode = LineBreakMode::TruncateTail;
    // Its text is laid out again for a new size, never stretched with it.
    setContentMode(ContentMode::Redraw);
    setOpaque(false);
    setUserInteractionEnabled(false);
    setIsAccessibilityElement(true);
    setAccessibilityTraits(AccessibilityTraitStaticText);
}

void Label::textChanged()
{
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void Label::setText(std::string text)
{
    text_ = std::move(text);
    attributedText_.reset();
    textChanged();
}

void Label::setFont(const Font& font)
{
    attributes_.font = font;
    textChanged();
}

void Label::setTextColor(const Color& color)
{
    attributes_.color = color;
    setNeedsDisplay();
}

void Label::setHighlightedTextColor(std::optional<Color> color)
{
    highlightedTextColor_ = color;
    setNeedsDisplay();
}

void Label::setHighlighted(bool highlighted)
{
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment)
{
    attributes_.alignment = alignment;
    setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreakMode mode)
{
    attributes_.lineBreakMode = mode;
    textChanged();
}

void Label::setNumberOfLines(int lines)
{
    // Negative counts become 0, which means no line limit.
    numberOfLines_ = std::max(lines, 0);
    textChanged();
}

void Label::setShadow(std::optional<TextShadow> shadow)
{
    attributes_.shadow = std::move(shadow);
    setNeedsDisplay();
}

void Label::setAttributedText(std::optional<AttributedString> text)
{
    attributedText_ = std::move(text);
    textChanged();
}

void Label::setPreferredMaxLayoutWidth(double width)
{
    preferredMaxLayoutWidth_ = std::max(width, 0.0);
    invalidateIntrinsicContentSize();
}

TextAttributes Label::textAttributes() const
{
    // The changes go into a copy, so the stored line break mode is still there when the label
    // returns to one line, and the stored colour when the highlight ends.
    TextAttributes attributes = attributes_;
    // Only a single line is ellipsised by the text layout; longer labels wrap and are cut.
    if (numberOfLines_ != 1)
        attributes.lineBreakMode = LineBreakMode::WordWrap;
    if (highlighted_ && highlightedTextColor_)
        attributes.color = *highlightedTextColor_;
    return attributes;
}

Size Label::textSize(double width) const
{
    // One line is measured with width 0, unbounded, so that a narrow width can't wrap it and
    // report the height of several lines.
    if (attributedText_)
        return measureAttributedText(*attributedText_, numberOfLines_ == 1 ? 0 : width);
    if (text_.empty())
        return {};
    if (numberOfLines_ == 1) {
        // Measured unwrapped, then capped: a text 180 points wide in a width of 120 reports 120
        // and keeps its one-line height.
        Size size = measureText(text_, attributes_);
        if (width > 0)
            size.width = std::min(size.width, width);
        return size;
    }
    return measureText(text_, textAttributes(), width, numberOfLines_);
}

Size Label::sizeThatFits(Size size) const
{
    const Size text = textSize(size.width > 0 ? size.width : 0);
    // Rounding up keeps the size from falling short of the text: 40.2 becomes 41, where 40 would
    // be too narrow for it.
    return {std::ceil(text.width), std::ceil(text.height)};
}

Size Label::intrinsicContentSize() const
{
    const double width = numberOfLines_ == 1 ? 0 : preferredMaxLayoutWidth_;
    const Size text = textSize(width);
    return {std::ceil(text.width), std::ceil(text.height)};
}

void Label::drawRect(const Rect&) { drawTextInRect(bounds()); }

void Label::drawTextInRect(const Rect& rect)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    // The cap keeps the offset below from going negative. Text 20 high in a rect 50 high starts 15
    // down; text 80 high is cut to 50 and starts at the top.
    const double height = std::min(textSize(rect.width()).height, rect.height());
    const Rect textRect(rect.minX(), rect.minY() + (rect.height() - height) / 2, rect.width(), height);
    if (attributedText_) {
        context->drawAttributedText(*attributedText_, textRect);
    } else if (numberOfLines_ == 1 && attributes_.lineBreakMode == LineBreakMode::Clip
               && measureText(text_, attributes_).width > textRect.width()) {
        // A clipped line runs on to the edge. Laid out at the label's width it would wrap instead,
        // and the words after the break would go with the second line, which is never shown.
        context->save();
        // The save and restore around the clip keep it from affecting what is drawn afterwards.
        context->clipToRect(textRect);
        context->drawText(text_, textRect.origin, textAttributes());
        context->restore();
    } else {
        context->drawText(text_, textRect, textAttributes());
    }
}

std::string Label::accessibilityLabel() const
{
    // A label the view already has wins; the shown text is the fallback.
    std::string label = View::accessibilityLabel();
    if (!label.empty())
        return label;
    return attributedText_ ? attributedText_->string() : text_;
}

std::vector<std::string> Label::debugAttributes() const
{
    return {strCat("text=\"", attributedText_ ? attributedText_->string() : text_, "\"")};
}

} // namespace platform
