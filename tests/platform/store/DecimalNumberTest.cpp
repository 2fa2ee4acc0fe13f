/*
 * Checks a decimal value built from an integer and a power of ten, so DecimalNumber(99, -2) is
 * 0.99. The tests cover strict parsing, exact arithmetic, conversion to an integer and plain text
 * output. Results that do not fit in 64 bits are expected as an empty optional, not as a wrapped
 * number.
 */
#include "platform/store/DecimalNumber.h"

#include <gtest/gtest.h>

#include <limits>

namespace platform {
namespace {

TEST(DecimalNumberTest, ReadsPlainDecimalTextOnly)
{
    struct Case {
        const char* text;
        std::optional<DecimalNumber> expected;
    } cases[] = {
        {"0.99", DecimalNumber(99, -2)},
        {"-12", DecimalNumber(-12)},
        {"29.00", DecimalNumber(29)},
        {"0", DecimalNumber(0)},
        {"9223372036854775807", DecimalNumber(std::numeric_limits<std::int64_t>::max())},
        // not numbers, or not plain
        {"", std::nullopt},
        {"-", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"1e3", std::nullopt},
        {"1,5", std::nullopt},
        {" 1", std::nullopt},
        {"+1", std::nullopt},
        {"9223372036854775808", std::nullopt}, // one past 64 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecimalNumber::fromString(c.text), c.expected);
    }
}

TEST(DecimalNumberTest, MoneyInMicroUnitsStaysExact)
{
    const DecimalNumber price = *DecimalNumber::fromString("8.20");
    // As doubles, 8.20 × 1,000,000 truncates to 8199999.
    EXPECT_EQ(static_cast<std::int64_t>(price.doubleValue() * 1000000), 8199999);
    // 820 × 10^-2 raised by six powers of ten is 820 × 10^4 = 8200000, reached without a binary
    // fraction.
    EXPECT_EQ(price.multiplyingByPowerOf10(6).int64Value(), 8200000);
    EXPECT_EQ(price.multiplyingBy(2)->multiplyingByPowerOf10(6).int64Value(), 16400000);
    EXPECT_EQ(DecimalNumber::fromString("-1.5")->int64Value(), -1); // towards zero
    // 5 × 10^30 is far above the 64-bit limit of about 9.2 × 10^18.
    EXPECT_EQ(DecimalNumber(5, 30).int64Value(), std::nullopt);
    EXPECT_EQ(DecimalNumber(std::numeric_limits<std::int64_t>::max()).multiplyingBy(2), std::nullopt);
    // 8.20 × 0.5 = 4.10, which equals 41 × 10^-1 because trailing zeros do not count in a
    // comparison.
    EXPECT_EQ(price.multiplyingBy(*DecimalNumber::fromString("0.5")), DecimalNumber(41, -1));
    EXPECT_DOUBLE_EQ(price.doubleValue(), 8.2);
}

TEST(DecimalNumberTest, WritesPlainTextAndComparesByAmount)
{
    EXPECT_EQ(DecimalNumber(99, -2).stringValue(), "0.99");
    EXPECT_EQ(DecimalNumber(-5, -3).stringValue(), "-0.005");
    EXPECT_EQ(DecimalNumber(2900, -2).stringValue(), "29");
    EXPECT_EQ(DecimalNumber(15, 2).stringValue(), "1500");
    // The smallest 64-bit value has no positive counterpart, so writing it by negating first would
    // overflow.
    EXPECT_EQ(DecimalNumber(std::numeric_limits<std::int64_t>::min()).stringValue(), "-9223372036854775808");
    EXPECT_EQ(DecimalNumber(50, -2), DecimalNumber(5, -1));
    EXPECT_NE(DecimalNumber(5, -1), DecimalNumber(5, -2));
    // Zero is the same amount whatever its exponent.
    EXPECT_EQ(DecimalNumber(0, 3), DecimalNumber(0, -7));
}

} // namespace
} // namespace platform
