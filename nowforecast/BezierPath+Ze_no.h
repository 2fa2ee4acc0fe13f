#pragma once
// Fitting operations on a BezierPath: each transforms the path in place about the centre of its
// bounding box (control points included) and returns the same path, so calls chain:
//
//   moveCenterTo(scale(path, 1.0, 0.8), {50, 40});
//
// Beside them, rounding of points and rectangles to whole numbers (halves away from zero) for pixel
// snapping.
//
// Thread: none of their own.

#include "platform/graphics/BezierPath.h"

#include <functional>

namespace nowforecast {

using platform::AffineTransform;
using platform::BezierPath;
using platform::Point;
using platform::Rect;
using platform::Size;

// Applies the transform `makeTransform` returns (called once) about the box centre: the path is moved
// so the centre lies on the origin, transformed, and moved back.
BezierPath& applyCenteredTransform(BezierPath& path, const std::function<AffineTransform()>& makeTransform);

// Scales by (sx, sy) about the box centre, which stays where it is.
BezierPath& scale(BezierPath& path, double sx, double sy);

// Moves the path by (dx, dy).
BezierPath& offset(BezierPath& path, Size delta);

// Moves the path so that its box centre lands on `center`.
BezierPath& moveCenterTo(BezierPath& path, Point center);

// Scales the path about its centre to the width and height of `target` (its origin is ignored and the
// path is not moved). With `preserveAspect` both axes take min(sx, max(sy, 0)). An axis along which
// the path has no extent cannot be scaled to a size: it is left as it is, and with `preserveAspect`
// the other axis's factor is used.
BezierPath& fitInto(BezierPath& path, Rect target, bool preserveAspect);

// Each coordinate rounded to the nearest whole number, halves away from zero.
Point roundedPoint(Point p);
// Origin and size rounded each on its own the same way.
Rect roundedRect(Rect r);

} // namespace nowforecast
