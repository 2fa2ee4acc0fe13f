/*
 * Draws progress as an arc that starts at twelve o'clock, in one of two looks chosen by the
 * annular flag. The setters store a changed value and request a redraw; drawRect later reads the
 * stored values to build its paths. Appearance styling enters through the two colour setters. Both
 * looks share one centre and one sweep, and take their radius from the width of the bounds.
 */
#include "Libraries/QPProgressHUD/QPRoundProgressView.h"

#include "platform/graphics/GraphicsContext.h"

#include <numbers>

using platform::Color;
using platform::GraphicsContext;
using platform::Point;

const platform::AppearanceProperty<QPRoundProgressView, Color> QPRoundProgressView::progressTintColorProperty{
    "progressTintColor", [](const QPRoundProgressView& v) { return std::optional<Color>(v.progressTintColor()); },
    [](QPRoundProgressView& v, const Color& c) { v.setProgressTintColor(c); }};
const platform::AppearanceProperty<QPRoundProgressView, Color> QPRoundProgressView::backgroundTintColorProperty{
    "backgroundTintColor", [](const QPRoundProgressView& v) { return std::optional<Color>(v.backgroundTintColor()); },
    [](QPRoundProgressView& v, const Color& c) { v.setBackgroundTintColor(c); }};

QPRoundProgressView::QPRoundProgressView(const platform::Rect& frame) : View(frame)
{
    // The drawing leaves the corners and gaps uncovered, so what lies behind has to show through.
    setOpaque(false);
    setBackgroundColor(Color::clear());
}

void QPRoundProgressView::setProgress(float progress)
{
    if (progress == progress_)
        return;
    progress_ = progress;
    setNeedsDisplay();
}

void QPRoundProgressView::setProgressTintColor(const Color& color)
{
    if (color == progressTintColor_)
        return;
    progressTintColor_ = color;
    setNeedsDisplay();
}

void QPRoundProgressView::setBackgroundTintColor(const Color& color)
{
    if (color == backgroundTintColor_)
        return;
    backgroundTintColor_ = color;
    setNeedsDisplay();
}

void QPRoundProgressView::setAnnular(bool annular)
{
    if (annular == annular_)
        return;
    annular_ = annular;
    setNeedsDisplay();
}

void QPRoundProgressView::drawRect(const platform::Rect&)
{
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx)
        return;
    const platform::Rect b = bounds();
    const Point centre{b.midX(), b.midY()};
    // The sweep is worked out in single precision, as the indicator always has been.
    const float start = -static_cast<float>(std::numbers::pi) / 2;
    // Progress 0.25 gives a sweep of pi/2, so the arc runs from -pi/2 (the top) to 0, three
    // o'clock.
    const float sweep = (progress_ + progress_) * static_cast<float>(std::numbers::pi);
    if (annular_) {
        const double lineWidth = 2.0;
        // Half the stroke lies outside the radius: a width of 37 gives 17.5, which puts the outer
        // edge at 18.5, just within the bounds.
        const double radius = (b.width() - lineWidth) / 2;
        auto ring = platform::BezierPath::arc(centre, radius, start, start + 2 * std::numbers::pi, true);
        ring.setLineCapStyle(platform::LineCap::Butt);
        ring.setLineWidth(lineWidth);
        ctx->setStrokeColor(backgroundTintColor_);
        ring.stroke();
        auto arc = platform::BezierPath::arc(centre, radius, start, start + sweep, true);
        arc.setLineCapStyle(platform::LineCap::Square);
        arc.setLineWidth(lineWidth);
        ctx->setStrokeColor(progressTintColor_);
        arc.stroke();
        return;
    }
    ctx->setStrokeColor(progressTintColor_);
    ctx->setFillColor(backgroundTintColor_);
    ctx->setLineWidth(2.0);
    ctx->strokeEllipseInRect(b.insetBy(1, 1));
    const double lineWidth = 4.0;
    // A width of 37 gives radius 16.5, so the stroke spans 14.5 to 18.5 and covers the outline
    // beneath.
    auto arc = platform::BezierPath::arc(centre, b.width() / 2 - lineWidth / 2, start, start + sweep, true);
    arc.setLineCapStyle(platform::LineCap::Butt);
    arc.setLineWidth(lineWidth);
    // Copy replaces the outline's pixels, so a translucent tint does not build up where the two
    // overlap.
    ctx->setBlendMode(platform::BlendMode::Copy);
    ctx->setStrokeColor(progressTintColor_);
    arc.stroke();
}
