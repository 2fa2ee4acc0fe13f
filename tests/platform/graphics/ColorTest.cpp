#include "platform/graphics/Color.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ColorTest, HexStrings)
{
    struct Case {
        const char* text;
        std::optional<Color> expected;
    };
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
    EXPECT_EQ(Color(2, -1, 0.5, 3), Color(1, 0, 0.5, 1));
    EXPECT_EQ(Color::fromWhite(0, 0.35), Color(0, 0, 0, 0.35));
    EXPECT_EQ(Color::black().interpolated(Color::white(), 0.5), Color::fromWhite(0.5));
}

} // namespace
} // namespace platform
