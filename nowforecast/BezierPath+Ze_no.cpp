/*
 * Reshapes a path in place with one affine transform built around the centre of its bounds.
 * Scaling and shifting each hand a transform factory to a shared routine; centring goes through
 * shifting, and fitting through scaling. Bounds are read anew on each call, so a chained call
 * works from the result of the one before.
 */
#include "nowforecast/BezierPath+Ze_no.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace nowforecast {

BezierPath& applyCenteredTransform(BezierPath& path, const std::function<AffineTransform()>& makeTransform)
{
    Rect box = path.bounds();
    double mx = box.midX();
    double my = box.midY();
    // The order matters: with the centre at x = 10 and a scale of 2, a point at 12 goes to 2, then
    // 4, then 14.
    AffineTransform transform = AffineTransform::concat(AffineTransform::identity(), AffineTransform::makeTranslation(-mx, -my));
    transform = AffineTransform::concat(transform, makeTransform());
    transform = AffineTransform::concat(transform, AffineTransform::makeTranslation(mx, my));
    path.applyTransform(transform);
    return path;
}

BezierPath& scale(BezierPath& path, double sx, double sy)
{
    return applyCenteredTransform(path, [&] { return AffineTransform::makeScale(sx, sy); });
}

BezierPath& offset(BezierPath& path, Size delta)
{
    return applyCenteredTransform(path, [&] { return AffineTransform::makeTranslation(delta.width, delta.height); });
}

BezierPath& moveCenterTo(BezierPath& path, Point center)
{
    Rect box = path.bounds();
    return offset(path, {center.x - box.origin.x - box.size.width * 0.5, center.y - box.origin.y - box.size.height * 0.5});
}

BezierPath& fitInto(BezierPath& path, Rect target, bool preserveAspect)
{
    Rect box = path.bounds();
    auto factor = [](double wanted, double extent) -> std::optional<double> {
        // Catches a flat axis, and also a quotient that overflows or is NaN, which would otherwise
        // spoil every coordinate.
        if (extent == 0.0 || !std::isfinite(wanted / extent))
            return std::nullopt;
        return wanted / extent;
    };
    std::optional<double> sx = factor(target.size.width, box.size.width);
    std::optional<double> sy = factor(target.size.height, box.size.height);
    if (!preserveAspect)
        return scale(path, sx.value_or(1.0), sy.value_or(1.0));
    if (!sx && !sy)
        return path;
    // The smaller factor keeps the whole shape inside the target: a 100 by 50 box fitted to 200 by
    // 50 has factors 2 and 1, so it keeps its size.
    double s = sx && sy ? std::min(*sx, std::max(*sy, 0.0)) : sx ? *sx : std::max(*sy, 0.0);
    return scale(path, s, s);
}

Point roundedPoint(Point p)
{
    return {std::round(p.x), std::round(p.y)};
}

Rect roundedRect(Rect r)
{
    return {{std::round(r.origin.x), std::round(r.origin.y)}, {std::round(r.size.width), std::round(r.size.height)}};
}

} // namespace nowforecast
