/*
 * Checks layers by drawing them into a small image and reading single pixels, and by comparing
 * geometry and tree links directly. The drawing tests set up a layer, pass it to renderLayer and
 * compare chosen points with isColor, which allows for rounding and soft edges. Sample points are
 * picked well inside or outside the shape in question, so a moved frame or a changed line width
 * usually means picking them anew.
 */
#include "platform/ui/Layer.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Renders `layer` (placed by its own frame) on a transparent canvas of `size` points at 1x.
Image renderLayer(const Layer& layer, Size size, double time = 0)
{
    // A scale of 1 makes one pixel one point, so the tests can index pixels with layer
    // coordinates.
    ImageRenderer renderer(size, 1.0);
    layer.render(renderer.context(), time);
    return renderer.image();
}

bool isColor(const Color& actual, const Color& expected, double tolerance = 0.02)
{
    // Alpha is compared as well, so a half-transparent red does not pass for red.
    return std::fabs(actual.red - expected.red) <= tolerance && std::fabs(actual.green - expected.green) <= tolerance &&
           std::fabs(actual.blue - expected.blue) <= tolerance && std::fabs(actual.alpha - expected.alpha) <= tolerance;
}

const Color kRed(1, 0, 0);
const Color kBlue(0, 0, 1);

TEST(LayerTest, ShapeLayerStrokesOnlyUpToStrokeEnd)
{
    auto shape = ShapeLayer::make();
    shape->setFrame(Rect(0, 0, 20, 10));
    BezierPath line;
    line.moveTo({0, 5});
    line.addLineTo({20, 5});
    shape->setPath(line);
    // Without a fill, any red found later can only come from the stroke.
    shape->setFillColor(std::nullopt);
    shape->setStrokeColor(kRed);
    shape->setLineWidth(4);

    struct Case {
        double start, end;
        bool at3, at10, at17;
    };
    // The line is 20 points long, so 0..0.5 paints x from 0 to 10 and misses pixel 10, which
    // starts at that edge. 0.25..0.75 paints 5 to 15, leaving out pixels 3 and 17. An empty range,
    // or a start beyond the end, paints nothing.
    const Case cases[] = {
        {0, 1, true, true, true},
        {0, 0.5, true, false, false},
        {0.25, 0.75, false, true, false},
        {0, 0, false, false, false},
        {0.6, 0.4, false, false, false},
    };
    for (const Case& c : cases) {
        shape->setStrokeStart(c.start);
        shape->setStrokeEnd(c.end);
        Image image = renderLayer(*shape, {20, 10});
        std::string where = strCat("stroke ", c.start, "..", c.end);
        // A width of 4 centred on y = 5 covers 3 to 7, so row 5 is fully painted and free of soft
        // edges.
        EXPECT_EQ(isColor(image.pixel(3, 5), kRed), c.at3) << where;
        EXPECT_EQ(isColor(image.pixel(10, 5), kRed), c.at10) << where;
        EXPECT_EQ(isColor(image.pixel(17, 5), kRed), c.at17) << where;
    }
}

TEST(LayerTest, ShapeLayerFillsWithItsRule)
{
    auto shape = ShapeLayer::make();
    shape->setFrame(Rect(0, 0, 10, 10));
    BezierPath rings = BezierPath::rect(Rect(0, 0, 10, 10));
    // Both rectangles run in the same direction, so the middle has a winding number of 2. The
    // default rule fills it because that is not zero, while even-odd leaves a hole because 2 is
    // even.
    rings.appendPath(BezierPath::rect(Rect(3, 3, 4, 4)));
    shape->setPath(rings);
    shape->setFillColor(kBlue);
    EXPECT_TRUE(isColor(renderLayer(*shape, {10, 10}).pixel(5, 5), kBlue));
    shape->setFillRule(FillRule::EvenOdd);
    EXPECT_EQ(renderLayer(*shape, {10, 10}).pixel(5, 5).alpha, 0);
}

TEST(LayerTest, GradientMaskedByShape)
{
    // A left-to-right gradient shown only inside a triangle covering the lower-left half.
    auto gradient = GradientLayer::make();
    gradient->setFrame(Rect(0, 0, 100, 100));
    gradient->setColors({kRed, kBlue});
    // Start and end points are fractions of the bounds, so 0 to 1 spans all 100 points. Pixel 50
    // has its centre at 50.5, which gives about half of each colour.
    gradient->setStartPoint({0, 0});
    gradient->setEndPoint({1, 0});
    auto mask = ShapeLayer::make();
    mask->setFrame(Rect(0, 0, 100, 100));
    BezierPath triangle;
    triangle.moveTo({0, 0});
    triangle.addLineTo({0, 100});
    triangle.addLineTo({100, 100});
    triangle.closePath();
    // No fill colour is set on the mask, so the test relies on the default fill being opaque: the
    // mask's alpha decides what shows.
    mask->setPath(triangle);
    gradient->setMask(mask);
    Image image = renderLayer(*gradient, {100, 100});
    EXPECT_TRUE(isColor(image.pixel(2, 90), kRed, 0.05));
    EXPECT_TRUE(isColor(image.pixel(50, 90), Color(0.5, 0, 0.5), 0.03));
    // The diagonal runs from the top left to the bottom right, and y must exceed x to be inside.
    // This pixel lies just below it, close enough to the right end to be nearly pure blue.
    EXPECT_TRUE(isColor(image.pixel(97, 99), kBlue, 0.05));
    EXPECT_EQ(image.pixel(90, 10).alpha, 0) << "outside the mask";
}

TEST(LayerTest, CornersBordersOpacityAndSublayers)
{
    auto layer = Layer::make();
    layer->setFrame(Rect(0, 0, 20, 20));
    layer->setBackgroundColor(kRed);
    layer->setCornerRadius(8);
    layer->setBorderWidth(2);
    layer->setBorderColor(kBlue);
    layer->setMasksToBounds(true);
    auto child = Layer::make();
    child->setFrame(Rect(10, 10, 20, 20)); // reaches past the bottom-right corner
    child->setBackgroundColor(Color(0, 1, 0));
    layer->addSublayer(child);
    Image image = renderLayer(*layer, {30, 30});
    // The corner arc is centred on (8, 8) with radius 8. The centre of pixel (0, 0) is about 10.6
    // away, so it stays empty.
    EXPECT_EQ(image.pixel(0, 0).alpha, 0) << "rounded corner";
    EXPECT_TRUE(isColor(image.pixel(10, 0), kBlue)) << "border on top edge";
    // At x = 5 the sample is past the 2-point border and left of the child, which starts at 10, so
    // only the background shows.
    EXPECT_TRUE(isColor(image.pixel(5, 10), kRed));
    EXPECT_TRUE(isColor(image.pixel(14, 14), Color(0, 1, 0)));
    EXPECT_EQ(image.pixel(25, 25).alpha, 0) << "sublayer clipped to bounds";

    layer->setOpacity(0.5);
    // Nothing lies beneath the layer, so its opacity appears directly as the pixel's alpha.
    EXPECT_TRUE(isColor(renderLayer(*layer, {30, 30}).pixel(5, 10), kRed.withAlpha(0.5)));
    layer->setHidden(true);
    EXPECT_EQ(renderLayer(*layer, {30, 30}).pixel(5, 10).alpha, 0);
}

TEST(LayerTest, GeometryFollowsAnchorAndTransform)
{
    auto layer = Layer::make();
    layer->setBounds(Rect(0, 0, 20, 10));
    layer->setPosition({50, 50});
    // The position says where the anchor point sits, and the anchor starts at the centre: 50 -
    // 20/2 = 40 and 50 - 10/2 = 45.
    EXPECT_EQ(layer->frame(), Rect(40, 45, 20, 10));
    // Moving the anchor keeps the position, so the frame shifts instead: its top left corner is
    // now at (50, 50).
    layer->setAnchorPoint({0, 0});
    EXPECT_EQ(layer->frame(), Rect(50, 50, 20, 10));
    layer->setAnchorPoint({0.5, 0.5});
    layer->setTransform(AffineTransform::makeScale(2, 2));
    // Scaling works about the anchor, so the doubled 40 by 20 box stays centred on (50, 50) and
    // begins at (30, 40). The bounds are untouched, which is why their origin converts to that
    // same corner.
    EXPECT_EQ(layer->frame(), Rect(30, 40, 40, 20));
    Point inSuper = layer->convertToSuperlayer({0, 0});
    EXPECT_EQ(inSuper, (Point{30, 40}));
    EXPECT_EQ(*layer->convertFromSuperlayer(inSuper), (Point{0, 0}));

    EXPECT_TRUE(layer->setValueForKeyPath("transform.scale", 3.0));
    EXPECT_NEAR(std::get<double>(*layer->valueForKeyPath("transform.scale")), 3.0, 1e-12);
    // A known key refuses a value of the wrong type, and an unknown key is refused for reading and
    // writing alike.
    EXPECT_FALSE(layer->setValueForKeyPath("opacity", Point{1, 1}));
    EXPECT_FALSE(layer->setValueForKeyPath("nonsense", 1.0));
    EXPECT_FALSE(layer->valueForKeyPath("nonsense"));
}

TEST(LayerTest, TreeMovesKeepLayersAlive)
{
    auto a = Layer::make();
    auto b = Layer::make();
    {
        // The local pointer ends with this block, so from then on only the parent's list keeps the
        // child alive.
        auto child = Layer::make();
        a->addSublayer(child);
    }
    // This strong reference keeps the child usable after it has been taken out of both trees.
    std::shared_ptr<Layer> child = a->sublayers().front();
    // The index lies past the end of an empty list and must still insert. Inserting also takes the
    // child out of its former parent, so it never sits in two lists.
    b->insertSublayer(child, 10);
    EXPECT_TRUE(a->sublayers().empty());
    EXPECT_EQ(b->sublayers().size(), 1u);
    EXPECT_EQ(child->superlayer(), b);
    child->removeFromSuperlayer();
    EXPECT_FALSE(child->superlayer());
    a->addSublayer(a); // a layer is never its own child
    EXPECT_TRUE(a->sublayers().empty());
}

} // namespace
} // namespace platform
