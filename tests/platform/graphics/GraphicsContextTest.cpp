#include "platform/graphics/GraphicsContext.h"

#include "platform/graphics/Image.h"

#include <gtest/gtest.h>

#include <numbers>
#include <vector>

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

// Renderers of one size reuse the pixel memory of released images: each must still start clear
// (white when opaque) whatever was drawn before, and an image still held must keep its own pixels,
// also when more renderers come and go than there are buffers kept for reuse. An icon's memory comes
// from the allocator; a screen's is mapped on its own and starts out zeroed only when fresh.
TEST(GraphicsContextTest, RenderersReusingMemoryStartFreshAndLeaveHeldImagesAlone)
{
    const Color colors[] = {kRed, Color(0, 1, 0), Color(0, 0, 1), Color(1, 1, 0), Color(0, 1, 1), Color(1, 0, 1)};
    for (const Size size : {Size{6, 4}, Size{375, 667}}) {
        SCOPED_TRACE(toString(size));
        const int right = static_cast<int>(size.width * 2) - 1;
        const int bottom = static_cast<int>(size.height * 2) - 1;
        std::vector<Image> held;
        for (size_t i = 0; i < std::size(colors); ++i) {
            struct Case {
                bool opaque;
                Color fresh;
            };
            for (const Case& c : {Case{false, kClear}, Case{true, Color::white()}}) {
                ImageRenderer scratch(size, 2.0, c.opaque);
                const Image before = scratch.image();
                EXPECT_TRUE(near(before.pixel(right, bottom), c.fresh)) << "round " << i << " opaque " << c.opaque;
                EXPECT_TRUE(near(before.pixel(right / 2, bottom / 2), c.fresh)) << "round " << i << " opaque " << c.opaque;
                scratch.context().setFillColor(colors[i]);
                scratch.context().fillRect(Rect({0, 0}, size));
            }
            ImageRenderer kept(size, 2.0);
            kept.context().setFillColor(colors[i]);
            kept.context().fillRect(Rect(0, 0, size.width / 2, size.height));
            Image snapshot = kept.image();
            kept.context().fillRect(Rect(size.width / 2, 0, size.width / 2, size.height));
            EXPECT_TRUE(near(snapshot.pixel(right, 0), kClear)) << "drawing after image() reached the image";
            held.push_back(kept.finishImage());
            EXPECT_EQ(GraphicsContext::current(), nullptr);
        }
        for (size_t i = 0; i < held.size(); ++i) {
            EXPECT_TRUE(near(held[i].pixel(0, 0), colors[i])) << "image " << i;
            EXPECT_TRUE(near(held[i].pixel(right, bottom), colors[i])) << "image " << i;
        }
    }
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

// A 4 x 1 point tile: red on the left half, blue on the right.
Image twoColourTile(double scale)
{
    ImageRenderer tile(Size{4, 1}, scale);
    tile.context().setFillColor(kRed);
    tile.context().fillRect(Rect(0, 0, 2, 1));
    tile.context().setFillColor(Color(0, 0, 1));
    tile.context().fillRect(Rect(2, 0, 2, 1));
    return tile.image();
}

TEST(GraphicsContextTest, PatternColourRepeatsTheImageFromTheUserSpaceOrigin)
{
    const Color kBlue(0, 0, 1);
    struct Case {
        double tileScale, renderScale, shift;
        int x;
        Color expected;
    } cases[] = {
        {1, 1, 0, 0, kRed},     {1, 1, 0, 2, kBlue},   {1, 1, 0, 5, kRed},  {1, 1, 0, 7, kBlue},
        // A point of the tile covers two pixels of a 2x canvas, whatever the tile's own scale
        // (a 1x tile is magnified smoothly, so these probes keep off its colour edges).
        {1, 2, 0, 2, kRed},     {1, 2, 0, 6, kBlue},   {1, 2, 0, 10, kRed},
        {2, 2, 0, 3, kRed},     {2, 2, 0, 4, kBlue},   {2, 2, 0, 8, kRed},
        // Moving the user space moves where the first copy starts.
        {1, 1, 1, 1, kRed},     {1, 1, 1, 2, kRed},    {1, 1, 1, 3, kBlue},
    };
    for (const Case& c : cases) {
        ImageRenderer renderer({10, 4}, c.renderScale);
        renderer.context().translate(c.shift, 0);
        renderer.context().setFillColor(Color::fromPatternImage(twoColourTile(c.tileScale)));
        renderer.context().fillRect(Rect(0, 0, 10, 4));
        EXPECT_TRUE(near(renderer.image().pixel(c.x, 1), c.expected))
            << "tile scale " << c.tileScale << ", canvas scale " << c.renderScale << ", shift " << c.shift << ", x " << c.x;
    }
}

TEST(GraphicsContextTest, PatternColourKeepsItsAlphaAndTheContextAlpha)
{
    const Color pattern = Color::fromPatternImage(twoColourTile(1));
    ImageRenderer renderer({4, 4});
    renderer.context().setFillColor(pattern.withAlpha(0.5));
    renderer.context().fillRect(Rect(0, 0, 4, 2));
    renderer.context().setAlpha(0.5);
    renderer.context().setStrokeColor(pattern);
    renderer.context().setLineWidth(2);
    renderer.context().strokeRect(Rect(-1, 4, 6, 6)); // its top edge covers row 3 only
    Image image = renderer.image();
    EXPECT_TRUE(near(image.pixel(0, 0), kRed.withAlpha(0.5)));
    EXPECT_TRUE(near(image.pixel(1, 3), kRed.withAlpha(0.5)));
    EXPECT_TRUE(near(image.pixel(2, 3), Color(0, 0, 1, 0.5)));
    EXPECT_TRUE(near(image.pixel(1, 2), kClear));
}

TEST(GraphicsContextTest, ShadowIsTheShapeBlurredAndMoved)
{
    auto draw = [](double radius) {
        ImageRenderer renderer({60, 20});
        GraphicsContext& ctx = renderer.context();
        ctx.drawShadow([&] { ctx.fillRect(Rect(0, 0, 20, 20)); }, {30, 0}, radius, Color(0, 0, 1, 0.8));
        return renderer.image();
    };
    Image sharp = draw(0);
    EXPECT_TRUE(near(sharp.pixel(10, 10), kClear)) << "only the shadow is drawn";
    EXPECT_TRUE(near(sharp.pixel(31, 10), Color(0, 0, 1, 0.8)));
    EXPECT_TRUE(near(sharp.pixel(49, 10), Color(0, 0, 1, 0.8)));
    EXPECT_TRUE(near(sharp.pixel(51, 10), kClear));

    Image soft = draw(6);
    EXPECT_TRUE(near(soft.pixel(40, 10), Color(0, 0, 1, 0.8))) << "the middle stays solid";
    for (int x : {49, 50}) {
        double alpha = soft.pixel(x, 10).alpha;
        EXPECT_GT(alpha, 0.2) << x;
        EXPECT_LT(alpha, 0.6) << x;
    }
    EXPECT_GT(soft.pixel(52, 10).alpha, 0.05) << "the edge spreads outwards";
    EXPECT_LT(soft.pixel(47, 10).alpha, 0.75) << "and inwards";
}

TEST(GraphicsContextTest, BlurBackdropSoftensWhatWasDrawnInsideThePathOnly)
{
    ImageRenderer renderer({40, 20}, 2);
    GraphicsContext& ctx = renderer.context();
    ctx.setFillColor(Color::black());
    ctx.fillRect(Rect(0, 0, 20, 20));
    ctx.setFillColor(Color::white());
    ctx.fillRect(Rect(20, 0, 20, 20));
    ctx.blurBackdrop(BezierPath::rect(Rect(10, 0, 20, 10)), 4);
    Image image = renderer.image();
    auto grey = [&](int x, int y) { return image.pixel(x, y).red; };
    // Inside the path, near the black/white edge (pixel 40 at 2x): softened.
    EXPECT_GT(grey(38, 5), 0.2);
    EXPECT_LT(grey(42, 5), 0.8);
    // Far from the edge the colours stay; outside the path nothing changed.
    EXPECT_LT(grey(22, 5), 0.02);
    EXPECT_GT(grey(58, 5), 0.98);
    EXPECT_LT(grey(38, 30), 0.02);
    EXPECT_GT(grey(42, 30), 0.98);
}

} // namespace
} // namespace platform
