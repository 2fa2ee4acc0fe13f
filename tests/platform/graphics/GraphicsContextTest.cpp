#include "platform/graphics/GraphicsContext.h"

#include "platform/graphics/Image.h"

#include <gtest/gtest.h>

#include <numbers>

namespace platform {
namespace {

// Colours compared per 8-bit channel, with room for antialiasing and premultiplication rounding.
::testing::AssertionResult near(const Color& actual, const Color& expected, double tolerance = 2.5 / 255)
{
    bool ok = std::fabs(actual.red - expected.red) <= tolerance && std::fabs(actual.green - expected.green) <= tolerance &&
              std::fabs(actual.blue - expected.blue) <= tolerance && std::fabs(actual.alpha - expected.alpha) <= tolerance;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.hexString() << " is not " << expected.hexString();
}

const Color kRed(1, 0, 0);
const Color kClear = Color::clear();

TEST(GraphicsContextTest, FillsPathsWithEachFillRule)
{
    // Two squares wound the same way: non-zero fills the inner one, even-odd leaves it a hole.
    BezierPath rings = BezierPath::rect(Rect(0, 0, 10, 10));
    rings.appendPath(BezierPath::rect(Rect(3, 3, 4, 4)));
    for (bool evenOdd : {false, true}) {
        ImageRenderer renderer({10, 10});
        renderer.context().setFillColor(kRed);
        rings.setUsesEvenOddFillRule(evenOdd);
        rings.fill();
        Image image = renderer.image();
        EXPECT_TRUE(near(image.pixel(1, 1), kRed));
        EXPECT_TRUE(near(image.pixel(5, 5), evenOdd ? kClear : kRed)) << "evenOdd " << evenOdd;
        EXPECT_EQ(rings.containsPoint({5, 5}), !evenOdd);
        EXPECT_TRUE(rings.containsPoint({1, 1}));
    }
}

TEST(GraphicsContextTest, ArcsTurnTheWayEachApiSays)
{
    const double pi = std::numbers::pi;
    // On screen, clockwise from 0 to pi passes through the bottom (y grows downwards).
    BezierPath lowerHalf = BezierPath::arc({10, 10}, 8, 0, pi, true);
    lowerHalf.closePath();
    EXPECT_TRUE(lowerHalf.containsPoint({10, 15}));
    EXPECT_FALSE(lowerHalf.containsPoint({10, 5}));

    // The context's flag is the other way round: clockwise false also draws the lower half.
    ImageRenderer renderer({20, 20});
    GraphicsContext& ctx = renderer.context();
    ctx.setFillColor(kRed);
    ctx.moveTo({18, 10});
    ctx.addArc({10, 10}, 8, 0, pi, false);
    ctx.closePath();
    ctx.fillPath();
    Image image = renderer.image();
    EXPECT_TRUE(near(image.pixel(10, 15), kRed));
    EXPECT_TRUE(near(image.pixel(10, 5), kClear));
}

TEST(GraphicsContextTest, StrokesHonourWidthCapAndDash)
{
    ImageRenderer renderer({20, 10});
    BezierPath line;
    line.moveTo({4, 5});
    line.addLineTo({16, 5});
    line.setLineWidth(4);
    line.setLineCapStyle(LineCap::Square);
    line.setLineDash({2, 6}, 0);
    renderer.context().setStrokeColor(kRed);
    line.stroke();
    Image image = renderer.image();
    EXPECT_TRUE(near(image.pixel(5, 3), kRed));    // within the first dash, 2 points off the line
    EXPECT_TRUE(near(image.pixel(5, 1), kClear));  // beyond the half width
    EXPECT_TRUE(near(image.pixel(2, 5), kRed));    // the square cap reaches 2 points before the start
    EXPECT_TRUE(near(image.pixel(9, 5), kClear));  // the first gap runs from 6+2 to 12-2
    // The path's own settings did not leak into the context.
    EXPECT_EQ(cairo_get_line_width(renderer.context().cairo()), 2.0);
}

TEST(GraphicsContextTest, ClipsAndRestoresState)
{
    ImageRenderer renderer({10, 10});
    GraphicsContext& ctx = renderer.context();
    ctx.save();
    ctx.clipToPath(BezierPath::ovalInRect(Rect(0, 0, 10, 10)));
    ctx.setFillColor(kRed);
    ctx.fillRect(Rect(0, 0, 10, 10));
    ctx.restore();
    EXPECT_EQ(ctx.fillColor(), Color::black());
    ctx.fillRect(Rect(0, 9, 1, 1));
    Image image = renderer.image();
    EXPECT_TRUE(near(image.pixel(5, 5), kRed));
    EXPECT_TRUE(near(image.pixel(0, 0), kClear));
    EXPECT_TRUE(near(image.pixel(0, 9), Color::black()));
}

TEST(GraphicsContextTest, DrawsGradientsAndAlpha)
{
    ImageRenderer renderer({100, 10});
    GraphicsContext& ctx = renderer.context();
    ctx.drawLinearGradient({{Color(1, 0, 0), Color(0, 0, 1)}, {}}, {0, 0}, {100, 0});
    Image image = renderer.image();
    EXPECT_TRUE(near(image.pixel(0, 5), Color(1, 0, 0), 0.02));
    EXPECT_TRUE(near(image.pixel(50, 5), Color(0.5, 0, 0.5), 0.02));
    EXPECT_TRUE(near(image.pixel(99, 5), Color(0, 0, 1), 0.02));

    ImageRenderer radial({20, 20});
    radial.context().drawRadialGradient({{Color::white(), Color::black()}, {0, 1}}, {10, 10}, 0, {10, 10}, 10);
    Image disc = radial.image();
    EXPECT_TRUE(near(disc.pixel(10, 10), Color::fromWhite(0.95), 0.06));
    EXPECT_TRUE(near(disc.pixel(0, 0), kClear)) << "no extension beyond the end circle";

    ImageRenderer faded({4, 4});
    faded.context().setAlpha(0.5);
    faded.context().setFillColor(kRed);
    faded.context().fillRect(Rect(0, 0, 4, 4));
    EXPECT_TRUE(near(faded.image().pixel(1, 1), kRed.withAlpha(0.5)));
}

TEST(GraphicsContextTest, ScaleFactorMultipliesPixels)
{
    ImageRenderer renderer({5, 3}, 2.0);
    renderer.context().setFillColor(kRed);
    renderer.context().fillRect(Rect(0, 0, 1, 1));
    Image image = renderer.image();
    EXPECT_EQ(image.pixelWidth(), 10);
    EXPECT_EQ(image.pixelHeight(), 6);
    EXPECT_EQ(image.size(), (Size{5, 3}));
    EXPECT_TRUE(near(image.pixel(1, 1), kRed));
    EXPECT_TRUE(near(image.pixel(2, 2), kClear));
}

TEST(GraphicsContextTest, TangentArcRoundsACorner)
{
    ImageRenderer renderer({20, 20});
    GraphicsContext& ctx = renderer.context();
    ctx.moveTo({0, 0});
    ctx.addArcToPoint({20, 0}, {20, 20}, 10);
    ctx.addLineTo({20, 20});
    ctx.addLineTo({0, 20});
    ctx.closePath();
    ctx.setFillColor(kRed);
    ctx.fillPath();
    Image image = renderer.image();
    EXPECT_TRUE(near(image.pixel(18, 1), kClear)) << "the corner is cut by the arc";
    EXPECT_TRUE(near(image.pixel(5, 1), kRed));
    EXPECT_TRUE(near(image.pixel(18, 15), kRed));
}

} // namespace
} // namespace platform
