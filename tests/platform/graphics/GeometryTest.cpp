/*
 * Checks the arithmetic of points, transforms and rectangles against values worked out by hand.
 * Transform tests apply a matrix to a point or rectangle and compare within a small tolerance,
 * while rectangle operations run through one table of named cases compared with ==. Coordinates
 * have y growing downwards, which decides the direction of rotation and what counts as the bottom.
 */
#include "platform/graphics/Geometry.h"

#include <gtest/gtest.h>

#include <numbers>

namespace platform {
namespace {

void expectNear(Point actual, Point expected)
{
    // The tolerance is needed because the sine and cosine of pi / 2 are not exact in floating
    // point.
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << actual << " vs " << expected;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << actual << " vs " << expected;
}

TEST(GeometryTest, TransformsComposeInPlatformOrder)
{
    const double pi = std::numbers::pi;
    // Rotation turns clockwise on screen: the x axis goes to the y axis.
    expectNear(AffineTransform::makeRotation(pi / 2).apply(Point{1, 0}), {0, 1});
    // concat(t1, t2) applies t1 first.
    auto scaleThenMove = AffineTransform::concat(AffineTransform::makeScale(2, 2), AffineTransform::makeTranslation(10, 0));
    // Scaling (1, 1) gives (2, 2), then the move adds 10 to x: (12, 2).
    expectNear(scaleThenMove.apply(Point{1, 1}), {12, 2});
    // translated() prepends: the translation acts before the scale.
    auto moveThenScale = AffineTransform::makeScale(2, 2).translated(10, 0);
    // Here the move comes first: (1 + 10) * 2 = 22, while y is 1 * 2 = 2.
    expectNear(moveThenScale.apply(Point{1, 1}), {22, 2});
    auto inverse = scaleThenMove.rotated(0.3).inverted();
    ASSERT_TRUE(inverse);
    expectNear(inverse->apply(scaleThenMove.rotated(0.3).apply(Point{3, -4})), {3, -4});
    // A zero x scale flattens the plane onto a line, so no inverse exists and the result is empty.
    EXPECT_FALSE(AffineTransform::makeScale(0, 1).inverted());
    // The quarter turn sends (x, y) to (-y, x), so the result spans x from -20 to 0 and y from 0
    // to 10.
    Rect turned = AffineTransform::makeRotation(pi / 2).apply(Rect(0, 0, 10, 20));
    EXPECT_NEAR(turned.minX(), -20, 1e-9);
    EXPECT_NEAR(turned.maxY(), 10, 1e-9);
}

TEST(GeometryTest, RectOperations)
{
    struct Case {
        const char* name;
        Rect actual;
        Rect expected;
    };
    // In the first case the far edges 10.7 and 5.1 round up to 11 and 6, so the height is 6 - 1 =
    // 5. Insets run top, left, bottom, right: width 100 - 2 - 4 = 94, height 50 - 1 - 3 = 46.
    // Aspect fit takes the smaller ratio, 100 / 20 = 5, and centres the 100 x 50 result at y 25;
    // aspect fill takes 10 and overhangs by 50 on each side.
    const Case cases[] = {
        {"integral floors origin, ceils far edge", Rect(0.5, 1.2, 10.2, 3.9).integral(), Rect(0, 1, 11, 5)},
        {"integral of negative size", Rect(10, 10, -2.5, -2.5).integral(), Rect(7, 7, 3, 3)},
        {"standardized", Rect(10, 10, -4, -6).standardized(), Rect(6, 4, 4, 6)},
        {"intersection", Rect(0, 0, 10, 10).intersection(Rect(5, 5, 10, 10)), Rect(5, 5, 5, 5)},
        {"disjoint intersection is null", Rect(0, 0, 1, 1).intersection(Rect(5, 5, 1, 1)), Rect::null()},
        {"union ignores null", Rect::null().unionWith(Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4)},
        {"union", Rect(0, 0, 1, 1).unionWith(Rect(4, 4, 1, 1)), Rect(0, 0, 5, 5)},
        {"insets", Rect(0, 0, 100, 50).inset({1, 2, 3, 4}), Rect(2, 1, 94, 46)},
        {"inset past empty is null", Rect(0, 0, 4, 4).insetBy(3, 0), Rect::null()},
        {"aspect fit", contentRect(ContentMode::ScaleAspectFit, {20, 10}, Rect(0, 0, 100, 100)), Rect(0, 25, 100, 50)},
        {"aspect fill", contentRect(ContentMode::ScaleAspectFill, {20, 10}, Rect(0, 0, 100, 100)), Rect(-50, 0, 200, 100)},
        {"bottom right", contentRect(ContentMode::BottomRight, {20, 10}, Rect(0, 0, 100, 100)), Rect(80, 90, 20, 10)},
        {"center", contentRect(ContentMode::Center, {20, 10}, Rect(0, 0, 100, 100)), Rect(40, 45, 20, 10)},
        {"empty content fills", contentRect(ContentMode::ScaleAspectFit, {0, 10}, Rect(0, 0, 8, 8)), Rect(0, 0, 8, 8)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name << ": " << c.actual;
    EXPECT_TRUE(Rect(0, 0, 10, 10).contains(Point{0, 0}));
    // The far edges are outside the rectangle, so x 10 is not contained although the origin is.
    EXPECT_FALSE(Rect(0, 0, 10, 10).contains(Point{10, 5}));
    EXPECT_TRUE(Rect::null().isEmpty());
}

} // namespace
} // namespace platform
