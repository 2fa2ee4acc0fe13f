#pragma once
// The curve description the splines produce and the curve views replay: an ordered list of entries,
// each a list of numbers whose length gives its kind:
//   2 numbers (x, y)                     move to that point (the first entry of a list);
//   6 numbers (c1x, c1y, c2x, c2y, x, y) cubic Bézier from the previous end point to (x, y);
//   4 numbers (c2x, c2y, x, y)           smooth cubic: its first control point is the previous
//                                        entry's second control point reflected about the previous
//                                        end point.

#include "platform/graphics/Geometry.h"

#include <vector>

namespace nowforecast {

using platform::Point;

using SplineSegment = std::vector<double>;
using SplineSegmentList = std::vector<SplineSegment>;

} // namespace nowforecast
