#include "Libraries/RoruDev/Color+ZE.h"

#include <gtest/gtest.h>

namespace {

double channel(int value)
{
    return static_cast<double>(static_cast<float>(value) / 255.0f);
}

TEST(ColorZETest, ColorWithHex)
{
    struct Case {
        const char* text;
        platform::Color expected;
    } cases[] = {
        {"#ff8000", {1.0, channel(128), 0.0, 1.0}},
        {"ff800080", {1.0, channel(128), 0.0, channel(128)}},
        {"  #FF8000\n", {1.0, channel(128), 0.0, 1.0}},
        {"#ff800080", {1.0, channel(128), 0.0, channel(128)}},
        // Too short, or a length that is neither six nor eight digits: black.
        {"#fff", platform::Color::black()},
        {"12345", platform::Color::black()},
        {"#1234567", platform::Color::black()},
        {"", platform::Color::black()},
        // A pair that is not hexadecimal counts its leading digits only.
        {"1Zzz00", {channel(1), 0.0, 0.0, 1.0}},
    };
    for (const Case& c : cases) {
        const platform::Color color = colorWithHex(c.text);
        EXPECT_EQ(color, c.expected) << "'" << c.text << "' gave " << color.hexString();
    }
}

} // namespace
