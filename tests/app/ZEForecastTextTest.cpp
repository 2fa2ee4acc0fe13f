#include "app/ZEForecastText.h"

#include <gtest/gtest.h>

namespace {

TEST(ZEForecastTextTest, DisplayTextType)
{
    struct Case {
        const char* type;
        std::optional<std::string> expected;
    } cases[] = {
        {"gale", "Kulingvarsel"},
        {"obsforecast", "Obsvarsel"},
        {"flood", "Flomvarsel"},
        // The gale test comes first.
        {"obsforecast_gale", "Kulingvarsel"},
        // The test is case-sensitive.
        {"Flood", std::nullopt},
        {"land", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        ZEForecastText text;
        text.setTextType(c.type);
        EXPECT_EQ(text.displayTextType(), c.expected) << c.type;
    }
}

TEST(ZEForecastTextTest, ACopyTakesANewTitleWithoutTouchingTheOriginal)
{
    ZEForecastText original;
    original.setTitle("Oslo");
    original.setBody("Sterk kuling");
    ZEForecastText copy = original;
    copy.setTitle("Oslo og Bergen");
    EXPECT_EQ(original.title(), "Oslo");
    EXPECT_EQ(copy.body(), original.body());
}

} // namespace
