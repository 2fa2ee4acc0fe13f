/*
 * Checks the helpers that scale, move, offset and fit a path about the centre of its bounding box,
 * and the rounding of rectangles and points. The tests build small paths with easy numbers,
 * transform them in place and compare the resulting bounds. Flat, single-point and empty paths get
 * their own checks, since a side of length zero allows no scale factor.
 */
#include "nowforecast/BezierPath+Ze_no.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace nowforecast;

namespace {

BezierPath square(double x, double y, double side)
{
    BezierPath path;
    path.moveTo({x, y});
    path.addLineTo({x + side, y});
    path.addLineTo({x + side, y + side});
    path.addLineTo({x, y + side});
    path.closePath();
    return path;
}

} // namespace

TEST(PathFittingTest, TransformsAboutTheBoxCentre)
{
    BezierPath scaled = square(0, 0, 10);
    // The centre of the square is (5, 5), so doubling about it spans -5 to 15 on both axes: origin
    // -5, size 20.
    scale(scaled, 2, 2);
    EXPECT_EQ(scaled.bounds(), (Rect{{-5, -5}, {20, 20}}));

    BezierPath moved = square(5, 5, 10);
    moveCenterTo(moved, {0, 0});
    EXPECT_EQ(moved.bounds(), (Rect{{-5, -5}, {10, 10}}));

    BezierPath shifted = square(0, 0, 10);
    offset(shifted, {3, -2});
    EXPECT_EQ(shifted.bounds(), (Rect{{3, -2}, {10, 10}}));

    // The block's transform is applied after centring: a rotation by a quarter turn keeps the centre.
    BezierPath turned = square(0, 0, 10);
    int calls = 0;
    applyCenteredTransform(turned, [&] {
        ++calls;
        // This matrix takes (x, y) to (-y, x). Applied about the origin it would move the square
        // to x from -10 to 0, with its centre at x = -5 instead of 5.
        return AffineTransform{0, 1, -1, 0, 0, 0};
    });
    EXPECT_EQ(calls, 1);
    Rect box = turned.bounds();
    EXPECT_NEAR(box.midX(), 5, 1e-12);
    EXPECT_NEAR(box.midY(), 5, 1e-12);
}

TEST(PathFittingTest, FitInto)
{
    struct Case {
        const char* name;
        Rect target;
        bool keepAspect;
        Size expectedSize;
    } cases[] = {
        {"aspect kept takes the smaller factor", {{40, 40}, {100, 50}}, true, {50, 50}},
        {"aspect free scales each axis", {{0, 0}, {100, 50}}, false, {100, 50}},
        {"aspect kept, zero height collapses", {{0, 0}, {100, 0}}, true, {0, 0}},
        {"aspect kept, negative height collapses", {{0, 0}, {100, -5}}, true, {0, 0}},
    };
    for (const Case& c : cases) {
        BezierPath path = square(0, 0, 10);
        // The factors for a 100 by 50 target are 10 and 5. With the aspect kept, 5 applies to both
        // axes and gives 50 by 50. A height of -5 must give size zero, not a mirrored path.
        fitInto(path, c.target, c.keepAspect);
        Rect box = path.bounds();
        EXPECT_NEAR(box.size.width, c.expectedSize.width, 1e-9) << c.name;
        EXPECT_NEAR(box.size.height, c.expectedSize.height, 1e-9) << c.name;
        EXPECT_NEAR(box.midX(), 5, 1e-9) << c.name; // the origin of the target is not used
    }
}

TEST(PathFittingTest, FitIntoAFlatPathScalesOnlyWhatItCan)
{
    BezierPath line;
    line.moveTo({0, 5});
    line.addLineTo({10, 5});
    fitInto(line, {{0, 0}, {40, 30}}, false);
    // The line has no height, so only the width is scaled: 40 / 10 = 4 about x = 5 gives -15 to
    // 25, while y stays at 5.
    EXPECT_EQ(line.bounds(), (Rect{{-15, 5}, {40, 0}}));

    BezierPath lineKept;
    lineKept.moveTo({0, 5});
    lineKept.addLineTo({10, 5});
    fitInto(lineKept, {{0, 0}, {40, 30}}, true);
    EXPECT_EQ(lineKept.bounds(), (Rect{{-15, 5}, {40, 0}}));

    BezierPath dot;
    dot.moveTo({1, 1});
    // A single point has no extent on either axis, so it must stay where it is.
    fitInto(dot, {{0, 0}, {40, 30}}, true);
    EXPECT_EQ(dot.bounds(), (Rect{{1, 1}, {0, 0}}));

    BezierPath empty;
    // Each helper returns the path, so the calls nest. An empty path has to pass through all three
    // and stay empty.
    moveCenterTo(fitInto(scale(empty, 2, 2), {{0, 0}, {40, 30}}, true), {3, 3});
    EXPECT_TRUE(empty.isEmpty());
}

TEST(PathFittingTest, RoundingHalvesAwayFromZero)
{
    // 0.5 becomes 1, 2.5 becomes 3 and -0.5 becomes -1; rounding halves to even would give 0, 2
    // and 0.
    EXPECT_EQ(roundedRect({{0.5, 1.5}, {2.5, -0.5}}), (Rect{{1, 2}, {3, -1}}));
    EXPECT_EQ(roundedPoint({-2.5, 2.49}), (Point{-3, 2}));
}
