// Image resizing and re-orienting, checked by probing pixels of small images.
#include "services/toolbox/ui/Font+TBXLineHeight.h"
#include "services/toolbox/ui/Image+TBXUIImageResizeAdditions.h"

#include "platform/graphics/GraphicsContext.h"

#include <gtest/gtest.h>

using platform::Color;
using platform::Image;
using platform::ImageRenderer;
using platform::Rect;
using platform::Size;

namespace {

// Every channel is fully on or fully off, so name() can tell the colours apart with one threshold.
const Color kRed(1, 0, 0), kGreen(0, 1, 0), kBlue(0, 0, 1), kWhite(1, 1, 1);

// A 20 x 10 point image in four quadrants: red, green on top; blue, white below.
Image quadrants(double scale = 1.0)
{
    // Size and rectangles are in points. At scale 2 the same fills cover twice as many pixels in
    // each direction.
    ImageRenderer renderer(Size{20, 10}, scale);
    auto& ctx = renderer.context();
    // The four rectangles cover the image without overlapping, so the order of filling does not
    // matter.
    const std::pair<Rect, Color> parts[] = {{Rect(0, 0, 10, 5), kRed}, {Rect(10, 0, 10, 5), kGreen},
        {Rect(0, 5, 10, 5), kBlue}, {Rect(10, 5, 10, 5), kWhite}};
    for (const auto& [rect, color] : parts) {
        ctx.setFillColor(color);
        ctx.fillRect(rect);
    }
    return renderer.image();
}

std::string name(const Color& c)
{
    // Alpha is tested first, because the colour channels of a transparent pixel say nothing about
    // what is seen.
    if (c.alpha < 0.5)
        return "clear";
    const char* names[] = {"black", "blue", "green", "cyan", "red", "magenta", "yellow", "white"};
    // Red counts 4, green 2 and blue 1, so pure red picks entry 4 and white entry 7. The list has
    // to stay in that order.
    return names[(c.red > 0.5) * 4 + (c.green > 0.5) * 2 + (c.blue > 0.5)];
}

// The colours at the centres of the four quadrants: top-left, top-right, bottom-left, bottom-right.
std::vector<std::string> corners(const Image& image)
{
    // The probes sit at a quarter and three quarters of the pixel size, away from the seams where
    // colours may blend. For 20 x 10 pixels they are (5,2), (15,2), (5,7) and (15,7).
    const int w = image.pixelWidth(), h = image.pixelHeight();
    return {name(image.pixel(w / 4, h / 4)), name(image.pixel(3 * w / 4, h / 4)), name(image.pixel(w / 4, 3 * h / 4)),
        name(image.pixel(3 * w / 4, 3 * h / 4))};
}

} // namespace

TEST(ImageTBXUIImageResizeAdditionsTest, RotatingTurnsEveryOrientationUpright)
{
    using V = std::vector<std::string>;
    // Left is a quarter turn anticlockwise, which brings the top-right green to the top left, and
    // Right is the clockwise turn. Both swap width and height. Each mirrored row is its plain row
    // flipped from left to right.
    struct Case {
        int orientation;
        Size size;
        V corners;
    } cases[] = {
        {kTBXImageOrientationUp, {20, 10}, V{"red", "green", "blue", "white"}},
        {kTBXImageOrientationDown, {20, 10}, V{"white", "blue", "green", "red"}},
        {kTBXImageOrientationLeft, {10, 20}, V{"green", "white", "red", "blue"}},
        {kTBXImageOrientationRight, {10, 20}, V{"blue", "red", "white", "green"}},
        {kTBXImageOrientationUpMirrored, {20, 10}, V{"green", "red", "white", "blue"}},
        {kTBXImageOrientationDownMirrored, {20, 10}, V{"blue", "white", "red", "green"}},
        {kTBXImageOrientationLeftMirrored, {10, 20}, V{"white", "green", "blue", "red"}},
        {kTBXImageOrientationRightMirrored, {10, 20}, V{"red", "blue", "green", "white"}},
    };
    // The expected sizes are in points, so they hold at both scales, and the result has to keep
    // the scale of its source.
    for (double scale : {1.0, 2.0}) {
        const Image source = quadrants(scale);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " scale " << scale);
            std::optional<Image> upright = tbx_imageByRotating(source, c.orientation);
            ASSERT_TRUE(upright);
            EXPECT_EQ(upright->size(), c.size);
            EXPECT_EQ(upright->scale(), scale);
            EXPECT_EQ(corners(*upright), c.corners);
        }
    }
    // Numbers that name no orientation give nothing, as does an empty image.
    EXPECT_FALSE(tbx_imageByRotating(quadrants(), 8));
    EXPECT_FALSE(tbx_imageByRotating(quadrants(), -1));
    EXPECT_FALSE(tbx_imageByRotating(Image(), 1));
}

TEST(ImageTBXUIImageResizeAdditionsTest, ResizingStretchesFitsOrTrims)
{
    const Image wide = quadrants(); // 20 x 10, aspect 2
    // Fitting uses the smaller of the two ratios: for 8 x 40 they are 0.4 and 4, so the result is
    // 8 x 4 and not the target size. Trimming uses the larger and keeps the target size: for 40 x
    // 10 the image is drawn 40 x 20 and loses 5 points at the top and at the bottom. All four
    // colours stay in their corners in each case.
    struct Case {
        const char* what;
        Size target;
        bool aspect, trim;
        Size size;
        std::vector<std::string> corners;
    } cases[] = {
        {"stretched", {10, 10}, false, false, {10, 10}, {"red", "green", "blue", "white"}},
        {"fitted", {10, 10}, true, false, {10, 5}, {"red", "green", "blue", "white"}},
        {"fitted tall target", {8, 40}, true, false, {8, 4}, {"red", "green", "blue", "white"}},
        {"fitted wide target", {100, 10}, true, false, {20, 10}, {"red", "green", "blue", "white"}},
        // Filling 10 x 10 draws the image 20 wide from x = -5: the middle half shows.
        {"trimmed", {10, 10}, true, true, {10, 10}, {"red", "green", "blue", "white"}},
        {"trimmed wide target", {40, 10}, true, true, {40, 10}, {"red", "green", "blue", "white"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<Image> resized = tbx_imageByResizingToSize(wide, c.target, c.aspect, c.trim);
        // The assertion stops the test before an empty optional would be read.
        ASSERT_TRUE(resized);
        EXPECT_EQ(resized->size(), c.size);
        EXPECT_EQ(resized->scale(), 1.0);
        EXPECT_EQ(corners(*resized), c.corners);
    }
    // Trimming a 200 x 100 image into 100 x 100 keeps the centre: its left and right quarters go.
    const Image trimmed = *tbx_imageByResizingToSize(wide, {10, 10}, true, true);
    // Output columns 0 and 9 show source columns 5 and 14, one on each side of the seam at 10.
    EXPECT_EQ(name(trimmed.pixel(0, 2)), "red");
    EXPECT_EQ(name(trimmed.pixel(9, 2)), "green");

    // A target less than one point wide is refused, not rounded up.
    EXPECT_FALSE(tbx_imageByResizingToSize(wide, {0.5, 10}, false, false));
    EXPECT_FALSE(tbx_imageByResizingToSize(Image(), {10, 10}, false, false));
}

TEST(FontTBXLineHeightTest, LineHeightGrowsWithTheFontAndHoldsDescenders)
{
    const double small = tbx_lineHeight(platform::Font::systemFont(10));
    const double large = tbx_lineHeight(platform::Font::systemFont(20));
    // The line has to be taller than the point size to leave room for descenders.
    EXPECT_GT(small, 10);
    // Doubling the font size should about double the line height; the tolerance leaves room for
    // rounded font metrics.
    EXPECT_NEAR(large / small, 2.0, 0.25);
}
