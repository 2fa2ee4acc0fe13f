/*
 * Checks how a shape's unit vertices become a path in view points, and which colour fills it. A
 * vertex is turned, multiplied by the negative shorter side and added to the centre, so positive y
 * points up on screen.
 */
#include "Libraries/RoruDev/APShape.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using Type = platform::BezierPath::Element::Type;

// The vertex points of the path after its opening move, in order.
std::vector<platform::Point> linePoints(const platform::BezierPath& path)
{
    std::vector<platform::Point> points;
    for (const auto& element : path.elements()) {
        if (element.type == Type::LineTo)
            points.push_back(element.points.front());
    }
    return points;
}

// In 40 x 60 the scale is -40 and the centre (20, 30), so 0.4 gives 30 - 16 = 14, and 30 + 16 = 46
// after half a turn. The tolerance allows for single precision rounding.
TEST(APShapeTest, VertexIsScaledByTheShorterSideAroundTheCentre)
{
    APShape shape;
    shape.addVertex({0, 0.4});
    const auto upright = linePoints(shape.pathForViewSize({40, 60}));
    ASSERT_EQ(upright.size(), 1u);
    EXPECT_NEAR(upright[0].x, 20, 1e-4);
    EXPECT_NEAR(upright[0].y, 14, 1e-4);

    // The wind arrow turned by 180 degrees.
    shape.setRotation(static_cast<float>(std::numbers::pi));
    const auto turned = linePoints(shape.pathForViewSize({40, 60}));
    EXPECT_NEAR(turned[0].x, 20, 1e-4);
    EXPECT_NEAR(turned[0].y, 46, 1e-4);
}

TEST(APShapeTest, ScaleAndCentreUseWholePoints)
{
    APShape shape;
    shape.addVertex({0, 0});
    shape.addVertex({1, 0});
    // 41.7 x 90: scale -41 and centre (20, 45); positive x lies left of the centre.
    const auto points = linePoints(shape.pathForViewSize({41.7, 90}));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (platform::Point{20, 45}));
    EXPECT_EQ(points[1], (platform::Point{-21, 45}));
}

TEST(APShapeTest, PathStartsAtTheLastVertexAndCloses)
{
    APShape shape;
    shape.addVertex({0, 0.5});
    shape.addVertex({0.25, -0.5});
    shape.addVertex({-0.25, -0.5});
    const auto path = shape.pathForViewSize({100, 100});
    const auto& elements = path.elements();
    // One move, a line to each of the three vertices and a close.
    ASSERT_EQ(elements.size(), 5u);
    EXPECT_EQ(elements[0].type, Type::MoveTo);
    EXPECT_EQ(elements[0].points.front(), elements[3].points.front());
    EXPECT_EQ(elements[4].type, Type::Close);
    EXPECT_TRUE(path.containsPoint({50, 50}));

    EXPECT_TRUE(APShape().pathForViewSize({100, 100}).isEmpty());
}

TEST(APShapeTest, HighlightedColourOnlyWhenTheShapeHasOne)
{
    APShape shape;
    shape.setColor(platform::Color::black());
    EXPECT_EQ(shape.fillColor(true), platform::Color::black());
    shape.setHighlightedColor(platform::Color::white());
    EXPECT_EQ(shape.fillColor(true), platform::Color::white());
    EXPECT_EQ(shape.fillColor(false), platform::Color::black());
}

TEST(APShapeTest, VerticesKeepSinglePrecision)
{
    APShape shape;
    shape.addVertex({0.1, 0.2});
    shape.addVertex({0.3, 0.4});
    shape.removeVertexAtIndex(0);
    ASSERT_EQ(shape.vertices().size(), 1u);
    // The comparison is exact, so the expected values need the f suffix: 0.3 stored as a float is
    // not the double 0.3.
    EXPECT_EQ(shape.vertices()[0].cgPoint(), (platform::Point{0.3f, 0.4f}));
}

} // namespace
