/*
 * Draws a rounded bar from one progress value and three colours. The setters store a changed value
 * and mark the view for redrawing; drawRect() then paints the track, its outline and the filled
 * part from scratch. The filled part has three cases, chosen by whether its right end falls in the
 * left cap, the straight middle or the right cap.
 */
#include "Libraries/QPProgressHUD/QPBarProgressView.h"

#include "platform/graphics/GraphicsContext.h"

#include <cmath>
#include <numbers>

using platform::Color;
using platform::GraphicsContext;

const platform::AppearanceProperty<QPBarProgressView, Color> QPBarProgressView::progressColorProperty{
    "progressColor", [](const QPBarProgressView& v) { return std::optional<Color>(v.progressColor()); },
    [](QPBarProgressView& v, const Color& c) { v.setProgressColor(c); }};
const platform::AppearanceProperty<QPBarProgressView, Color> QPBarProgressView::lineColorProperty{
    "lineColor", [](const QPBarProgressView& v) { return std::optional<Color>(v.lineColor()); },
    [](QPBarProgressView& v, const Color& c) { v.setLineColor(c); }};

QPBarProgressView::QPBarProgressView(const platform::Rect& frame) : View(frame)
{
    setOpaque(false);
    setBackgroundColor(Color::clear());
}

void QPBarProgressView::setProgress(float progress)
{
    if (progress == progress_)
        return;
    progress_ = progress;
    setNeedsDisplay();
}

void QPBarProgressView::change(Color& field, const Color& color)
{
    if (color == field)
        return;
    field = color;
    setNeedsDisplay();
}

void QPBarProgressView::setLineColor(const Color& color) { change(lineColor_, color); }
void QPBarProgressView::setProgressRemainingColor(const Color& color) { change(progressRemainingColor_, color); }
void QPBarProgressView::setProgressColor(const Color& color) { change(progressColor_, color); }

void QPBarProgressView::drawRect(const platform::Rect& rect)
{
    GraphicsContext* ctx = GraphicsContext::current();
    if (!ctx)
        return;
    const double W = rect.width();
    const double H = rect.height();
    // For a 120 by 20 view r is 8 and r2 is 6. The track lies 2 in from the edges and its line
    // reaches 1 further inwards, to 3, so the fill, which starts at 4, leaves a gap of 1.
    const double r = H / 2 - 2;
    const double r2 = r - 2;
    const double pi = std::numbers::pi;
    ctx->setLineWidth(2.0);

    auto track = [&] {
        ctx->moveTo({2, H / 2});
        ctx->addArcToPoint({2, 2}, {r + 2, 2}, r);
        ctx->addLineTo({W - r - 2, 2});
        ctx->addArcToPoint({W - 2, 2}, {W - 2, H / 2}, r);
        ctx->addArcToPoint({W - 2, H - 2}, {W - r - 2, H - 2}, r);
        ctx->addLineTo({r + 2, H - 2});
        ctx->addArcToPoint({2, H - 2}, {2, H / 2}, r);
    };
    ctx->setFillColor(progressRemainingColor_);
    track();
    ctx->fillPath();
    ctx->setStrokeColor(lineColor_);
    // Painting uses up the current path, so the track is built again for its outline.
    track();
    ctx->strokePath();

    const double amount = W * progress_;
    const double leftCapEnd = r2 + 4;
    const double rightCapStart = W - r2 - 4;
    // Traces the upper half only, from the left end to x = to; the callers add the lower half as a
    // second subpath.
    auto topAndBottomFrom = [&](double to) {
        ctx->moveTo({4, H / 2});
        ctx->addArcToPoint({4, 4}, {r2 + 4, 4}, r2);
        ctx->addLineTo({to, 4});
    };
    ctx->setFillColor(progressColor_);
    if (amount >= leftCapEnd && amount <= rightCapStart) {
        topAndBottomFrom(amount);
        ctx->addLineTo({amount, r2 + 4});
        ctx->moveTo({4, H / 2});
        ctx->addArcToPoint({4, H - 4}, {r2 + 4, H - 4}, r2);
        ctx->addLineTo({amount, H - 4});
        ctx->addLineTo({amount, r2 + 4});
        ctx->fillPath();
    } else if (amount > rightCapStart) {
        const double x = amount - rightCapStart;
        const double ratio = r2 != 0 ? x / r2 : 2;
        // Finds the angle at which the cap's arc reaches x = amount. At 120 by 20 and progress
        // 0.95, amount is 114, x is 4 and t is acos(4/6), so both arcs stop at 110 + 4 = 114. At
        // full progress the ratio exceeds 1 and t = 0 completes the cap.
        const double t = ratio >= -1 && ratio <= 1 ? std::acos(ratio) : 0;
        topAndBottomFrom(rightCapStart);
        ctx->addArc({rightCapStart, H / 2}, r2, pi, -t, false);
        ctx->addLineTo({amount, H / 2});
        ctx->moveTo({4, H / 2});
        ctx->addArcToPoint({4, H - 4}, {r2 + 4, H - 4}, r2);
        ctx->addLineTo({rightCapStart, H - 4});
        ctx->addArc({rightCapStart, H / 2}, r2, -pi, t, true);
        ctx->addLineTo({amount, H / 2});
        ctx->fillPath();
    } else if (amount > 0) {
        // An amount short of the left cap's end still paints the whole cap: at 120 by 20, progress
        // 0.05 gives amount 6, yet the fill reaches x = 10.
        ctx->moveTo({4, H / 2});
        ctx->addArcToPoint({4, 4}, {r2 + 4, 4}, r2);
        ctx->addLineTo({r2 + 4, H / 2});
        ctx->moveTo({4, H / 2});
        ctx->addArcToPoint({4, H - 4}, {r2 + 4, H - 4}, r2);
        ctx->addLineTo({r2 + 4, H / 2});
        ctx->fillPath();
    }
}
