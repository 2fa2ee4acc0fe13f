/*
 * Turns chart points into a move followed by one cubic per gap, each handle taken from the
 * neighbours of the piece's two ends.
 */
#include "nowforecast/CatmullRomSpline.h"

namespace nowforecast {

SplineSegmentList CatmullRomSpline::curveSegments(const std::vector<Point>& points) const
{
    const std::size_t n = points.size();
    SplineSegmentList segments;
    segments.reserve(n);
    if (n < 3) {
        for (const Point& p : points)
            segments.push_back({p.x, p.y});
        return segments;
    }
    segments.push_back({points[0].x, points[0].y});
    for (std::size_t i = 1; i < n; ++i) {
        // At the ends the neighbour is the end point itself. With (0,0), (6,6), (12,0), the first
        // piece gets handles (1,1) and (4,6).
        const Point& prev = points[i == 1 ? 0 : i - 2];
        const Point& a = points[i - 1];
        const Point& b = points[i];
        const Point& next = points[i == n - 1 ? n - 1 : i + 1];
        segments.push_back({
            (6 * a.x - prev.x + b.x) / 6,
            (6 * a.y - prev.y + b.y) / 6,
            (a.x + 6 * b.x - next.x) / 6,
            (a.y + 6 * b.y - next.y) / 6,
            b.x,
            b.y,
        });
    }
    return segments;
}

} // namespace nowforecast
