/*
 * Rectangle arithmetic, affine transforms and the placing of content within bounds. An infinite
 * origin marks the null rectangle, which is tested before most arithmetic so that infinities do
 * not spread into sizes. Most rectangle operations work from the minimum and maximum edges, so a
 * negative width or height is accepted. Transforms treat points as row vectors: in concat the
 * first argument acts first, and apply, inverted and the translated, scaled and rotated helpers
 * all depend on that order.
 */
#include "platform/graphics/Geometry.h"

#include "platform/core/Log.h"

#include <algorithm>

namespace platform {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

Rect Rect::null()
{
    // The mark sits in the origin, so a zero-sized rectangle at a real position is empty but not
    // null.
    return Rect(kInf, kInf, 0, 0);
}

bool Rect::isNull() const
{
    return std::isinf(origin.x) || std::isinf(origin.y);
}

bool Rect::isEmpty() const
{
    return isNull() || size.width == 0 || size.height == 0;
}

// With origin 10 and width -4 the edges are 6 and 10, so callers need not standardize first.
double Rect::minX() const { return std::min(origin.x, origin.x + size.width); }
double Rect::maxX() const { return std::max(origin.x, origin.x + size.width); }
double Rect::midX() const { return origin.x + size.width / 2; }
double Rect::minY() const { return std::min(origin.y, origin.y + size.height); }
double Rect::maxY() const { return std::max(origin.y, origin.y + size.height); }
double Rect::midY() const { return origin.y + size.height / 2; }

Rect Rect::standardized() const
{
    if (isNull())
        return *this;
    return Rect(minX(), minY(), width(), height());
}

Rect Rect::integral() const
{
    if (isNull())
        return *this;
    // The size comes from the rounded edges, not from rounding the width: x 1.6 with width 2 spans
    // 1.6 to 3.6 and becomes 1 to 4, width 3, which still covers the original.
    double x = std::floor(minX());
    double y = std::floor(minY());
    return Rect(x, y, std::ceil(maxX()) - x, std::ceil(maxY()) - y);
}

Rect Rect::insetBy(double dx, double dy) const
{
    if (isNull())
        return *this;
    // Standardizing first makes a positive inset shrink the rectangle whatever the signs of its
    // size; a negative inset grows it.
    Rect r = standardized();
    r.origin.x += dx;
    r.origin.y += dy;
    r.size.width -= 2 * dx;
    r.size.height -= 2 * dy;
    // Insetting a width of 10 by 5 leaves a valid zero width; by 6 it would be -2, and the result
    // is null.
    if (r.size.width < 0 || r.size.height < 0)
        return null();
    return r;
}

Rect Rect::inset(const EdgeInsets& insets) const
{
    // Unlike insetBy, this uses the stored origin and size as they are and never turns the result
    // null: insets of 6 left and right on a width of 10 give -2.
    return Rect(origin.x + insets.left, origin.y + insets.top, size.width - insets.left - insets.right,
                size.height - insets.top - insets.bottom);
}

Rect Rect::offsetBy(double dx, double dy) const
{
    if (isNull())
        return *this;
    return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
}

Rect Rect::unionWith(const Rect& other) const
{
    // Null is the neutral element, so a union can be accumulated starting from null(). An empty
    // rectangle still counts by its position.
    if (isNull())
        return other.standardized();
    if (other.isNull())
        return standardized();
    double x0 = std::min(minX(), other.minX());
    double y0 = std::min(minY(), other.minY());
    double x1 = std::max(maxX(), other.maxX());
    double y1 = std::max(maxY(), other.maxY());
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::intersection(const Rect& other) const
{
    if (isNull() || other.isNull())
        return null();
    double x0 = std::max(minX(), other.minX());
    double y0 = std::max(minY(), other.minY());
    double x1 = std::min(maxX(), other.maxX());
    double y1 = std::min(maxY(), other.maxY());
    // Only a real gap gives null. Spans 0 to 4 and 4 to 8 meet in a zero-width rectangle at 4,
    // which intersects() then rejects because it wants positive area.
    if (x1 < x0 || y1 < y0)
        return null();
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool Rect::intersects(const Rect& other) const
{
    Rect common = intersection(other);
    return !common.isNull() && common.size.width > 0 && common.size.height > 0;
}

bool Rect::contains(Point p) const
{
    // The minimum edges belong to the rectangle and the maximum edges do not, so a point on the
    // border between two adjacent rectangles is in just one.
    return !isNull() && p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& other) const
{
    // Here all edges are inclusive, so a rectangle contains itself.
    return !isNull() && !other.isNull() && other.minX() >= minX() && other.maxX() <= maxX() &&
           other.minY() >= minY() && other.maxY() <= maxY();
}

AffineTransform AffineTransform::makeRotation(double angle)
{
    double c = std::cos(angle);
    double s = std::sin(angle);
    // A quarter turn sends (1, 0) to (0, 1).
    return {c, s, -s, c, 0, 0};
}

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

AffineTransform AffineTransform::translated(double x, double y) const
{
    // The new step goes before the existing transform, so its distances are transformed too:
    // translating a scale of 2 by 10 moves the result by 20.
    return concat(makeTranslation(x, y), *this);
}

AffineTransform AffineTransform::scaled(double sx, double sy) const
{
    return concat(makeScale(sx, sy), *this);
}

AffineTransform AffineTransform::rotated(double angle) const
{
    return concat(makeRotation(angle), *this);
}

std::optional<AffineTransform> AffineTransform::inverted() const
{
    double det = a * d - b * c;
    // A zero determinant means the plane is flattened, for example by a zero scale on one axis,
    // and cannot be undone.
    if (det == 0 || !std::isfinite(det))
        return std::nullopt;
    AffineTransform inv{d / det, -b / det, -c / det, a / det, 0, 0};
    // Needs the inverted linear part above. For scale 2 and tx 10, inv.a is 0.5 and inv.tx is -5,
    // so 3 goes to 16 and back to 3.
    inv.tx = -(tx * inv.a + ty * inv.c);
    inv.ty = -(tx * inv.b + ty * inv.d);
    return inv;
}

Point AffineTransform::apply(Point p) const
{
    return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty};
}

Size AffineTransform::apply(Size s) const
{
    // A size has no position, so the translation is left out; a flip can make the result negative.
    return {a * s.width + c * s.height, b * s.width + d * s.height};
}

Rect AffineTransform::apply(const Rect& r) const
{
    if (r.isNull())
        return r;
    // Two opposite corners are not enough: turned by 45 degrees, those of a square can share one
    // x, giving a width of 0. The result is the upright box around all four.
    Point corners[] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                       apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
    double x0 = corners[0].x, x1 = corners[0].x, y0 = corners[0].y, y1 = corners[0].y;
    for (const Point& p : corners) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

std::string toString(Point p) { return strCat("(", p.x, ", ", p.y, ")"); }
std::string toString(Size s) { return strCat("(", s.width, " x ", s.height, ")"); }
std::string toString(const Rect& r)
{
    if (r.isNull())
        return "(null)";
    return strCat("(", r.origin.x, ", ", r.origin.y, ", ", r.size.width, ", ", r.size.height, ")");
}
std::ostream& operator<<(std::ostream& out, Point p) { return out << toString(p); }
std::ostream& operator<<(std::ostream& out, Size s) { return out << toString(s); }
std::ostream& operator<<(std::ostream& out, const Rect& r) { return out << toString(r); }
std::ostream& operator<<(std::ostream& out, const AffineTransform& t)
{
    return out << strCat("[", t.a, " ", t.b, " ", t.c, " ", t.d, " ", t.tx, " ", t.ty, "]");
}

Rect contentRect(ContentMode mode, Size content, const Rect& bounds)
{
    double bw = bounds.size.width, bh = bounds.size.height;
    double cw = content.width, ch = content.height;
    bool scaling = mode == ContentMode::ScaleToFill || mode == ContentMode::Redraw ||
                   mode == ContentMode::ScaleAspectFit || mode == ContentMode::ScaleAspectFill;
    // Guards the divisions by cw and ch below; the placing modes do not divide and take empty
    // content.
    if (scaling && (cw <= 0 || ch <= 0))
        return bounds;
    switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
        return bounds;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
        double sx = bw / cw, sy = bh / ch;
        // For 200 x 100 content in 100 x 100 bounds, fit takes 0.5 and gives 100 x 50 at y offset
        // 25; fill takes 1 and gives 200 x 100 at x offset -50, overhanging both sides.
        double s = mode == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
        double w = cw * s, h = ch * s;
        return Rect(bounds.origin.x + (bw - w) / 2, bounds.origin.y + (bh - h) / 2, w, h);
    }
    default:
        break;
    }
    // The placing modes keep the content's size and choose an anchor on each axis.
    double x = bounds.origin.x + (bw - cw) / 2;
    // Both axes start centred and each switch below overrides one of them, so Top stays centred
    // across and Left stays centred down.
    double y = bounds.origin.y + (bh - ch) / 2;
    switch (mode) {
    case ContentMode::Left:
    case ContentMode::TopLeft:
    case ContentMode::BottomLeft:
        x = bounds.origin.x;
        break;
    case ContentMode::Right:
    case ContentMode::TopRight:
    case ContentMode::BottomRight:
        // Content wider than the bounds overhangs on the left: widths 100 and 150 give an offset
        // of -50.
        x = bounds.origin.x + bw - cw;
        break;
    default:
        break;
    }
    switch (mode) {
    case ContentMode::Top:
    case ContentMode::TopLeft:
    case ContentMode::TopRight:
        y = bounds.origin.y;
        break;
    case ContentMode::Bottom:
    case ContentMode::BottomLeft:
    case ContentMode::BottomRight:
        y = bounds.origin.y + bh - ch;
        break;
    default:
        break;
    }
    return Rect(x, y, cw, ch);
}

} // namespace platform
