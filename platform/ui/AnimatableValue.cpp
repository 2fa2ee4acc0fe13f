/*
 * Blends and adds values held in a variant, working component by component on whichever type is
 * inside. Both public functions first compare the variant indexes, then let std::visit reveal the
 * type of the first operand and call the matching mix or plus overload. That check is what keeps
 * std::get from throwing on the second operand.
 */
#include "platform/ui/AnimatableValue.h"

namespace platform {

namespace {
// t is not clamped, so values outside 0 to 1 extrapolate: mix(10, 20, 1.5) gives 25.
double mix(double a, double b, double t) { return a + (b - a) * t; }
Point mix(Point a, Point b, double t) { return {mix(a.x, b.x, t), mix(a.y, b.y, t)}; }
Size mix(Size a, Size b, double t) { return {mix(a.width, b.width, t), mix(a.height, b.height, t)}; }
Rect mix(const Rect& a, const Rect& b, double t) { return Rect(mix(a.origin, b.origin, t), mix(a.size, b.size, t)); }
Color mix(const Color& a, const Color& b, double t)
{
    return Color(mix(a.red, b.red, t), mix(a.green, b.green, t), mix(a.blue, b.blue, t), mix(a.alpha, b.alpha, t));
}
AffineTransform mix(const AffineTransform& a, const AffineTransform& b, double t)
{
    // Entries are blended one by one, not as angles: halfway from identity to a half turn, a and d
    // both go from 1 to -1 and meet at 0, which collapses the content.
    return {mix(a.a, b.a, t), mix(a.b, b.b, t), mix(a.c, b.c, t), mix(a.d, b.d, t), mix(a.tx, b.tx, t), mix(a.ty, b.ty, t)};
}

double plus(double a, double b) { return a + b; }
Point plus(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Size plus(Size a, Size b) { return {a.width + b.width, a.height + b.height}; }
Rect plus(const Rect& a, const Rect& b) { return Rect(plus(a.origin, b.origin), plus(a.size, b.size)); }
Color plus(const Color& a, const Color& b) { return Color(a.red + b.red, a.green + b.green, a.blue + b.blue, a.alpha + b.alpha); }
// Transforms add by composition, so the order of a and b matters and adding identity changes
// nothing.
AffineTransform plus(const AffineTransform& a, const AffineTransform& b) { return AffineTransform::concat(a, b); }
} // namespace

AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double t)
{
    // Different types cannot be blended, so the result jumps at the midpoint: t = 0.49 gives from,
    // t = 0.5 gives to.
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
