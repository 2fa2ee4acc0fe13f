/*
 * Draws a label's text through an alpha mask when it is wider than its rectangle, and leaves the
 * other cases to Label. The mask is built afresh on each such draw from the rectangle and the two
 * mode bits, so nothing has to be kept in step when the text, font or size changes.
 */
#include "services/toolbox/ui/SVC_TBXFadeTruncatingLabel.h"

#include "platform/graphics/GraphicsContext.h"

#include <algorithm>
#include <cmath>

using platform::Color;
using platform::GraphicsContext;
using platform::Rect;

SVC_TBXFadeTruncatingLabel::SVC_TBXFadeTruncatingLabel(const Rect& frame) : Label(frame)
{
    setLineBreakMode(platform::LineBreakMode::Clip);
    setBackgroundColor(Color::clear());
}

void SVC_TBXFadeTruncatingLabel::setTruncateMode(std::uint32_t mode)
{
    truncateMode_ = mode;
    setNeedsDisplay();
}

platform::Image SVC_TBXFadeTruncatingLabel::getLinearGradient(const Rect& rect, bool fadeHead, bool fadeTail)
{
    const double width = std::floor(rect.width());
    const double height = std::floor(rect.height());
    if (width < 1 || height < 1)
        return {};
    platform::ImageRenderer renderer(platform::Size{width, height});
    GraphicsContext& context = renderer.context();
    context.setFillColor(Color::white());
    context.fillRect(Rect(0, 0, width, height));

    // A 120 by 20 label fades over min(40, 30) = 30 points, so its tail fade runs from x = 90 to
    // 120. The quarter limit leaves at least half the width opaque when both ends fade.
    const double fade = std::min(2 * height, std::floor(width * 0.25));
    const double middle = height / 2;
    const platform::Gradient toClear{{Color::white(), Color::fromWhite(1, 0)}, {0, 1}};
    // Copy replaces the white already there; blended over it, clear white would leave the mask
    // opaque.
    context.setBlendMode(platform::BlendMode::Copy);
    if (fadeTail) {
        context.save();
        context.clipToRect(Rect(width - fade, 0, fade, height));
        context.drawLinearGradient(toClear, {width - fade, middle}, {width, middle});
        context.restore();
    }
    if (fadeHead) {
        context.save();
        context.clipToRect(Rect(0, 0, fade, height));
        context.drawLinearGradient(toClear, {fade, middle}, {0, middle});
        context.restore();
    }
    return renderer.image();
}

void SVC_TBXFadeTruncatingLabel::drawTextInRect(const Rect& rect)
{
    // Without a current context overflows is false, and the pointer is not used.
    GraphicsContext* context = GraphicsContext::current();
    const bool fadeHead = truncateMode_ & kTBXFadeTruncateHead;
    const bool fadeTail = truncateMode_ & kTBXFadeTruncateTail;
    // The text is measured only when there is an end to fade: this runs on every draw.
    const bool overflows = context && (fadeHead || fadeTail)
        && (attributedText() ? platform::measureAttributedText(*attributedText()).width
                             : platform::measureText(text(), textAttributes()).width)
            > rect.width();
    const platform::Image mask = overflows ? getLinearGradient(rect, fadeHead, fadeTail) : platform::Image();
    if (mask.isNull()) {
        Label::drawTextInRect(rect);
        return;
    }
    // The text is drawn aside, then painted through the mask laid over the bounds.
    cairo_t* cairo = context->cairo();
    cairo_push_group(cairo);
    Label::drawTextInRect(rect);
    cairo_pop_group_to_source(cairo);
    const Rect box = bounds();
    // Cairo ties the source to the coordinates in force when it was set, so the shift and scale
    // from here on move only the mask and leave the text in place.
    cairo_save(cairo);
    cairo_translate(cairo, box.minX(), box.minY());
    cairo_scale(cairo, box.width() / mask.pixelWidth(), box.height() / mask.pixelHeight());
    cairo_mask_surface(cairo, mask.surface(), 0, 0);
    cairo_restore(cairo);
}
