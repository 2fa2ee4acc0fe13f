#pragma once
// CatmullRomSpline: a uniform Catmull-Rom curve through chart points, written as cubic Bézier pieces
// (fixed tension). Both ends repeat their end point as the missing neighbour. The realtime curve of the
// now graph is drawn through it.
//
// Thread: any (no state).

#include "nowforecast/SplineSegments.h"

namespace nowforecast {

class CatmullRomSpline {
public:
    // With n >= 3 points: a move to the first point and one 6-number cubic per following point, whose
    // handles are a + (b − prev)/6 and b − (next − a)/6 for the piece from a to b. With fewer points:
    // the points themselves, each as a 2-number entry.
    SplineSegmentList curveSegments(const std::vector<Point>& points) const;
};

} // namespace nowforecast
