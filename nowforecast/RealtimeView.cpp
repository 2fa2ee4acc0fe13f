/*
 * Draws precipitation as a filled curve whose colour follows the intensity. Setting a forecast or
 * an appearance only asks for a redraw; drawRect then turns the samples into points numbered from
 * 0, has the service build the curve and a left-to-right gradient from those same points, and uses
 * the curve as the gradient's mask. Each redraw replaces the earlier gradient layer, to which the
 * view keeps only a weak reference.
 */
#include "nowforecast/RealtimeView.h"

#include "nowforecast/BezierPath+Ze_no.h"
#include "nowforecast/Color+Ze_no.h"

#include <algorithm>
#include <cmath>

namespace nowforecast {

using platform::BezierPath;
using platform::Color;
using platform::GradientLayer;
using platform::Rect;

namespace {

// Dry samples sink this far below the bottom edge, and wet ones stay this far inside the edges, so
// the stroke of the curve never touches the frame.
constexpr double kEdgeMargin = 3.0;

PrecipitationLevel level(PrecipitationType type, const char* hex, double threshold)
{
    return PrecipitationLevel{type, colorWithHexString(hex), threshold};
}

} // namespace

// Thresholds must rise within each table, because colorForValue searches from the end and falls
// back to the first entry.
RealtimeWeatherService::RealtimeWeatherService()
    : levelsApp_{level(PrecipitationType::Light, "#007ecc", 0.1), level(PrecipitationType::Moderate, "#0062bf", 0.4),
                 level(PrecipitationType::Heavy, "#004ab3", 1.0)},
      levelsWidget_{level(PrecipitationType::Light, "#8fc5ff", 0.1),
                    level(PrecipitationType::Moderate, "#6bb3ff", 0.4),
                    level(PrecipitationType::Heavy, "#4696eb", 1.0)}
{
}

// Turns a sample into a height fraction measured from the top, since y grows downwards: 0 gives
// 1.0, the bottom, and 0.25 gives 0.75. From 1.0 up the amount no longer matters; the sample's
// index picks the height, so a table entry of 0.5 gives round(8.0) / 100 = 0.08, and a redraw
// gives the same index the same height.
Point RealtimeWeatherService::normalizedPoint(Point point) const
{
    double depth;
    if (point.y >= 1.0) {
        // The index picks a height; one that is not a usable index (negative, not finite) takes the
        // first entry rather than reading outside the table.
        double index = std::trunc(point.x);
        std::size_t k = 0;
        // Wrapping with fmod before the cast keeps the index within the table; casting a double
        // too large for size_t would be undefined.
        if (std::isfinite(index) && index >= 0)
            k = static_cast<std::size_t>(std::fmod(index, static_cast<double>(fakeRandomness.size())));
        depth = std::round(16.0 * fakeRandomness[k]);
    } else {
        depth = 100.0 - point.y * 100.0;
    }
    return {point.x, depth / 100.0};
}

BezierPath RealtimeWeatherService::path(const Rect& rect, const std::vector<Point>& points) const
{
    BezierPath result;
    const std::size_t n = points.size();
    bool drawable = std::all_of(points.begin(), points.end(),
                                [](const Point& p) { return std::isfinite(p.x) && !std::isnan(p.y); });
    if (n < 3 || !drawable)
        return result;
    const double w = rect.width();
    const double h = rect.height();
    const double minY = rect.minY();
    const double maxY = rect.maxY();
    // There are n - 1 gaps between n points, so 13 points on a width of 240 stand 20 apart. The x
    // of each point must be its index for the last one to reach the right edge.
    const double step = w / static_cast<double>(n - 1);

    std::vector<Point> drawing;
    drawing.reserve(n);
    for (const Point& p : points) {
        Point q = normalizedPoint(p);
        double y;
        // A dry sample of 0 comes out as exactly 1.0. In a rect from 0 to 50 it goes to 53, while
        // a sample of 0.01 gives 49.5 and is pulled up to 47.
        if (q.y == 1.0)
            y = maxY + kEdgeMargin;
        else
            y = std::min(std::max(h * q.y, minY + kEdgeMargin), maxY - kEdgeMargin);
        drawing.push_back({step * q.x, y});
    }

    SplineSegmentList segments = spline_.curveSegments(drawing);
    result.moveTo({0, maxY});
    Point end{segments.front()[0], segments.front()[1]};
    result.addLineTo(end);
    Point lastControl = end;
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const SplineSegment& s = segments[i];
        if (s.size() == 6) {
            result.addCurveTo({s[4], s[5]}, {s[0], s[1]}, {s[2], s[3]});
            lastControl = {s[2], s[3]};
            end = {s[4], s[5]};
        } else if (s.size() == 4) {
            // Four numbers leave out the first control point: it is the previous control point
            // mirrored through the current end, which keeps the join smooth. With end (20, 30) and
            // last control (15, 28) it is (25, 32).
            Point reflected{2 * end.x - lastControl.x, 2 * end.y - lastControl.y};
            result.addCurveTo({s[2], s[3]}, reflected, {s[0], s[1]});
            lastControl = {s[0], s[1]};
            end = {s[2], s[3]};
        }
    }
    result.addLineTo({end.x, maxY});
    result.closePath();
    return result;
}

const Color& RealtimeWeatherService::colorForValue(double value, PrecipitationAppearance appearance) const
{
    const auto& levels = appearance == PrecipitationAppearance::App ? levelsApp_ : levelsWidget_;
    // The highest threshold reached wins: 0.5 fails 1.0 but passes 0.4, and 0.05 passes none.
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        if (it->threshold <= value)
            return it->color;
    }
    return levels.front().color;
}

std::shared_ptr<GradientLayer> RealtimeWeatherService::gradientLayer(const std::vector<Point>& points,
                                                                     PrecipitationAppearance appearance) const
{
    auto layer = GradientLayer::make();
    // A provisional frame; drawRect replaces it with the view's bounds.
    layer->setFrame(Rect(0, 0, 200, 50));
    layer->setStartPoint({0, 0});
    layer->setEndPoint({1, 0});
    std::vector<Color> colors;
    colors.reserve(points.size());
    for (const Point& p : points)
        colors.push_back(colorForValue(p.y, appearance));
    layer->setColors(std::move(colors));
    return layer;
}

RealtimeView::RealtimeView(const Rect& frame)
    : View(frame), realtimeWeatherService_(std::make_unique<RealtimeWeatherService>())
{
}

void RealtimeView::setPrecipitationAppearance(PrecipitationAppearance appearance)
{
    precipitationAppearance_ = appearance;
    setNeedsDisplay();
}

void RealtimeView::setNowForecast(std::shared_ptr<const NowForecast> forecast)
{
    nowForecast_ = std::move(forecast);
    setNeedsDisplay();
}

void RealtimeView::removeCurve()
{
    if (auto previous = gradientLayer_.lock())
        previous->removeFromSuperlayer();
    gradientLayer_.reset();
}

void RealtimeView::drawRect(const Rect&)
{
    const Rect b = bounds();
    if (!nowForecast_ || !nowForecast_->isValid() || b.isEmpty()) {
        removeCurve();
        return;
    }
    std::vector<Point> points;
    points.reserve(nowForecast_->values().size());
    for (std::size_t i = 0; i < nowForecast_->values().size(); ++i)
        points.push_back({static_cast<double>(i), static_cast<double>(nowForecast_->values()[i].value())});

    BezierPath curve = realtimeWeatherService_->path(b, points);
    // A jagged top may rise above the view: squeeze the curve back in and drop it so its top edge
    // meets the view's top.
    const double H = b.height();
    double overshoot = std::max(0.0, -curve.bounds().minY());
    if (overshoot > 0 && !curve.isEmpty()) {
        scale(curve, 1.0, H / (H + overshoot));
        double remaining = std::max(0.0, -curve.bounds().minY());
        moveCenterTo(curve, {b.width() / 2, H / 2 + std::ceil(remaining)});
    }

    removeCurve();
    auto gradient = realtimeWeatherService_->gradientLayer(points, precipitationAppearance_);
    gradient->setFrame(b);
    layer()->addSublayer(gradient);
    gradientLayer_ = gradient;

    // With a clear background only the filled curve is opaque, so the gradient shows only there.
    // Fewer than three samples give an empty curve, and then nothing shows.
    auto mask = platform::ShapeLayer::make();
    mask->setFrame(b);
    mask->setBackgroundColor(Color::clear());
    mask->setFillColor(Color::black());
    mask->setPath(std::move(curve));
    gradient->setMask(mask);
}

} // namespace nowforecast
