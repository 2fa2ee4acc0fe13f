#pragma once
// AnimatableValue: the value of a layer property an animation can move (a number, point, size,
// rectangle, colour or transform), and straight-line interpolation between two of them.
//
// Thread: plain value, no thread of its own.

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

#include <optional>
#include <variant>

namespace platform {

using AnimatableValue = std::variant<double, Point, Size, Rect, Color, AffineTransform>;

// The value a fraction `t` of the way from `from` to `to` (t may lie outside [0, 1], as springs
// overshoot; colours are then clamped). Values of different kinds do not interpolate: the result is
// `from` before the halfway point and `to` from it on.
AnimatableValue interpolate(const AnimatableValue& from, const AnimatableValue& to, double t);
// `a + b` component-wise, for animations given a `by` value; nullopt for values of different kinds.
std::optional<AnimatableValue> add(const AnimatableValue& a, const AnimatableValue& b);

} // namespace platform
