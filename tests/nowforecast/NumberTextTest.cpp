/*
 * Pins down two text helpers: floatFromText accepts a finite decimal number only when it fills the
 * whole text, and escapedForLog keeps foreign text on one log line.
 */
#include "nowforecast/LogText.h"
#include "nowforecast/NumberText.h"

#include <gtest/gtest.h>

using namespace nowforecast;

TEST(NumberTextTest, OnlyPlainDecimalNumbersFillingTheText)
{
    struct Case {
        const char* text;
        std::optional<float> expected;
    } cases[] = {
        {"0", 0.0f}, {"1.25", 1.25f}, {"-3.5", -3.5f}, {".5", 0.5f}, {"1e-1", 0.1f},
        {"", std::nullopt}, {"-", std::nullopt}, {"1,5", std::nullopt}, {"abc", std::nullopt},
        {" 2.5", std::nullopt}, {"2.5 ", std::nullopt}, {"0x10", std::nullopt},
        {"inf", std::nullopt}, {"-nan", std::nullopt}, {"1e999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(floatFromText(c.text), c.expected) << '"' << c.text << '"';
}

TEST(LogTextTest, OutsideTextCannotSplitALogLine)
{
    EXPECT_EQ(escapedForLog("line\nforged: yes\r\t\\ \x01"), "line\\nforged: yes\\r\\t\\\\ \\x01");
    // The limit counts the kept characters, so the dots come on top: three letters become six
    // characters.
    EXPECT_EQ(escapedForLog("abcdef", 3), "abc...");
    EXPECT_EQ(escapedForLog("Bl\u00e5b\u00e6r"), "Bl\u00e5b\u00e6r");
}
