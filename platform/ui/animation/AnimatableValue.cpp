#include "platform/ui/animation/AnimatableValue.h"

#include <cmath>
#include <numbers>

namespace platform {

namespace {
double mix(double a, double b, double t) { return a + (b - a) * t; }
Point mix(Point a, Point b, double t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t)}; }
Size mix(Size a, Size b, double t) { return {mix(a.width, b.width, t), mix(a.height, b.height, t)}; }
Rect mix(const Rect& a, const Rect& b, double t) { return Rect(mix(a.origin, b.origin, t), mix(a.size, b.size, t)); }
Color mix(const Color& a, const Color& b, double t)
{
    return Color(mix(a.red, b.red, t), mix(a.green, b.green, t), mix(a.blue, b.blue, t), mix(a.alpha, b.alpha, t));
}
// A transform's linear part as shear * scale * rotation (row vectors, so the rotation acts last):
//   [a b; c d] = [1 0; shear 1] * [sx 0; 0 sy] * [cos sin; -sin cos],
// which gives |sx| = |(a, b)| and the angle of (a, b) / sx. A mirror image has a negative scale on
// the axis whose scale is the smaller (sx when a < d), so a flip scales through nothing instead of
// turning half round.
struct Decomposed {
    double sx = 1, sy = 1, shear = 0, angle = 0;
};

Decomposed decompose(const AffineTransform& m, std::optional<double> angleIfFlat)
{
    Decomposed out;
    out.sx = std::hypot(m.a, m.b);
    if (m.a * m.d - m.b * m.c < 0 && m.a < m.d)
        out.sx = -out.sx;
    // With no x extent the angle cannot be read; the other end's serves (a layer growing from
    // nothing turns as that end says).
    out.angle = out.sx != 0 ? std::atan2(m.b / out.sx, m.a / out.sx) : angleIfFlat.value_or(0.0);
    const double cs = std::cos(out.angle), sn = std::sin(out.angle);
    out.sy = -m.c * sn + m.d * cs;
    out.shear = out.sx != 0 ? (m.c * cs + m.d * sn) / out.sx : 0;
    return out;
}

AffineTransform recompose(const Decomposed& p, double tx, double ty)
{
    const double cs = std::cos(p.angle), sn = std::sin(p.angle);
    // Rows of shear * scale: (sx, 0) and (shear * sx, sy); then times the rotation.
    const double r0x = p.sx, r0y = 0, r1x = p.shear * p.sx, r1y = p.sy;
    return {r0x * cs - r0y * sn, r0x * sn + r0y * cs, r1x * cs - r1y * sn, r1x * sn + r1y * cs, tx, ty};
}

// Transforms move the way a person sees them: scales, turns and shifts each change evenly, so a
// quarter turn passes through an eighth turn at full size (a straight blend of the matrices would
// shrink it on the way). Turns take the shorter way round.
AffineTransform mix(const AffineTransform& a, const AffineTransform& b, double t)
{
    if (t == 0)
        return a;
    if (t == 1)
        return b;
    const bool aFlat = std::hypot(a.a, a.b) == 0, bFlat = std::hypot(b.a, b.b) == 0;
    Decomposed from = decompose(a, std::nullopt);
    Decomposed to = decompose(b, aFlat ? std::nullopt : std::optional<double>(from.angle));
    if (aFlat)
        from = decompose(a, bFlat ? std::nullopt : std::optional<double>(to.angle));
    const double pi = std::numbers::pi;
    if (to.angle - from.angle > pi)
        from.angle += 2 * pi;
    else if (from.angle - to.angle > pi)
        to.angle += 2 * pi;
    Decomposed at{mix(from.sx, to.sx, t), mix(from.sy, to.sy, t), mix(from.shear, to.shear, t),
                  mix(from.angle, to.angle, t)};
    return recompose(at, mix(a.tx, b.tx, t), mix(a.ty, b.ty, t));
}

double plus(double a, double b) { return a + b; }
Point plus(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Size plus(Size a, Size b) { return {a.width + b.width, a.height + b.height}; }
Rect plus(const Rect& a, const Rect& b) { return Rect(plus(a.origin, b.origin), plus(a.size, b.size)); }
Color plus(const Color& a, const Color& b) { return Color(a.red + b.red, a.green + b.green, a.blue + b.blue, a.alpha + b.alpha); }
AffineTransform plus(const AffineTransform& a, const AffineTransform& b) { return AffineTransform::concat(a, b); }
} // namespace

AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double t)
{
    if (from.index() != to.index())
        return t < 0.5 ? from : to;
    return std::visit(
        [&](const auto& a) -> AnimatableValue {
            using T = std::decay_t<decltype(a)>;
            return mix(a, std::get<T>(to), t);
        },
        from);
}

std::optional<AnimatableValue> add(const AnimatableValue& a, const AnimatableValue& b)
{
    if (a.index() != b.index())
        return std::nullopt;
    return std::visit(
        [&](const auto& x) -> AnimatableValue {
            using T = std::decay_t<decltype(x)>;
            return plus(x, std::get<T>(b));
        },
        a);
}

} // namespace platform
