/*
 * Checks how two splines turn data points into lists of segments and, for the monotonic one, into
 * partial paths and path text. The tests lean on one encoding of entries: two numbers are a point,
 * six are both control points and the end, four are the second control and the end, with the first
 * control implied by reflection. Most expected lists are compared number by number, while the
 * range test rebuilds the cubics and samples them. The monotonic spline first computes an offset
 * for each point, which is added to a point for the control after it and subtracted for the
 * control before it.
 */
#include "nowforecast/CatmullRomSpline.h"
#include "nowforecast/MonotonicCubicSpline.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace nowforecast;

namespace {

void expectSegmentsNear(const SplineSegmentList& actual, const SplineSegmentList& expected)
{
    // The size checks guard the indexing below. A fatal failure leaves only this helper, so the
    // calling test carries on with its next statement.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].size(), expected[i].size()) << "entry " << i;
        for (std::size_t j = 0; j < actual[i].size(); ++j)
            EXPECT_NEAR(actual[i][j], expected[i][j], 1e-12) << "entry " << i << " number " << j;
    }
}

// Evaluates the cubic from p0 with controls c1, c2 to p3 at parameter t.
Point bezierAt(Point p0, Point c1, Point c2, Point p3, double t)
{
    double u = 1 - t;
    // Bernstein weights, which sum to 1: t = 0 gives exactly p0 and t = 1 exactly p3.
    return {u * u * u * p0.x + 3 * u * u * t * c1.x + 3 * u * t * t * c2.x + t * t * t * p3.x,
        u * u * u * p0.y + 3 * u * u * t * c1.y + 3 * u * t * t * c2.y + t * t * t * p3.y};
}

} // namespace

TEST(CatmullRomSplineTest, ShortInputComesBackAsItIs)
{
    CatmullRomSpline spline;
    EXPECT_TRUE(spline.curveSegments({}).empty());
    // With fewer than three points there is no curve to fit, so each point comes back as a plain
    // two-number entry.
    expectSegmentsNear(spline.curveSegments({{1, 2}}), {{1, 2}});
    expectSegmentsNear(spline.curveSegments({{1, 2}, {3, 4}}), {{1, 2}, {3, 4}});
}

TEST(CatmullRomSplineTest, StraightLineHandles)
{
    CatmullRomSpline spline;
    // Each handle is a sixth of the chord between a point's neighbours, and an end point stands in
    // for its own missing neighbour. At (1, 1) the chord is (2, 2), which puts the controls at 1 -
    // 2/6 = 2/3 and 1 + 2/6 = 4/3; at (0, 0) the chord is (1, 1), which gives 1/6.
    expectSegmentsNear(spline.curveSegments({{0, 0}, {1, 1}, {2, 2}}),
        {{0, 0}, {1.0 / 6, 1.0 / 6, 2.0 / 3, 2.0 / 3, 1, 1}, {4.0 / 3, 4.0 / 3, 11.0 / 6, 11.0 / 6, 2, 2}});
}

TEST(CatmullRomSplineTest, EqualXStaysFinite)
{
    CatmullRomSpline spline;
    // The first three points share x = 0, so any division by their distance in x would show up as
    // infinity or NaN.
    for (const SplineSegment& entry : spline.curveSegments({{0, 0}, {0, 1}, {0, 2}, {1, 1}}))
        for (double v : entry)
            EXPECT_TRUE(std::isfinite(v));
}

TEST(MonotonicCubicSplineTest, FlatSecondInterval)
{
    MonotonicCubicSpline spline;
    // The secants are 1 and 0. The flat second interval forces the tangents at both its ends to 0,
    // while the first point keeps tangent 1.
    std::vector<Point> points{{0, 0}, {1, 1}, {2, 1}};
    std::vector<Point> offsets = spline.controlOffsets(points);
    ASSERT_EQ(offsets.size(), 3u);
    // The offset in x is the distance between the neighbours over 6(1 + m²), and y is m times
    // that. For m = 1 this is 1 / 12; for the middle point, with m = 0, it is 2 / 6.
    EXPECT_NEAR(offsets[0].x, 1.0 / 12, 1e-12);
    EXPECT_NEAR(offsets[0].y, 1.0 / 12, 1e-12);
    EXPECT_NEAR(offsets[1].x, 1.0 / 3, 1e-12);
    EXPECT_NEAR(offsets[1].y, 0.0, 1e-12);
    EXPECT_NEAR(offsets[2].x, 1.0 / 6, 1e-12);
    EXPECT_NEAR(offsets[2].y, 0.0, 1e-12);
    // The last entry has four numbers because its first control, 1 + 1/3 = 4/3, is already the
    // mirror image of 2/3 about x = 1.
    expectSegmentsNear(spline.curveSegments(points), {{0, 0}, {1.0 / 12, 1.0 / 12, 2.0 / 3, 1, 1, 1}, {11.0 / 6, 1, 2, 1}});
}

TEST(MonotonicCubicSplineTest, FlatnessAndLimitingBoundaries)
{
    MonotonicCubicSpline spline;
    // A secant of exactly epsilon is not flat: the tangents survive.
    std::vector<Point> tiny{{0, 0}, {1, 1e-6}, {2, 2e-6}};
    std::vector<Point> offsets = spline.controlOffsets(tiny);
    // The y offset is the tangent times the x offset, so a positive value shows the tangent was
    // not set to zero.
    EXPECT_GT(offsets[1].y, 0.0);

    // alpha² + beta² exactly 9 (tangents 3·δ and 0 at the ends of one interval) stays unchanged.
    struct FixedTangents : MonotonicCubicSpline {
        // Overriding the starting tangents feeds the limiter chosen values. The two tangents fit
        // the two-point input below, whose secant is 1, so alpha = 3 and beta = 0.
        std::vector<double> initialTangents(const std::vector<Point>&) const override { return {3.0, 0.0}; }
    } fixed;
    std::vector<Point> rising{{0, 0}, {1, 1}};
    EXPECT_NEAR(fixed.controlOffsets(rising)[0].y / fixed.controlOffsets(rising)[0].x, 3.0, 1e-12);

    // Above 9 the tangents are scaled back onto the circle of radius 3.
    struct Steep : MonotonicCubicSpline {
        // Here alpha² + beta² = 16, so the tangents are scaled by 3 / 4 and 4 becomes 3. Dividing
        // an offset's y by its x recovers that tangent.
        std::vector<double> initialTangents(const std::vector<Point>&) const override { return {4.0, 0.0}; }
    } steep;
    EXPECT_NEAR(steep.controlOffsets(rising)[0].y / steep.controlOffsets(rising)[0].x, 3.0, 1e-12);
}

TEST(MonotonicCubicSplineTest, CurveStaysWithinEachIntervalsRange)
{
    // A peak and a valley: the curve must not overshoot the data between any two points.
    std::vector<Point> points{{0, 0}, {1, 5}, {2, 0}, {3, 0.5}, {4, 3}, {5, 3}, {6, 2.9}};
    MonotonicCubicSpline spline;
    SplineSegmentList segments = spline.curveSegments(points);
    ASSERT_EQ(segments.size(), points.size());
    // Carries the second control from one interval to the next, since a four-number entry can't be
    // evaluated without it.
    Point previousControl2{};
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const SplineSegment& e = segments[i];
        Point p0 = points[i - 1];
        // Rebuilds the implied control by reflection: a join at x = 1 with the previous control at
        // 2/3 gives 2 - 2/3 = 4/3.
        Point c1 = e.size() == 6 ? Point{e[0], e[1]} : Point{2 * p0.x - previousControl2.x, 2 * p0.y - previousControl2.y};
        Point c2 = e.size() == 6 ? Point{e[2], e[3]} : Point{e[0], e[1]};
        Point p3 = points[i];
        double low = std::min(p0.y, p3.y), high = std::max(p0.y, p3.y);
        for (int step = 0; step <= 20; ++step) {
            Point at = bezierAt(p0, c1, c2, p3, step / 20.0);
            // The curve touches the limits at its end points, so the margin of 1e-9 absorbs
            // rounding there.
            EXPECT_GE(at.y, low - 1e-9) << "interval " << i << " t " << step / 20.0;
            EXPECT_LE(at.y, high + 1e-9) << "interval " << i << " t " << step / 20.0;
        }
        // Must come after c1 is worked out, or the entry would be reflected about its own control.
        previousControl2 = c2;
    }
}

TEST(MonotonicCubicSplineTest, DegenerateInputStaysFinite)
{
    MonotonicCubicSpline spline;
    EXPECT_TRUE(spline.curveSegments({}).empty());
    expectSegmentsNear(spline.curveSegments({{3, 4}}), {{3, 4}});
    // Both pairs share an x, which gives intervals of zero width, one rising and one falling.
    for (const SplineSegment& entry : spline.curveSegments({{0, 0}, {0, 1}, {1, 2}, {1, 0}}))
        for (double v : entry)
            EXPECT_TRUE(std::isfinite(v));
}

TEST(MonotonicCubicSplineTest, Subpath)
{
    MonotonicCubicSpline spline;
    SplineSegmentList segments{{0, 0}, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10}, {11, 12, 13, 14}};
    // The end index is exclusive. The entry at the start index contributes just its end point, as
    // the move that opens the new path.
    expectSegmentsNear(spline.subpath(segments, 0, 2), {{0, 0}, {1, 2, 3, 4, 5, 6}});
    // Entry 3's implied first control point: entry 2's end (9, 10) reflected about its control (7, 8).
    expectSegmentsNear(spline.subpath(segments, 2, 4), {{9, 10}, {11, 12, 11, 12, 13, 14}});
    // Starting on the full cubic: the smooth entry after it reflects (3, 4) about (5, 6).
    expectSegmentsNear(spline.subpath(segments, 1, 3), {{5, 6}, {7, 8, 7, 8, 9, 10}});
    // An empty range gives an empty path, and so does an end beyond the four entries: it is not
    // clamped to the list.
    EXPECT_TRUE(spline.subpath(segments, 2, 2).empty());
    EXPECT_TRUE(spline.subpath(segments, 3, 9).empty());
}

TEST(MonotonicCubicSplineTest, PathStringKeepsEveryNumberWhole)
{
    MonotonicCubicSpline spline;
    // The end point's y keeps its fraction (6.75), and so does the move.
    EXPECT_EQ(spline.pathString({{0, 0}, {1.5, 2, 3, 4, 5.25, 6.75}}), "M0.0 0.0C1.5, 2.0, 3.0, 4.0, 5.25, 6.75");
    // Six numbers are written as C and four as S, which leaves the first control to the path
    // reader. Whole numbers gain ".0", so -1 becomes -1.0.
    EXPECT_EQ(spline.pathString({{0.5, -1}, {1, 2, 3, 4}}), "M0.5 -1.0S1.0, 2.0, 3.0, 4.0");
    // Numbers carry at most 15 significant digits, and a value in exponent form gets no ".0"
    // added.
    EXPECT_EQ(spline.pathString({{0, 1.0 / 3}}), "M0.0 0.333333333333333");
    EXPECT_EQ(spline.pathString({{0, 1e20}}), "M0.0 1e+20");
}
