/*
 * Follows the wind arrow from its input to its shape: a speed is rounded and becomes a class from
 * 0 to 12, the class picks a polygon, and the direction becomes the rotation of that polygon. The
 * static functions are checked for each of these steps on their own, and views are then made to
 * show that their shape ends up with the same values, whichever setter is called first.
 */
#include "ui/views/ZEWindSymbolView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace {

TEST(ZEWindSymbolView, RoundedSpeedPicksTheClassAtEveryBoundary)
{
    struct Case {
        float speed;
        int windClass;
    } const cases[] = {
        // calm and light: rounding comes first
        {0.0f, 0}, {0.4f, 0}, {0.5f, 1}, {1.4f, 1},
        // 1.5 rounds to 2: one half barb; 3.4 rounds to 3, still one half barb
        {1.5f, 2}, {3.4f, 2}, {3.5f, 3}, {5.4f, 3}, {5.5f, 4}, {7.4f, 4},
        {7.9f, 5}, {10.4f, 5}, {10.7f, 6}, {13.4f, 6}, {13.8f, 7}, {17.4f, 7},
        {17.5f, 8}, {20.4f, 8}, {20.7f, 9}, {24.4f, 9}, {24.5f, 10}, {28.4f, 10},
        {28.5f, 11}, {32.4f, 11},
        // 32.6 rounds to 33: the pennant with two full barbs
        {32.6f, 12}, {60.0f, 12},
        // outside input that is no speed draws the calm arrow
        {-3.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    // The class changes where the rounded speed does: 5.4 rounds to 5 and stays in class 3, 5.5
    // rounds to 6 and is in class 4. Converting a NaN to an integer is undefined in C++, so it has
    // to be caught before any such step.
    for (const Case& c : cases)
        EXPECT_EQ(ZEWindSymbolView::windClassForSpeed(c.speed), c.windClass) << "speed " << c.speed;
}

TEST(ZEWindSymbolView, PolygonsHaveTheHeadBarbsAndTail)
{
    EXPECT_EQ(ZEWindSymbolView::verticesForWindClass(0).size(), 7u);
    EXPECT_EQ(ZEWindSymbolView::verticesForWindClass(1), ZEWindSymbolView::verticesForWindClass(0));
    // The number of points does not grow with the class: class 9 needs 26, while class 12 gets by
    // with 17.
    EXPECT_EQ(ZEWindSymbolView::verticesForWindClass(9).size(), 26u);
    EXPECT_EQ(ZEWindSymbolView::verticesForWindClass(12).size(), 17u);

    const auto pennant = ZEWindSymbolView::verticesForWindClass(10);
    // The fixed indexes below need these nine points.
    ASSERT_EQ(pennant.size(), 9u);
    EXPECT_EQ(pennant.front(), APShapePoint(0.0f, 0.4f));
    EXPECT_EQ(pennant[3], APShapePoint(0.015f, -0.26f));
    EXPECT_EQ(pennant[4], APShapePoint(0.2f, -0.33f));
    EXPECT_EQ(pennant.back(), APShapePoint(-0.08f, 0.27f));
}

TEST(ZEWindSymbolView, DirectionTurnsTheArrowWhateverTheOrder)
{
    // The rotation is the direction in radians plus half a turn, and it is not wrapped: 180
    // degrees gives 2π, not 0.
    EXPECT_FLOAT_EQ(ZEWindSymbolView::rotationForDegrees(0), static_cast<float>(std::numbers::pi));
    EXPECT_FLOAT_EQ(ZEWindSymbolView::rotationForDegrees(90), static_cast<float>(1.5 * std::numbers::pi));
    EXPECT_FLOAT_EQ(ZEWindSymbolView::rotationForDegrees(180), static_cast<float>(2 * std::numbers::pi));

    auto first = ZEWindSymbolView::make(platform::Rect(0, 0, 30, 30));
    first->setDegrees(225);
    first->setSpeed(12);
    auto second = ZEWindSymbolView::make(platform::Rect(0, 0, 30, 30));
    second->setSpeed(12);
    second->setDegrees(225);
    EXPECT_EQ(first->shape()->vertices(), second->shape()->vertices());
    EXPECT_EQ(first->shape()->rotation(), second->shape()->rotation());
    // Two empty shapes would also be equal, so the polygon is checked against its class too: a
    // speed of 12 lies in class 6.
    EXPECT_EQ(first->shape()->vertices().size(), ZEWindSymbolView::verticesForWindClass(6).size());
}

TEST(ZEWindSymbolView, ColoursAreTheArrowsAndWhiteUntilReplaced)
{
    // The arrow's colour, written out: compared with arrowColor() itself it could be any colour.
    const platform::Color arrow(0.012, 0.302, 0.349, 1.0);
    EXPECT_EQ(ZEWindSymbolView::arrowColor(), arrow);
    auto view = ZEWindSymbolView::make(platform::Rect(0, 0, 30, 30));
    EXPECT_EQ(view->shape()->color(), arrow);
    EXPECT_EQ(view->shape()->highlightedColor(), platform::Color::white());
    view->setHighlightedColor(std::nullopt);
    // Without a highlighted colour, the highlighted shape falls back to its normal one.
    EXPECT_EQ(view->shape()->fillColor(true), arrow);
}

} // namespace
