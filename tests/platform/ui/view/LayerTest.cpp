/*
 * Renders small layer trees into images and reads back single pixels, covering shapes, gradients,
 * masks, borders, opacity, shadows and animated values. Other tests check geometry, key paths and
 * the ownership of sublayers without drawing. Most drawing goes through renderLayer(), where one
 * point is one pixel, and isColor(), which allows for rounding. The last test is stricter: it
 * paints a layer's recorded drawing and the same drawing recorded directly with cairo, and wants
 * the same bytes from both.
 */
#include "platform/ui/view/Layer.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

namespace platform {
namespace {

// Renders `layer` (placed by its own frame) on a transparent canvas of `size` points at 1x.
Image renderLayer(const Layer& layer, Size size, double time = 0)
{
    // At scale 1 the pixel (x, y) covers the points from x to x + 1 and y to y + 1, so tests can
    // take pixel positions straight from the frames. The time is passed on to the layer's
    // animations.
    ImageRenderer renderer(size, 1.0);
    layer.render(renderer.context(), time);
    return renderer.image();
}

// Compares the four channels one by one, alpha included. The default tolerance of 0.02 is about 5
// steps of a byte.
bool isColor(const Color& actual, const Color& expected, double tolerance = 0.02)
{
    return std::fabs(actual.red - expected.red) <= tolerance && std::fabs(actual.green - expected.green) <= tolerance &&
           std::fabs(actual.blue - expected.blue) <= tolerance && std::fabs(actual.alpha - expected.alpha) <= tolerance;
}

const Color kLayerRed(1, 0, 0);
const Color kLayerBlue(0, 0, 1);

// Draws what it is given, as a view's drawRect would.
class RecordedDrawing : public LayerDelegate {
public:
    // Lets a test supply the drawing as a function, which runs when the layer asks its delegate to
    // draw.
    explicit RecordedDrawing(std::function<void(GraphicsContext&)> draw) : draw_(std::move(draw)) {}
    void drawLayer(Layer&, GraphicsContext& context) override { draw_(context); }

private:
    std::function<void(GraphicsContext&)> draw_;
};

// A picture with detail in every pixel, for the smoothing filters to blend.
Image finePicture(int pixels)
{
    ImageRenderer renderer(Size(pixels, pixels), 1.0);
    for (int y = 0; y < pixels; ++y)
        for (int x = 0; x < pixels; ++x) {
            // Neighbouring pixels differ in colour and also in alpha, so a filter that blends them
            // wrongly shows in all channels.
            renderer.context().setFillColor((x + y) % 2 ? Color(0.9, 0.2, 0.1) : Color(0.1, 0.3, 0.9, 0.6));
            renderer.context().fillRect(Rect(x, y, 1, 1));
        }
    return renderer.image();
}

// The same pixel values, byte for byte, in cairo's own form.
bool paintsAlike(const Image& a, const Image& b)
{
    cairo_surface_t* first = a.surface();
    cairo_surface_t* second = b.surface();
    // Cairo asks for a flush before the bytes of a surface are read directly, so that pending
    // drawing has reached them.
    cairo_surface_flush(first);
    cairo_surface_flush(second);
    const int height = cairo_image_surface_get_height(first);
    const int stride = cairo_image_surface_get_stride(first);
    // The sizes and strides are compared before the bytes. memcmp takes its length from the first
    // surface, and with equal height and stride that length fits the second as well.
    return cairo_image_surface_get_width(first) == cairo_image_surface_get_width(second)
        && height == cairo_image_surface_get_height(second) && stride == cairo_image_surface_get_stride(second)
        && std::memcmp(cairo_image_surface_get_data(first), cairo_image_surface_get_data(second),
               static_cast<std::size_t>(stride) * static_cast<std::size_t>(height)) == 0;
}

TEST(LayerTest, ShapeLayerStrokesOnlyUpToStrokeEnd)
{
    auto shape = ShapeLayer::make();
    shape->setFrame(Rect(0, 0, 20, 10));
    // The line runs along y 5 for the full 20 points. With a width of 4 it covers y 3 to 7, so row
    // 5 lies well inside it.
    BezierPath line;
    line.moveTo({0, 5});
    line.addLineTo({20, 5});
    shape->setPath(line);
    shape->setFillColor(std::nullopt);
    shape->setStrokeColor(kLayerRed);
    shape->setLineWidth(4);

    struct Case {
        double start, end;
        bool at3, at10, at17;
    };
    // The start and end are fractions of the path's length. From 0.25 to 0.75 of 20 points is x 5
    // to 15, which colours pixel 10 but not 3 or 17. From 0 to 0.5 stops at x 10, just short of
    // pixel 10. An empty or reversed range draws nothing.
    const Case cases[] = {
        {0, 1, true, true, true},
        {0, 0.5, true, false, false},
        {0.25, 0.75, false, true, false},
        {0, 0, false, false, false},
        {0.6, 0.4, false, false, false},
    };
    for (const Case& c : cases) {
        // The same shape is used for all the cases, so both ends are set each time.
        shape->setStrokeStart(c.start);
        shape->setStrokeEnd(c.end);
        Image image = renderLayer(*shape, {20, 10});
        std::string where = strCat("stroke ", c.start, "..", c.end);
        EXPECT_EQ(isColor(image.pixel(3, 5), kLayerRed), c.at3) << where;
        EXPECT_EQ(isColor(image.pixel(10, 5), kLayerRed), c.at10) << where;
        EXPECT_EQ(isColor(image.pixel(17, 5), kLayerRed), c.at17) << where;
    }
}

TEST(LayerTest, ShapeLayerFillsWithItsRule)
{
    auto shape = ShapeLayer::make();
    shape->setFrame(Rect(0, 0, 10, 10));
    BezierPath rings = BezierPath::rect(Rect(0, 0, 10, 10));
    // A square from 3 to 7 inside the larger one, wound the same way. Its middle is therefore
    // enclosed twice: the default rule fills it, while the even-odd rule sees an even count and
    // leaves a hole.
    rings.appendPath(BezierPath::rect(Rect(3, 3, 4, 4)));
    shape->setPath(rings);
    shape->setFillColor(kLayerBlue);
    EXPECT_TRUE(isColor(renderLayer(*shape, {10, 10}).pixel(5, 5), kLayerBlue));
    shape->setFillRule(FillRule::EvenOdd);
    // Exactly zero is expected, since nothing at all is painted in the hole.
    EXPECT_EQ(renderLayer(*shape, {10, 10}).pixel(5, 5).alpha, 0);
}

TEST(LayerTest, GradientMaskedByShape)
{
    // A left-to-right gradient shown only inside a triangle covering the lower-left half.
    auto gradient = GradientLayer::make();
    gradient->setFrame(Rect(0, 0, 100, 100));
    gradient->setColors({kLayerRed, kLayerBlue});
    // The end points are fractions of the layer's bounds, so {0, 0} to {1, 0} runs from the left
    // edge to the right one.
    gradient->setStartPoint({0, 0});
    gradient->setEndPoint({1, 0});
    auto mask = ShapeLayer::make();
    mask->setFrame(Rect(0, 0, 100, 100));
    BezierPath triangle;
    // The triangle holds the points whose y is greater than their x. Pixels (2, 90), (50, 90) and
    // (97, 99) are inside it and (90, 10) is not.
    triangle.moveTo({0, 0});
    triangle.addLineTo({0, 100});
    triangle.addLineTo({100, 100});
    triangle.closePath();
    mask->setPath(triangle);
    gradient->setMask(mask);
    Image image = renderLayer(*gradient, {100, 100});
    // The looser tolerance is for the gradient itself: the middle of pixel 2 is already 2.5
    // percent of the way to blue.
    EXPECT_TRUE(isColor(image.pixel(2, 90), kLayerRed, 0.05));
    EXPECT_TRUE(isColor(image.pixel(50, 90), Color(0.5, 0, 0.5), 0.03));
    EXPECT_TRUE(isColor(image.pixel(97, 99), kLayerBlue, 0.05));
    EXPECT_EQ(image.pixel(90, 10).alpha, 0) << "outside the mask";
}

TEST(LayerTest, CornersBordersOpacityAndSublayers)
{
    auto layer = Layer::make();
    layer->setFrame(Rect(0, 0, 20, 20));
    layer->setBackgroundColor(kLayerRed);
    layer->setCornerRadius(8);
    layer->setBorderWidth(2);
    layer->setBorderColor(kLayerBlue);
    // Cuts the sublayer off at x and y 20. Without it the child would reach to 30 and colour the
    // pixel at (25, 25).
    layer->setMasksToBounds(true);
    auto child = Layer::make();
    child->setFrame(Rect(10, 10, 20, 20)); // reaches past the bottom-right corner
    child->setBackgroundColor(Color(0, 1, 0));
    layer->addSublayer(child);
    Image image = renderLayer(*layer, {30, 30});
    EXPECT_EQ(image.pixel(0, 0).alpha, 0) << "rounded corner";
    // Column 10 lies between the two rounded corners, which take up x 0 to 8 and 12 to 20, so the
    // 2 point border is straight there.
    EXPECT_TRUE(isColor(image.pixel(10, 0), kLayerBlue)) << "border on top edge";
    EXPECT_TRUE(isColor(image.pixel(5, 10), kLayerRed));
    EXPECT_TRUE(isColor(image.pixel(14, 14), Color(0, 1, 0)));
    EXPECT_EQ(image.pixel(25, 25).alpha, 0) << "sublayer clipped to bounds";

    // The layer keeps its red and loses half of its alpha.
    layer->setOpacity(0.5);
    EXPECT_TRUE(isColor(renderLayer(*layer, {30, 30}).pixel(5, 10), kLayerRed.withAlpha(0.5)));
    layer->setHidden(true);
    EXPECT_EQ(renderLayer(*layer, {30, 30}).pixel(5, 10).alpha, 0);
}

TEST(LayerTest, WithoutGroupOpacityOverlappingSublayersShowThroughEachOther)
{
    // A half-faded layer holding a red square and a blue one overlapping it on x 10 to 20.
    auto make = [](bool group) {
        auto parent = Layer::make();
        parent->setFrame(Rect(0, 0, 30, 20));
        parent->setOpacity(0.5);
        parent->setAllowsGroupOpacity(group);
        parent->setBorderWidth(2);
        parent->setBorderColor(Color(0, 1, 0));
        auto red = Layer::make();
        red->setFrame(Rect(0, 0, 20, 20));
        red->setBackgroundColor(kLayerRed);
        auto blue = Layer::make();
        blue->setFrame(Rect(10, 0, 20, 20));
        blue->setBackgroundColor(kLayerBlue);
        // Red goes in first, so blue is drawn over it where the two overlap.
        parent->addSublayer(red);
        parent->addSublayer(blue);
        return parent;
    };
    // With group opacity the squares are put together at full strength first. Blue hides red at x
    // 15, and the result is then faded as one picture.
    Image grouped = renderLayer(*make(true), {30, 20});
    EXPECT_TRUE(isColor(grouped.pixel(15, 10), kLayerBlue.withAlpha(0.5))) << "composed, then faded";
    EXPECT_TRUE(isColor(grouped.pixel(5, 10), kLayerRed.withAlpha(0.5)));

    auto loose = make(false);
    Image apart = renderLayer(*loose, {30, 20});
    // Blue at half over red at half: alpha 0.75, a third red and two thirds blue.
    EXPECT_TRUE(isColor(apart.pixel(15, 10), Color(1.0 / 3, 0, 2.0 / 3, 0.75))) << apart.pixel(15, 10).hexString();
    EXPECT_TRUE(isColor(apart.pixel(5, 10), kLayerRed.withAlpha(0.5)));
    // The border too: green at half over that mix (composed first, it would hide the squares).
    EXPECT_TRUE(isColor(grouped.pixel(15, 0), Color(0, 1, 0, 0.5)));
    // Three layers at half strength lie on this pixel. The squares give 0.75, and the green border
    // brings that to 0.5 + 0.75 * 0.5 = 0.875. Green's share of the colour is then 0.5 / 0.875,
    // about 0.57.
    EXPECT_NEAR(apart.pixel(15, 0).alpha, 0.875, 0.02);
    EXPECT_NEAR(apart.pixel(15, 0).green, 0.5 / 0.875, 0.02);

    // Fading passes down through layers without group opacity, and stops at one that has it.
    loose->sublayers()[1]->setOpacity(0.5);
    // Red ends at x 20, so blue is alone at 25. Its own 0.5 times the parent's 0.5 gives 0.25.
    EXPECT_TRUE(isColor(renderLayer(*loose, {30, 20}).pixel(25, 10), kLayerBlue.withAlpha(0.25)));
    // Fading the sublayers one by one must not show in the presentation copy, which reports the
    // flag as it was set.
    EXPECT_FALSE(loose->presentationLayer(0)->allowsGroupOpacity()) << "shown as set";
}

TEST(LayerTest, GeometryFollowsAnchorAndTransform)
{
    auto layer = Layer::make();
    layer->setBounds(Rect(0, 0, 20, 10));
    layer->setPosition({50, 50});
    // The default anchor is the middle of the bounds, so the frame begins half a size before the
    // position: 50 - 10 = 40 and 50 - 5 = 45.
    EXPECT_EQ(layer->frame(), Rect(40, 45, 20, 10));
    // With the anchor in the corner, the frame starts at the position itself.
    layer->setAnchorPoint({0, 0});
    EXPECT_EQ(layer->frame(), Rect(50, 50, 20, 10));
    layer->setAnchorPoint({0.5, 0.5});
    layer->setTransform(AffineTransform::makeScale(2, 2));
    // The transform works around the anchor. The doubled size is 40 by 20, so the frame starts at
    // 50 - 20 = 30 and 50 - 10 = 40.
    EXPECT_EQ(layer->frame(), Rect(30, 40, 40, 20));
    Point inSuper = layer->convertToSuperlayer({0, 0});
    EXPECT_EQ(inSuper, (Point{30, 40}));
    // The result has to be dereferenced. A scale of 2 can be undone, so there is a point to read
    // here.
    EXPECT_EQ(*layer->convertFromSuperlayer(inSuper), (Point{0, 0}));

    // Writing the key replaces the scale of 2 set above. The value read back is 3, not the product
    // 6.
    EXPECT_TRUE(layer->setValueForKeyPath("transform.scale", 3.0));
    EXPECT_NEAR(std::get<double>(*layer->valueForKeyPath("transform.scale")), 3.0, 1e-12);
    // A value of the wrong type and an unknown key are both turned down with false.
    EXPECT_FALSE(layer->setValueForKeyPath("opacity", Point{1, 1}));
    EXPECT_FALSE(layer->setValueForKeyPath("nonsense", 1.0));
    EXPECT_FALSE(layer->valueForKeyPath("nonsense"));
}

TEST(LayerTest, ACollapsedOrUnplaceableLayerHidesOnlyItself)
{
    // The first of two side-by-side layers is made undrawable in each case; the second, drawn after
    // it, must still show.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case spoils the first layer through a function, as the causes range from plain
    // properties to a running animation.
    struct Case {
        const char* what;
        std::function<void(Layer&)> spoil;
    };
    const Case cases[] = {
        {"scale 0", [](Layer& l) { l.setTransform(AffineTransform::makeScale(0, 0)); }},
        {"scale 0 on one axis", [](Layer& l) { l.setTransform(AffineTransform::makeScale(1, 0)); }},
        {"position not a number", [nan](Layer& l) { l.setPosition({nan, 10}); }},
        {"infinite transform", [inf](Layer& l) { l.setTransform(AffineTransform::makeTranslation(inf, 0)); }},
        {"growing from nothing, at its start",
         [](Layer& l) {
             // The layer's own transform stays sound. The animation begins at 100 and the test
             // renders at time 100, so the scale shown at that instant is the starting value 0.
             BasicAnimation grow("transform.scale");
             grow.setFromValue(0.0);
             grow.setToValue(1.0);
             grow.setDuration(2);
             grow.setBeginTime(100);
             l.addAnimation(grow, "pulse");
         }},
    };
    for (const Case& c : cases) {
        auto root = Layer::make();
        root->setFrame(Rect(0, 0, 40, 20));
        auto first = Layer::make();
        first->setFrame(Rect(0, 0, 20, 20));
        first->setBackgroundColor(kLayerRed);
        auto second = Layer::make();
        second->setFrame(Rect(20, 0, 20, 20));
        second->setBackgroundColor(kLayerBlue);
        root->addSublayer(first);
        // The order matters: a cairo context given a matrix it cannot invert goes into an error
        // state and ignores further drawing, so a fault from the first layer would show in the
        // second.
        root->addSublayer(second);
        c.spoil(*first);
        Image image = renderLayer(*root, {40, 20}, 100);
        EXPECT_EQ(image.pixel(10, 10).alpha, 0) << c.what;
        EXPECT_TRUE(isColor(image.pixel(30, 10), kLayerBlue)) << c.what << ": the next layer is still drawn";
    }
}

TEST(LayerTest, TreeMovesKeepLayersAlive)
{
    auto a = Layer::make();
    auto b = Layer::make();
    {
        // The local pointer ends with this block, leaving the layer to be kept alive by its
        // superlayer.
        auto child = Layer::make();
        a->addSublayer(child);
    }
    // A copy of the pointer and not a reference, because the list it comes from is emptied by the
    // next step.
    std::shared_ptr<Layer> child = a->sublayers().front();
    // The index lies past the end of an empty list, and the layer is still inserted. The same call
    // takes it out of its former superlayer.
    b->insertSublayer(child, 10);
    EXPECT_TRUE(a->sublayers().empty());
    EXPECT_EQ(b->sublayers().size(), 1u);
    EXPECT_EQ(child->superlayer(), b);
    child->removeFromSuperlayer();
    EXPECT_FALSE(child->superlayer());
    a->addSublayer(a); // a layer is never its own child
    EXPECT_TRUE(a->sublayers().empty());
}

// A red 20 x 20 layer at (10, 10) casting a sharp black shadow 15 points to the right, so the
// shadow spans x 25..45.
std::shared_ptr<Layer> shadowedSquare()
{
    auto layer = Layer::make();
    layer->setFrame(Rect(10, 10, 20, 20));
    layer->setBackgroundColor(kLayerRed);
    layer->setShadowOpacity(1);
    layer->setShadowOffset({15, 0});
    // With no blur the shadow has hard edges, so single pixels are either fully in it or fully
    // out.
    layer->setShadowRadius(0);
    return layer;
}

TEST(LayerTest, ShadowLiesBesideTheLayerAndUnderIt)
{
    struct Case {
        const char* what;
        std::function<void(Layer&)> change;
        Color inShadow;    // at (40, 20): shadow only
        Color overShadow;  // at (27, 20): the layer over its shadow
    };
    const Color kBlack = Color::black();
    // The shadow path is in the layer's own coordinates. The strip from x 20 to 25 starts at 30 on
    // the canvas, and the offset of 15 moves its shadow to 45 to 50, which leaves the pixel at x
    // 40 clear. Masking to bounds cuts off what lies beyond x 30, with the same result there.
    const Case cases[] = {
        {"shadow of the layer's shape", [](Layer&) {}, kBlack, kLayerRed},
        {"no opacity, no shadow", [](Layer& l) { l.setShadowOpacity(0); }, Color::clear(), kLayerRed},
        {"opacity and colour", [](Layer& l) { l.setShadowOpacity(0.5); l.setShadowColor(kLayerBlue); }, kLayerBlue.withAlpha(0.5), kLayerRed},
        {"the layer's opacity covers both", [](Layer& l) { l.setOpacity(0.5); }, kBlack.withAlpha(0.5), kLayerRed.withAlpha(0.5)},
        {"masking to bounds clips the shadow", [](Layer& l) { l.setMasksToBounds(true); }, Color::clear(), kLayerRed},
        {"a path gives the shape", [](Layer& l) { l.setShadowPath(BezierPath::rect(Rect(20, 0, 5, 20))); }, Color::clear(), kLayerRed},
        {"a sublayer casts a shadow too",
         [](Layer& l) {
             // With no background of its own, the layer's shape is that of its child. The child
             // stands at x 20 to 30 on the canvas and its shadow at 35 to 45, so x 27 shows the
             // child and x 40 the shadow.
             l.setBackgroundColor(std::nullopt);
             auto child = Layer::make();
             child->setFrame(Rect(10, 0, 10, 20));
             child->setBackgroundColor(kLayerRed);
             l.addSublayer(child);
         },
         kBlack, kLayerRed},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that a change does not carry over to the next.
        auto layer = shadowedSquare();
        c.change(*layer);
        Image image = renderLayer(*layer, {60, 40});
        EXPECT_TRUE(isColor(image.pixel(40, 20), c.inShadow)) << c.what << ": " << image.pixel(40, 20).hexString();
        EXPECT_TRUE(isColor(image.pixel(27, 20), c.overShadow)) << c.what << ": " << image.pixel(27, 20).hexString();
        // Above y 10, where neither the layer nor its shadow reaches.
        EXPECT_TRUE(image.pixel(40, 5).isClear()) << c.what;
    }
}

TEST(LayerTest, ShadowPathAndRadiusShapeTheShadow)
{
    auto layer = shadowedSquare();
    // On the canvas this shadow covers y 10 to 20 and x 25 to 45, so row 12 is black and row 25 is
    // empty.
    layer->setShadowPath(BezierPath::rect(Rect(0, 0, 20, 10))); // the top half only
    Image sharp = renderLayer(*layer, {60, 40});
    EXPECT_TRUE(isColor(sharp.pixel(40, 12), Color::black()));
    EXPECT_TRUE(sharp.pixel(40, 25).isClear());

    // Clearing the path brings back the shadow of the layer's own shape.
    layer->setShadowPath(std::nullopt);
    layer->setShadowRadius(6);
    Image soft = renderLayer(*layer, {60, 40});
    // The pixel is 10 points from each edge of the shadow, farther than the blur of 6 reaches in.
    EXPECT_TRUE(isColor(soft.pixel(35, 20), Color::black())) << "solid in the middle";
    // Where the hard edge was, a blur leaves about half the strength. The wide range leaves room
    // for the way the blur is computed.
    const double edge = soft.pixel(45, 20).alpha;
    EXPECT_GT(edge, 0.25);
    EXPECT_LT(edge, 0.75);
    EXPECT_GT(soft.pixel(47, 20).alpha, 0.05) << "blurred beyond the edge";
}

TEST(LayerTest, ShadowPropertiesAnimateByKey)
{
    auto layer = Layer::make();
    EXPECT_EQ(layer->shadowOffset(), (Size{0, -3}));
    EXPECT_TRUE(layer->setValueForKeyPath("shadowOpacity", 0.4));
    EXPECT_TRUE(layer->setValueForKeyPath("shadowOffset", Size{2, 5}));
    EXPECT_TRUE(layer->setValueForKeyPath("shadowRadius", 7.0));
    EXPECT_TRUE(layer->setValueForKeyPath("shadowColor", kLayerBlue));
    // Refused because a colour is no radius. The 7 set before is still there when it is read back
    // below.
    EXPECT_FALSE(layer->setValueForKeyPath("shadowRadius", kLayerBlue));
    EXPECT_EQ(layer->valueForKeyPath("shadowOpacity"), AnimatableValue(0.4));
    EXPECT_EQ(layer->valueForKeyPath("shadowOffset"), AnimatableValue(Size{2, 5}));
    EXPECT_EQ(layer->valueForKeyPath("shadowRadius"), AnimatableValue(7.0));
    EXPECT_EQ(layer->valueForKeyPath("shadowColor"), AnimatableValue(kLayerBlue));
    // The setter limits the opacity to 1.
    layer->setShadowOpacity(3);
    EXPECT_EQ(layer->shadowOpacity(), 1);
}

// A layer paints its recorded drawing clipped to the pixels around what it draws; the pixels must be
// those of the recording painted whole, as cairo paints it, whatever the drawing reaches: text,
// antialiased edges on the bounds, pictures smoothed as they are shrunk or enlarged, shadows, nothing.
TEST(LayerTest, ARecordedDrawingPaintsTheSamePixelsAsTheWholeRecording)
{
    // Larger than the rectangle it is shrunk into and, in height, than the one it is enlarged
    // into, so each drawing of it goes through the smoothing filter.
    const Image board = finePicture(60);
    struct Case {
        const char* name;
        std::function<void(GraphicsContext&)> draw;
    };
    const Case cases[] = {
        {"text",
            [](GraphicsContext& c) {
                // Glyphs of several sizes, each text ending on the bounds' right edge or short of it.
                const char* texts[] = {"00 – 06", "-12°", "Tromsø", "thu"};
                // Starts above the bounds, so the first line may be cut off at the top. Each line
                // moves down by 0.55 of its font size, less than a line's height, so the texts run
                // into each other.
                double y = -2.3;
                for (double size : {11.0, 13.0, 15.0, 17.0, 20.0}) {
                    const TextAttributes attributes{Font::systemFont(size), Color(0.1, 0.2, 0.3)};
                    // The four texts start at x 0.37, 14.47, 28.57 and 42.67, at fractions of a
                    // pixel.
                    for (int i = 0; i < 4; ++i)
                        c.drawText(texts[i], Point(0.37 + 14.1 * i, y), attributes);
                    y += size * 0.55;
                }
            }},
        {"antialiased edges on the bounds",
            [](GraphicsContext& c) {
                BezierPath diagonal;
                diagonal.moveTo({0, 0});
                // Ends on the right edge of the 57 point wide bounds, where part of the stroke's
                // width falls outside.
                diagonal.addLineTo({57, 33});
                diagonal.setLineWidth(1.3);
                c.setStrokeColor(kLayerRed);
                c.strokePath(diagonal);
                c.setFillColor(kLayerBlue.withAlpha(0.7));
                // The oval reaches to x 57.2, a little past the bounds, so its antialiased edge is
                // cut there.
                c.fillPath(BezierPath::ovalInRect(Rect(40.2, 20.6, 17, 12.4)));
            }},
        {"a picture shrunk", [&board](GraphicsContext& c) { c.drawImage(board, Rect(10.3, 5.6, 13.2, 9.1)); }},
        {"a picture enlarged", [&board](GraphicsContext& c) { c.drawImage(board, Rect(0.4, 0.7, 56.5, 32.1)); }},
        {"a shadow",
            [](GraphicsContext& c) {
                c.drawShadow([&c] { c.fillPath(BezierPath::rect(Rect(20.5, 10.5, 9, 6))); }, Size(1.5, 2.5), 3, Color(0, 0, 0, 0.5));
            }},
        {"a line only", [](GraphicsContext& c) { c.setFillColor(Color(0.5, 0.5, 0.5)); c.fillRect(Rect(12, 33.5, 45, 0.5)); }},
        {"nothing", [](GraphicsContext&) {}},
    };
    struct Placement {
        const char* name;
        Point position;
        AffineTransform transform;
    };
    // A clip around the drawing has to be found in device pixels. Fractional positions, uneven
    // scales, mirroring and rotation each change how the drawing's edges fall on them.
    const Placement placements[] = {
        {"whole points", {40, 30}, AffineTransform::identity()},
        {"between pixels", {40.3, 29.85}, AffineTransform::identity()},
        {"scaled", {41.1, 30.2}, AffineTransform::makeScale(0.7, 1.3)},
        {"mirrored", {40, 30}, AffineTransform::makeScale(-1, 1)},
        {"rotated", {40, 30}, AffineTransform::makeRotation(0.3)},
    };
    const Size canvas{90, 70};
    // Two pixels to the point, which makes the canvas 180 by 140 pixels.
    const double scale = 2;
    for (const Case& c : cases) {
        for (const Placement& placement : placements) {
            SCOPED_TRACE(std::string(c.name) + ", " + placement.name);
            // Kept in a local variable, so the delegate is there for as long as the layer may call
            // it.
            auto delegate = std::make_shared<RecordedDrawing>(c.draw);
            auto layer = Layer::make();
            layer->setBounds(Rect(0, 0, 57, 34));
            layer->setPosition(placement.position);
            layer->setTransform(placement.transform);
            layer->setDelegate(delegate);
            layer->setNeedsDisplay();
            // Runs the delegate now, so the recording is finished before render() paints it.
            layer->displayIfNeeded();
            ImageRenderer drawn(canvas, scale);
            layer->render(drawn.context(), 0);

            // The same drawing recorded by hand and painted whole where the layer stands.
            cairo_rectangle_t extents{0, 0, 57, 34};
            // The recording is bounded to the layer's size, so whatever the drawing puts outside
            // is cut off here as well.
            cairo_surface_t* recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
            {
                cairo_t* cr = cairo_create(recording);
                GraphicsContext context(cr);
                // The context goes on being used after this, so it must hold a reference of its
                // own to the cairo context.
                cairo_destroy(cr);
                // Makes this context the current one while the drawing runs, for code that looks
                // it up. The block then closes the context before the recording is used as a
                // source.
                ScopedCurrentContext current(context);
                c.draw(context);
            }
            ImageRenderer whole(canvas, scale);
            cairo_t* cr = whole.context().cairo();
            // Cairo applies the last of these steps to a point first. The recording is shifted so
            // that its middle is at the origin, then transformed, then moved to the position,
            // which matches a layer anchored at its centre. Unturned at (40, 30), its corner lands
            // at (11.5, 13).
            cairo_translate(cr, placement.position.x, placement.position.y);
            const AffineTransform& t = placement.transform;
            // Cairo's fields run xx, yx, xy, yy, x0, y0, the same order as these six.
            cairo_matrix_t matrix{t.a, t.b, t.c, t.d, t.tx, t.ty};
            cairo_transform(cr, &matrix);
            cairo_translate(cr, -57 / 2.0, -34 / 2.0);
            // The source is set after the matrix is in place, because cairo fixes a source to the
            // matrix current at that call.
            cairo_set_source_surface(cr, recording, 0, 0);
            cairo_paint(cr);
            cairo_surface_destroy(recording);
            // Compared without any tolerance, so a clip that trims even one faint edge pixel fails
            // here.
            EXPECT_TRUE(paintsAlike(drawn.image(), whole.image()));
        }
    }
}

} // namespace
} // namespace platform
