#pragma once
// MonotonicCubicSpline: monotone cubic Hermite interpolation with Fritsch–Carlson limiting, written as
// a move, one full cubic and then smooth cubics. Between two points the curve never leaves the range
// of their y values, so it neither overshoots at a peak nor dips below a flat stretch.
//
// The operations build on one another through virtual calls (curveSegments → controlOffsets →
// initialTangents → slope), so a subclass that replaces one changes those built on it.
//
// Points are expected in increasing x. Two points with the same x have no slope; that interval is
// taken as flat rather than producing infinities.
//
// Thread: any (the only state, epsilon, never changes).

#include "nowforecast/SplineSegments.h"

#include <string>

namespace nowforecast {

class MonotonicCubicSpline {
public:
    virtual ~MonotonicCubicSpline() = default;

    // A move to the first point, the 6-number cubic to the second, then a 4-number smooth cubic to each
    // further point. One point gives the move alone; none gives an empty list.
    virtual SplineSegmentList curveSegments(const std::vector<Point>& points) const;

    // A self-contained list drawing entries from..to−1 of `segments`: when it does not start at the
    // list's own move, its first entry becomes a move to that entry's end point and a smooth second
    // entry is written out as a full cubic. An empty list when the range is not 0 <= from < to <= count.
    virtual SplineSegmentList subpath(const SplineSegmentList& segments, std::size_t from, std::size_t to) const;

    // The list in path-text form: "M x y", "Cc1x, c1y, c2x, c2y, x, y" and "Sc2x, c2y, x, y" joined
    // without separators; every number at full precision (up to 15 significant digits, C locale,
    // ".0" added to whole numbers).
    virtual std::string pathString(const SplineSegmentList& segments) const;

    // One control offset (dx, dy) per point: a curve leaves point i towards point i + offset and
    // arrives from point i − offset.
    virtual std::vector<Point> controlOffsets(const std::vector<Point>& points) const;

    // (q.y − p.y) / (q.x − p.x); 0 when the two x are equal.
    virtual double slope(Point p, Point q) const;

    // One tangent per point: the end secants at the ends, the mean of the neighbouring secants inside,
    // and 0 at a point where the secants change sign or one is flat (a local extremum).
    virtual std::vector<double> initialTangents(const std::vector<Point>& points) const;

    // Secants whose magnitude is below this count as flat.
    double epsilon() const { return epsilon_; }

private:
    double epsilon_ = 1e-6;
};

} // namespace nowforecast
