/*
 * Turns points into a list of path entries, and cuts or prints such lists. Secants give the first
 * tangents, a limiting pass shrinks them, and each tangent becomes one offset that is applied on
 * both sides of its point. That symmetry lets the entries after the first cubic leave out their
 * first control point. subpath has to restore that point when the entry it depends on is reduced
 * to a move, and pathString tells the kinds of entry apart by position and length.
 */
#include "nowforecast/MonotonicCubicSpline.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nowforecast {

namespace {

// General notation with at most 15 significant digits, independent of the process locale, with ".0"
// added when the text would otherwise read as a whole number.
std::string formatNumber(double value)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Infinity and NaN contain no dot either but must stay as they are. So 3 becomes "3.0", while
    // 1e+20 keeps its exponent form.
    bool plainWhole = std::isfinite(value) && text.find_first_of(".e") == std::string::npos;
    return plainWhole ? text + ".0" : text;
}

} // namespace

double MonotonicCubicSpline::slope(Point p, Point q) const
{
    double dx = q.x - p.x;
    return dx == 0.0 ? 0.0 : (q.y - p.y) / dx;
}

std::vector<double> MonotonicCubicSpline::initialTangents(const std::vector<Point>& points) const
{
    const std::size_t n = points.size();
    std::vector<double> tangents(n, 0.0);
    // Also keeps n - 1 and n - 2 below from wrapping around, as the sizes are unsigned.
    if (n < 2)
        return tangents;
    std::vector<double> secants(n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k)
        secants[k] = slope(points[k], points[k + 1]);
    tangents[0] = secants[0];
    tangents[n - 1] = secants[n - 2];
    for (std::size_t k = 1; k + 1 < n; ++k) {
        // Secants 2 and 4 give a tangent of 3; 2 and -1 have a negative product and give 0.
        bool extremum = secants[k - 1] * secants[k] <= 0.0;
        tangents[k] = extremum ? 0.0 : (secants[k - 1] + secants[k]) * 0.5;
    }
    return tangents;
}

std::vector<Point> MonotonicCubicSpline::controlOffsets(const std::vector<Point>& points) const
{
    const std::size_t n = points.size();
    std::vector<double> m = initialTangents(points);
    // Neighbouring intervals share a tangent, so each step starts from what the previous one left.
    // A later step only shrinks the shared tangent or sets it to 0, which keeps the earlier
    // interval within its limit.
    for (std::size_t k = 0; k + 1 < n; ++k) {
        double delta = slope(points[k], points[k + 1]);
        // Skips the divisions by delta below, which a secant near zero would blow up, and holds
        // the curve level at both ends.
        if (std::fabs(delta) < epsilon_) {
            m[k] = 0.0;
            m[k + 1] = 0.0;
            continue;
        }
        // A tangent pointing against its secant would leave the interval's range: flatten it.
        double alpha = std::max(m[k] / delta, 0.0);
        double beta = std::max(m[k + 1] / delta, 0.0);
        m[k] = alpha * delta;
        m[k + 1] = beta * delta;
        double s = alpha * alpha + beta * beta;
        // Scales the pair back onto a circle of radius 3. With alpha 3 and beta 4, s is 25 and t
        // is 0.6 * delta, so the tangents become 1.8 and 2.4 times delta, whose squares sum to 9
        // again.
        if (s > 9.0) {
            double t = delta * 3.0 / std::sqrt(s);
            m[k] = alpha * t;
            m[k + 1] = beta * t;
        }
    }
    std::vector<Point> offsets;
    offsets.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Spans both neighbouring intervals inside the list, but only one at either end, where the
        // index is clamped.
        double h = points[std::min(i + 1, n - 1)].x - points[i == 0 ? 0 : i - 1].x;
        // Steeper tangents get a shorter horizontal reach: with h = 2, a tangent of 0 gives the
        // offset (1/3, 0) and a tangent of 1 gives (1/6, 1/6).
        double dx = h / ((m[i] * m[i] + 1.0) * 6.0);
        offsets.push_back({dx, dx * m[i]});
    }
    return offsets;
}

SplineSegmentList MonotonicCubicSpline::curveSegments(const std::vector<Point>& points) const
{
    const std::size_t n = points.size();
    SplineSegmentList segments;
    if (n == 0)
        return segments;
    segments.push_back({points[0].x, points[0].y});
    if (n == 1)
        return segments;
    std::vector<Point> t = controlOffsets(points);
    segments.push_back({points[0].x + t[0].x, points[0].y + t[0].y, points[1].x - t[1].x, points[1].y - t[1].y,
        points[1].x, points[1].y});
    // A reader of the path mirrors the previous second control point, p - t, about p and gets p +
    // t, exactly the omitted control point. Changing the offsets on one side only would break
    // this.
    for (std::size_t i = 2; i < n; ++i)
        segments.push_back({points[i].x - t[i].x, points[i].y - t[i].y, points[i].x, points[i].y});
    return segments;
}

SplineSegmentList MonotonicCubicSpline::subpath(const SplineSegmentList& segments, std::size_t from, std::size_t to) const
{
    if (from >= to || to > segments.size())
        return {};
    SplineSegmentList result(segments.begin() + static_cast<std::ptrdiff_t>(from),
        segments.begin() + static_cast<std::ptrdiff_t>(to));
    if (from == 0)
        return result;
    const SplineSegment& first = result[0];
    if (first.size() < 2)
        return {};
    // Cutting at a cubic with second control point (2, 3) and end (4, 5) gives the mirrored point
    // (6, 7), which is put before the four numbers of the smooth entry. Later smooth entries still
    // have their predecessor and need no change.
    if (result.size() >= 2 && result[1].size() < 6 && result[1].size() >= 4) {
        // The smooth entry's implied first control point is the reflection of the previous entry's
        // second control point; a move has none, so its end point stands in for it.
        const std::size_t k = first.size();
        double reflectedX = first[k - 2];
        double reflectedY = first[k - 1];
        if (k >= 4) {
            reflectedX = 2 * first[k - 2] - first[k - 4];
            reflectedY = 2 * first[k - 1] - first[k - 3];
        }
        SplineSegment full{reflectedX, reflectedY};
        full.insert(full.end(), result[1].begin(), result[1].begin() + 4);
        result[1] = std::move(full);
    }
    // Must come after the mirroring, which still reads the control point dropped here.
    result[0] = {first[first.size() - 2], first[first.size() - 1]};
    return result;
}

std::string MonotonicCubicSpline::pathString(const SplineSegmentList& segments) const
{
    std::string text;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const SplineSegment& entry = segments[i];
        const std::size_t k = entry.size();
        if (k < 2)
            continue;
        auto numbers = [&](std::size_t first, std::size_t count) {
            std::string joined;
            for (std::size_t j = 0; j < count; ++j)
                joined += (j == 0 ? "" : ", ") + formatNumber(entry[first + j]);
            return joined;
        };
        // The first entry is written as a move whatever its length, using its last two numbers,
        // which are the end point in every form.
        if (i == 0 || k < 4)
            text += "M" + formatNumber(entry[k - 2]) + " " + formatNumber(entry[k - 1]);
        else if (k >= 6)
            text += "C" + numbers(0, 6);
        else
            text += "S" + numbers(0, 4);
    }
    return text;
}

} // namespace nowforecast
