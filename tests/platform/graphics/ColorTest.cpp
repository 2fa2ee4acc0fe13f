/*
 * Checks colour values: parsing and printing hex strings, clamping, blending, and colours that
 * carry a pattern image. Plain colours are compared by value, while pattern colours are compared
 * by the image they hold. Alpha and interpolation are therefore tested separately for patterns.
 */
#include "platform/graphics/Color.h"

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ColorTest, HexStrings)
{
    struct Case {
        const char* text;
        std::optional<Color> expected;
    };
    // Six digits give an opaque colour and eight add alpha: 7e is 126, cc is 204 and a final 80 is
    // alpha 128. The leading # is optional and letter case is ignored. "0x123456" has eight
    // characters but fails on the x, and "##123456" fails because only one # is accepted.
    const Case cases[] = {
        {"#007ecc", Color(0, 126 / 255.0, 204 / 255.0, 1)},
        {"007ECC", Color(0, 126 / 255.0, 204 / 255.0, 1)},
        {"#ff000080", Color(1, 0, 0, 128 / 255.0)},
        {"", std::nullopt},
        {"#12345", std::nullopt},
        {"#12345g", std::nullopt},
        {"##123456", std::nullopt},
        {"0x123456", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Color::fromHexString(c.text), c.expected) << c.text;
    EXPECT_EQ(Color::fromRGB(0x2270bb).hexString(), "#2270bbff");
}

TEST(ColorTest, ComponentsAreClampedAndInterpolated)
{
    // Each component is limited to 0 to 1, so 2 becomes 1, -1 becomes 0 and 0.5 stays.
    EXPECT_EQ(Color(2, -1, 0.5, 3), Color(1, 0, 0.5, 1));
    EXPECT_EQ(Color::fromWhite(0, 0.35), Color(0, 0, 0, 0.35));
    EXPECT_EQ(Color::black().interpolated(Color::white(), 0.5), Color::fromWhite(0.5));
}

TEST(ColorTest, PatternColoursCompareByImageAndKeepTheirPatternUnderAlpha)
{
    Image tile = ImageRenderer(Size{2, 2}).image();
    const Color pattern = Color::fromPatternImage(tile);
    // An assertion rather than an expectation, since the next line dereferences the result.
    ASSERT_TRUE(pattern.patternImage());
    EXPECT_EQ(pattern.patternImage()->pixelWidth(), 2);
    EXPECT_EQ(pattern, pattern);
    EXPECT_NE(pattern, Color::fromPatternImage(tile)) << "each pattern colour holds its own image";
    EXPECT_NE(pattern, Color::black()) << "a pattern is not the plain colour its components read as";
    EXPECT_EQ(Color::fromPatternImage(Image()), Color::clear());

    // Changing the alpha must yield a colour that still refers to the same pattern image.
    const Color faded = pattern.withAlpha(0.4);
    EXPECT_EQ(faded.patternImage(), pattern.patternImage());
    EXPECT_DOUBLE_EQ(faded.alpha, 0.4);

    // Patterns cannot blend: the ends are the end colours, anything between a plain colour.
    EXPECT_EQ(pattern.interpolated(Color::white(), 0), pattern);
    EXPECT_EQ(Color::white().interpolated(pattern, 1), pattern);
    EXPECT_FALSE(pattern.interpolated(Color::white(), 0.5).patternImage());
}

} // namespace
} // namespace platform
