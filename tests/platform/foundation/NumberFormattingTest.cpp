/*
 * Checks two kinds of number text: wire formats, which use a decimal point whatever the locale,
 * and NumberFormatter, which follows the locale it is given. The expectations in expectWireFormats
 * run once while a comma locale is current on the thread and once after locale-bound formatters
 * have been used, so neither may change the wire text.
 */
#include "platform/foundation/NumberFormatting.h"

#include "platform/foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

using namespace platform;

namespace {

// Makes a locale whose decimal separator is a comma current on this thread, when one is installed.
class ScopedCommaLocale {
public:
    // Takes the first name for which newlocale succeeds. If none does, locale_ stays zero, the
    // thread is left as it was, and installed() returns false.
    ScopedCommaLocale()
    {
        for (const char* name : {"nb_NO.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", "nb_NO.utf8", "de_DE.utf8"}) {
            locale_ = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
            if (locale_) {
                previous_ = uselocale(locale_);
                return;
            }
        }
    }
    ~ScopedCommaLocale()
    {
        // The previous locale goes back first, because a locale must not be freed while it is
        // still the thread's current one.
        if (locale_) {
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    bool installed() const { return locale_ != static_cast<locale_t>(0); }

private:
    locale_t locale_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

void expectWireFormats()
{
    EXPECT_EQ(formatFixed(1.25, 1), "1.2");
    EXPECT_EQ(formatCLocale("%1.1f", 9.96), "10.0");
    EXPECT_EQ(parseDouble("1.5"), 1.5);
    EXPECT_EQ(doubleValue("1.5"), 1.5);
    EXPECT_EQ(formatShortest(0.5), "0.5");
}

} // namespace

TEST(NumberFormattingTest, WritesTheWireFormatsOfPrintf)
{
    // 1.25, 2.5 and 3.5 are exact in binary, so they are true ties and go to the even digit: 1.2,
    // 2 and 4. 1.35 is stored slightly above its decimal value and rounds up to 1.4. A negative
    // value that rounds to zero keeps its sign.
    const struct {
        double value;
        int digits;
        const char* fixed;
    } fixed[] = {
        {1.25, 1, "1.2"}, {1.35, 1, "1.4"}, {-0.4, 0, "-0"}, {2.5, 0, "2"}, {3.5, 0, "4"}, {12.0, 2, "12.00"},
        {-7.06, 1, "-7.1"},
    };
    for (const auto& c : fixed)
        EXPECT_EQ(formatFixed(c.value, c.digits), c.fixed) << c.value;
    // The sum is really 0.30000000000000004; fifteen digits round the excess away, and the
    // trailing zeros are dropped.
    EXPECT_EQ(formatSignificant(0.1 + 0.2, 15), "0.3");
    EXPECT_EQ(formatSignificant(59.9139, 15), "59.9139");
    EXPECT_EQ(formatCLocale("%d/%02d %s", 7, 3, "x"), "7/03 x");
    EXPECT_EQ(formatCLocale("%lld", 1765195845123LL), "1765195845123");
}

TEST(NumberFormattingTest, WritesTheShortestTextThatReadsBack)
{
    const std::pair<double, const char*> cases[] = {
        {1.5, "1.5"}, {3.0, "3"}, {0.1, "0.1"}, {-0.25, "-0.25"}, {0.0, "0"}, {1e21, "1e+21"}, {1e-7, "1e-07"},
        {123456789.125, "123456789.125"}, {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(formatShortest(value), text);
    // The comparison is exact: 0.1 + 0.2 must not be shortened to "0.3", which reads back as a
    // different double.
    for (double value : {0.1 + 0.2, 1.0 / 3.0, 59.91273, -10.75})
        EXPECT_EQ(parseDouble(formatShortest(value)), value);
}

TEST(NumberFormattingTest, ReadsWholeTextsStrictly)
{
    EXPECT_EQ(parseDouble("-12.5e2"), -1250.0);
    EXPECT_EQ(parseDouble("+3"), 3.0);
    EXPECT_EQ(parseDouble(".5"), 0.5);
    // Nothing is skipped or read in part: spaces, a comma, trailing text and hexadecimal are all
    // refused, and so is 1e999, which overflows a double. "inf" is refused too, although
    // formatShortest writes it for infinity.
    for (const char* bad : {"", " 1", "1 ", "1,5", "1.5x", "0x10", "inf", "nan", "1e", "+", ".", "1e999"})
        EXPECT_FALSE(parseDouble(bad).has_value()) << '"' << bad << '"';
    EXPECT_EQ(parseInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // One more than the largest signed value gives no result; it is neither clamped nor wrapped.
    EXPECT_FALSE(parseInt64("9223372036854775808").has_value());
    EXPECT_FALSE(parseInt64("1.0").has_value());
    EXPECT_EQ(parseUInt64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(parseUInt64("-1").has_value());
}

TEST(NumberFormattingTest, WireFormatsIgnoreACommaProcessLocale)
{
    ScopedCommaLocale comma;
    if (!comma.installed())
        GTEST_SKIP() << "no locale with a decimal comma is installed; NumberFormatterShowsNumbersInTheLocale covers the contrast";
    // The C library itself now writes and reads a comma...
    char raw[16];
    // Shows that the comma locale really is in effect; otherwise the expectations below would pass
    // without testing anything.
    std::snprintf(raw, sizeof raw, "%.1f", 1.5);
    ASSERT_STREQ(raw, "1,5");
    EXPECT_EQ(std::strtod("1,5", nullptr), 1.5);
    // ...while the wire formats keep the point and read a comma as the end of the number.
    expectWireFormats();
    // doubleValue keeps the number it has read up to the comma, where parseDouble gives no value
    // for the same text.
    EXPECT_EQ(doubleValue("1,5"), 1.0);
    EXPECT_EQ(formatSignificant(1234.5, 15), "1234.5");
}

TEST(NumberFormattingTest, NumberFormatterShowsNumbersInTheLocale)
{
    NumberFormatter norwegian(Locale("nb_NO"));
    norwegian.setMaximumFractionDigits(1);
    EXPECT_EQ(norwegian.decimalSeparator(), ",");
    EXPECT_EQ(norwegian.stringFromNumber(1.5), "1,5");
    // The group separator is a no-break space (U+00A0), and 1234.56 is rounded to the one fraction
    // digit set above.
    EXPECT_EQ(norwegian.stringFromNumber(1234.56), "1\u00A0234,6");
    EXPECT_EQ(norwegian.numberFromString("1,5"), 1.5);
    EXPECT_FALSE(norwegian.numberFromString("1,5 mm").has_value());
    EXPECT_FALSE(norwegian.numberFromString("").has_value());

    NumberFormatter english(Locale("en_US"));
    // The minimum pads 1234.5 to two fraction digits, and turning grouping off keeps the thousands
    // comma out.
    english.setMinimumFractionDigits(2);
    english.setUsesGroupingSeparator(false);
    EXPECT_EQ(english.stringFromNumber(1234.5), "1234.50");
    EXPECT_EQ(NumberFormatter(Locale("en_US"), NumberFormatter::Style::Percent).stringFromNumber(0.25), "25%");

    // The locale for people never leaks into the wire formats.
    expectWireFormats();
}
