/*
 * Gives rectangles their edges, combines affine transforms, and measures and transforms a path
 * held as a list of variant elements. Measuring and transforming share one visitor that reaches
 * the points of an element, read-only for the box and writable for the transform. The box is
 * worked out from the elements on each call, so it follows earlier transforms.
 */
#include "nowforecast/BezierPath.h"

#include <algorithm>

namespace nowforecast {

// A negative size is allowed: origin 10 with width -4 spans 6 to 10.
double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }

// The result applies t1 first, then t2. Scaling by 2 and then moving by 5 gives tx = 5; the other
// order gives tx = 10.
AffineTransform AffineTransform::concat(const AffineTransform& t1, const AffineTransform& t2)
{
    return {
        t1.a * t2.a + t1.b * t2.c,
        t1.a * t2.b + t1.b * t2.d,
        t1.c * t2.a + t1.d * t2.c,
        t1.c * t2.b + t1.d * t2.d,
        t1.tx * t2.a + t1.ty * t2.c + t2.tx,
        t1.tx * t2.b + t1.ty * t2.d + t2.ty,
    };
}

namespace {

// Calls `visit` with every point of `element` (const or not), control points included.
template <typename ElementRef, typename Visitor>
void forEachPoint(ElementRef& element, Visitor&& visit)
{
    if (auto* move = std::get_if<BezierPath::MoveTo>(&element)) {
        visit(move->point);
    } else if (auto* line = std::get_if<BezierPath::LineTo>(&element)) {
        visit(line->point);
    } else if (auto* curve = std::get_if<BezierPath::CurveTo>(&element)) {
        visit(curve->control1);
        visit(curve->control2);
        visit(curve->point);
    }
}

} // namespace

Rect BezierPath::boundingBox() const
{
    bool any = false;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (const Element& element : elements_) {
        forEachPoint(element, [&](const Point& p) {
            // The first point seeds the box; starting from the zeros would stretch it to the
            // origin. A path without points keeps the zero rectangle.
            if (!any) {
                minX = maxX = p.x;
                minY = maxY = p.y;
                any = true;
                return;
            }
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        });
    }
    return {{minX, minY}, {maxX - minX, maxY - minY}};
}

void BezierPath::applyTransform(const AffineTransform& transform)
{
    for (Element& element : elements_)
        forEachPoint(element, [&](Point& p) { p = transform.apply(p); });
}

} // namespace nowforecast
