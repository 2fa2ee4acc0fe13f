/*
 * Checks the helpers that turn numbers into text and take URLs and query strings apart. The number
 * tests run under a locale with a decimal comma, where formatting that follows the locale would
 * give 1,5 instead of 1.5, and they are skipped if no such locale is installed. The encoding and
 * parsing tests use no fixture and do not need that locale.
 */
#include "services/webanalytics/WATStringUtil.h"

#include "CommaDecimalLocale.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

class WATStringUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!locale_.active())
            GTEST_SKIP() << "no comma-decimal locale installed";
    }
    // GoogleTest makes a new fixture for each test, so as a member the locale spans the whole test
    // body.
    CommaDecimalLocale locale_;
};

TEST_F(WATStringUtilTest, DecimalStringsUseAPointAndDropTrailingZeros)
{
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // 0.125 and -3.25 are exact in binary and lie halfway between two results; they go to the even
    // digit, 0.12 and -3.2, not away from zero.
    for (const Case& c : {Case{1.5, 3, "1.5"}, Case{2.0, 3, "2"}, Case{0.125, 2, "0.12"}, Case{-3.25, 1, "-3.2"},
             Case{100.0, 0, "100"}, Case{9.99, 6, "9.99"}})
        EXPECT_EQ(WATStringUtil::decimalString(c.value, c.decimals), c.expected) << c.value;
}

TEST_F(WATStringUtilTest, CurrencyMicros)
{
    struct Case {
        std::int64_t micros;
        const char* expected;
    };
    // The input counts millionths, so 12'500'000 gives 12.5. A zero whole part is left out, as in
    // .5, yet 0 itself stays 0. The int64 minimum is covered because its magnitude does not fit in
    // an int64.
    for (const Case& c : {Case{-3'000'000, "-3"}, Case{500'000, ".5"}, Case{-250'000, "-.25"}, Case{12'500'000, "12.5"},
             Case{0, "0"}, Case{1, ".000001"}, Case{1'000'001, "1.000001"},
             Case{std::numeric_limits<std::int64_t>::min(), "-9223372036854.775808"},
             Case{std::numeric_limits<std::int64_t>::max(), "9223372036854.775807"}})
        EXPECT_EQ(WATStringUtil::currencyMicrosString(c.micros), c.expected) << c.micros;
}

TEST_F(WATStringUtilTest, IntegerTexts)
{
    EXPECT_EQ(WATStringUtil::intString(-1234567), "-1234567");
    EXPECT_EQ(WATStringUtil::uintString(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

TEST(WATStringUtil, PercentEncode)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // A space becomes a plus and a literal plus becomes %2B, which keeps the two apart when
    // decoding. Text beyond ASCII is escaped byte by byte.
    for (const Case& c : {Case{"a b&d", "a+b%26d"}, Case{"'", "%27"}, Case{"%", "%25"}, Case{"\xC3\xB8", "%C3%B8"},
             Case{"-._~AZaz09", "-._~AZaz09"}, Case{":/?#[]@!$&'()*+,;=", "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"}})
        EXPECT_EQ(WATStringUtil::percentEncode(c.text), c.expected) << c.text;
}

TEST(WATStringUtil, PercentDecodeTurnsPlusIntoSpaceAndRejectsBrokenEscapes)
{
    EXPECT_EQ(WATStringUtil::percentDecode("x%20y+z"), "x y z");
    EXPECT_EQ(WATStringUtil::percentDecode("%C3%B8"), "\xC3\xB8");
    EXPECT_EQ(WATStringUtil::percentDecode("%zz"), std::nullopt);
}

TEST(WATStringUtil, TrimAmpersandAndUrlParams)
{
    EXPECT_EQ(WATStringUtil::trim(" \n WA-1 \t"), "WA-1");
    // One ampersand is removed, not the whole run.
    EXPECT_EQ(WATStringUtil::stripLeadingAmpersand("&&cd"), "&cd");
    EXPECT_EQ(WATStringUtil::stripLeadingAmpersand("cd"), "cd");
    EXPECT_EQ(WATStringUtil::urlParams("https://h/p?"), "");
    EXPECT_EQ(WATStringUtil::urlParams("https://h/p"), "");
    // The split is at the first question mark; a later one belongs to the parameters.
    EXPECT_EQ(WATStringUtil::urlParams("https://h/p?a=1?b"), "a=1?b");
}

TEST(WATStringUtil, DecodeParametersFromQuery)
{
    WATStringUtil::Parameters expected{{"a", "1"}, {"b", ""}, {"d", "x y z"}};
    EXPECT_EQ(WATStringUtil::decodeParametersFromQuery("a=1&b&d=x%20y+z"), expected);
    // The last value wins for a repeated key.
    EXPECT_EQ(WATStringUtil::decodeParametersFromQuery("a=1&a=2"), (WATStringUtil::Parameters{{"a", "2"}}));
    // The first equals sign ends the key, and later ones stay in the value.
    EXPECT_EQ(WATStringUtil::decodeParametersFromQuery("k=v=w"), (WATStringUtil::Parameters{{"k", "v=w"}}));
    // A broken escape keeps its raw text rather than losing the entry.
    EXPECT_EQ(WATStringUtil::decodeParametersFromQuery("k=%zz"), (WATStringUtil::Parameters{{"k", "%zz"}}));
}

TEST(WATStringUtil, DecodeParametersFromUrl)
{
    EXPECT_EQ(WATStringUtil::decodeParametersFromUrl("https://h/p?utm_source=a"), (WATStringUtil::Parameters{{"utm_source", "a"}}));
    EXPECT_EQ(WATStringUtil::decodeParametersFromUrl("https://h/p"), WATStringUtil::Parameters());
    // A URL that cannot be parsed gives nullopt, whereas a valid one without a query gives an
    // empty map.
    EXPECT_EQ(WATStringUtil::decodeParametersFromUrl("ht tp://bad url"), std::nullopt);
}

} // namespace
