/*
 * Checks the free text functions of StringUtils: UTF-16 lengths and cuts, conversion, trimming,
 * splitting, case mapping, searching, replacing, comparing and reading numbers and booleans. Each
 * test stands alone with no fixture, and most run a table of inputs through one function and print
 * the input when a row fails. Strings are UTF-8 in std::string, so malformed bytes can reach the
 * functions and appear in several tables. Cuts count UTF-16 units, while found ranges count bytes.
 * The last test feeds repeatable pseudo-random bytes to many of the same functions and checks
 * relations between results instead of fixed values.
 */
#include "platform/foundation/StringUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace platform;

namespace {
// Takes four bytes in UTF-8 and the surrogate pair D83D DC4D in UTF-16, so byte, unit and
// character counts all differ for it.
const char* const kThumbsUp = "\xF0\x9F\x91\x8D";  // U+1F44D, two UTF-16 units
}

TEST(StringUtilsTest, CountsAndCutsInUtf16UnitsWithoutSplittingPairs)
{
    // Two letters, a pair and one more letter make 2 + 2 + 1 = 5 units, though the text is 2 + 4 +
    // 2 = 8 bytes long.
    const std::string text = std::string("ab") + kThumbsUp + "æ";
    EXPECT_EQ(utf16Length(text), 5u);
    EXPECT_EQ(utf16Length(""), 0u);
    struct {
        // Index in UTF-16 units at which the text is cut. The two halves join to the whole text
        // except at 3, where the pair is in neither half; a count past the end, such as 99, acts
        // as the length.
        std::size_t count;
        std::string to;
        std::string from;
    } cases[] = {
        {0, "", text},
        {2, "ab", std::string(kThumbsUp) + "æ"},
        {3, "ab", "æ"},  // inside the pair: the cut stops before it / starts after it
        {4, std::string("ab") + kThumbsUp, "æ"},
        {5, text, ""},
        {99, text, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(substringToUTF16Index(text, c.count), c.to) << c.count;
        EXPECT_EQ(substringFromUTF16Index(text, c.count), c.from) << c.count;
        EXPECT_TRUE(isValidUTF8(substringToUTF16Index(text, c.count))) << c.count;
    }
    // The weekday cut to three characters keeps whole letters.
    EXPECT_EQ(substringToUTF16Index("lørdag", 3), "lør");
}

TEST(StringUtilsTest, ConvertsBetweenUtf8AndUtf16)
{
    const std::string text = std::string("Tromsø ") + kThumbsUp;
    const std::u16string units = toUTF16(text);
    // "Tromsø " is 7 units, ø being one, and the pair adds 2. Index 7 is therefore the high
    // surrogate.
    EXPECT_EQ(units.size(), 9u);
    EXPECT_EQ(units[7], 0xD83D);
    EXPECT_EQ(fromUTF16(units), text);
    // The literals are split before "b" because b is a hex digit and would otherwise be read as
    // part of the escape.
    EXPECT_EQ(fromUTF16(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");  // a lone surrogate becomes U+FFFD
    EXPECT_TRUE(isValidUTF8(text));
    // In turn: a lead byte with nothing after it, a byte UTF-8 never uses, an encoded surrogate
    // (U+D800), and an overlong form of "/".
    for (const char* bad : {"\xC3", "\xFF", "a\xED\xA0\x80", "\xC0\xAF"})
        EXPECT_FALSE(isValidUTF8(bad)) << bad;
    EXPECT_EQ(utf16Length("\xFF" "a"), 2u);  // a bad byte counts as one replacement character
    // Four code points but two characters as a reader sees them: e with a combining acute, and the
    // thumb with its skin tone modifier.
    EXPECT_EQ(composedCharacterCount(std::string("e\xCC\x81") + kThumbsUp + "\xF0\x9F\x8F\xBD"), 2u);
}

TEST(StringUtilsTest, TrimsWhitespaceAndNewlineSets)
{
    const std::string nbsp = "\xC2\xA0";
    const std::string lineSeparator = "\xE2\x80\xA8";
    // Whitespace takes in the tab and the no-break space but not the newline. Trimming from the
    // end stops at "\n" at once, so the space before it stays too.
    EXPECT_EQ(stringByTrimmingCharacters(" \t" + nbsp + "Oslo \n", CharacterSet::Whitespace), "Oslo \n");
    EXPECT_EQ(stringByTrimmingCharacters(" \t" + nbsp + "Oslo \n", CharacterSet::WhitespaceAndNewline), "Oslo");
    // The line separator U+2028 and the vertical tab count as newlines; the space between the
    // letters is inside the text and is kept.
    EXPECT_EQ(stringByTrimmingCharacters("\r\n" + lineSeparator + "a b\v", CharacterSet::WhitespaceAndNewline), "a b");
    EXPECT_EQ(stringByTrimmingCharacters(" \n ", CharacterSet::WhitespaceAndNewline), "");
    EXPECT_EQ(stringByTrimmingCharacters("", CharacterSet::Whitespace), "");
    // Given a string instead of a set, the whole run at each end goes, not just one character. The
    // dash in the next check is three bytes long and must be matched as a whole.
    EXPECT_EQ(stringByTrimmingCharacters("##ff8000#", "#"), "ff8000");
    EXPECT_EQ(stringByTrimmingCharacters("–mf/–", "–"), "mf/");
}

// The end of a text is read back to front; what stands there must come out as reading the whole text
// from its start gives it, bad bytes included (each a replacement character, which is kept).
TEST(StringUtilsTest, TrimsTheEndAsTheTextReadsFromItsStart)
{
    const std::string nbsp = "\xC2\xA0";
    const std::string lineSeparator = "\xE2\x80\xA8";
    const struct {
        std::string text;
        CharacterSet set;
        // A bad byte stops the trimming, so the space before a final \xC2 survives. The row ending
        // in \xE2\xA8 shares its first and last bytes with U+2028 and must still not be taken for
        // it.
        std::string expected;
    } cases[] = {
        {"Oslo" + nbsp + " \n" + lineSeparator, CharacterSet::WhitespaceAndNewline, "Oslo"},
        {"Oslo\n" + nbsp + " ", CharacterSet::Whitespace, "Oslo\n"},
        {"Troms\xC3\xB8 \t", CharacterSet::WhitespaceAndNewline, "Troms\xC3\xB8"},
        {"x" + nbsp + "y" + nbsp, CharacterSet::WhitespaceAndNewline, "x" + nbsp + "y"},
        {"a\xE2\x80 ", CharacterSet::WhitespaceAndNewline, "a\xE2\x80"},  // a sequence cut short
        {"a \xC2", CharacterSet::WhitespaceAndNewline, "a \xC2"},          // a lead byte at the very end
        {" \x80 ", CharacterSet::WhitespaceAndNewline, "\x80"},             // a lone continuation byte
        {"a\xE2\x80\xA8", CharacterSet::WhitespaceAndNewline, "a"},
        {"a\xE2\xA8", CharacterSet::WhitespaceAndNewline, "a\xE2\xA8"},   // not a line separator
        {nbsp + lineSeparator, CharacterSet::WhitespaceAndNewline, ""},
        {"\t", CharacterSet::Whitespace, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stringByTrimmingCharacters(c.text, c.set), c.expected) << c.text;
}

TEST(StringUtilsTest, TrimsSpacesAndTabsOnlyAndSplitsKeepingEmptyParts)
{
    EXPECT_EQ(trimmedSpacesAndTabs(" \t text/html ;\t"), "text/html ;");
    // Unlike the character sets above, this trim leaves line ends alone on both sides.
    EXPECT_EQ(trimmedSpacesAndTabs("\r\nkept\n"), "\r\nkept\n");
    EXPECT_EQ(trimmedSpacesAndTabs(" \t "), "");

    // The number of parts is one more than the number of separators, so an empty text gives one
    // empty part and not an empty list.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"a,b", {"a", "b"}},
        {"a,,b", {"a", "", "b"}},
        {",a,", {"", "a", ""}},
        {"", {""}},
        {"no separator", {"no separator"}},
    };
    for (const auto& [text, parts] : cases)
        EXPECT_EQ(split(text, ','), parts) << text;
}

TEST(StringUtilsTest, MapsCaseWithUnicodeRules)
{
    EXPECT_EQ(uppercaseString("blåbærsyltetøy"), "BLÅBÆRSYLTETØY");
    // The mapping may lengthen the text: one ß becomes two letters, so it can't be done in place
    // character by character.
    EXPECT_EQ(uppercaseString("straße"), "STRASSE");
    EXPECT_EQ(lowercaseString("ÆØÅ"), "æøå");
    EXPECT_EQ(uppercaseString("i", Locale("tr")), "İ");
    // Spaces and tabs start a new word but a hyphen does not, hence the small a in "agder".
    // Letters after the first are lowered.
    EXPECT_EQ(capitalizedString("oslo SENTRUM\tøst-agder"), "Oslo Sentrum\tØst-agder");
    EXPECT_EQ(capitalizedString("  two  spaces "), "  Two  Spaces ");
    EXPECT_EQ(capitalizedString(""), "");
}

TEST(StringUtilsTest, FindsWithAndWithoutCase)
{
    EXPECT_EQ(rangeOfString("Kulingvarsel for Oslo", "oslo"), std::nullopt);
    EXPECT_EQ(rangeOfString("Kulingvarsel for Oslo", "oslo", StringCompareOption::CaseInsensitive), (TextRange{17, 4}));
    // Locations and lengths are bytes: Ø takes two, so "ØST" is 4 long and the second word starts
    // at 4 + 1 = 5.
    EXPECT_EQ(rangeOfString("ØST øst", "øst", StringCompareOption::CaseInsensitive), (TextRange{0, 4}));
    EXPECT_EQ(rangeOfString("ØST øst", "ØST", StringCompareOption::CaseInsensitive | StringCompareOption::Backwards),
              (TextRange{5, 4}));
    EXPECT_EQ(rangeOfString("a(b)", "("), (TextRange{1, 1}));
    // An empty search text is never found, where std::string::find would give 0. Replacing relies
    // on the same answer to leave a text unchanged for an empty target.
    EXPECT_EQ(rangeOfString("abc", ""), std::nullopt);
    EXPECT_EQ(rangeOfString("", "a"), std::nullopt);
    // Folding that changes the length still gives the range in the original text.
    EXPECT_EQ(rangeOfString("Große Straße", "STRASSE", StringCompareOption::CaseInsensitive), (TextRange{7, 7}));
    // Anchored: only at the start (or the end, backwards).
    EXPECT_TRUE(containsString("Bergen", "ber", StringCompareOption::CaseInsensitive | StringCompareOption::Anchored));
    EXPECT_FALSE(containsString("Bergen", "gen", StringCompareOption::Anchored));
    EXPECT_TRUE(containsString("Bergen", "gen", StringCompareOption::Anchored | StringCompareOption::Backwards));
    // Accents and widths, as the address-book prefix search asks.
    const StringCompareOption loose = StringCompareOption::Anchored | StringCompareOption::CaseInsensitive |
                                      StringCompareOption::DiacriticInsensitive | StringCompareOption::WidthInsensitive;
    EXPECT_TRUE(containsString("Émile", "em", loose));
    // The accent here is a separate combining mark, while the É searched for is a single code
    // point; both must fold to the same letter.
    EXPECT_TRUE(containsString("e\xCC\x81mile", "É", loose));
    EXPECT_TRUE(containsString("\xEF\xBC\xA1\xEF\xBD\x82" "c", "ab", loose));  // fullwidth "Ab"
    // Without DiacriticInsensitive the accent counts, so this guards against case folding that
    // drops accents as well.
    EXPECT_FALSE(containsString("Émile", "em", StringCompareOption::CaseInsensitive | StringCompareOption::Anchored));
}

TEST(StringUtilsTest, ReplacesEveryOccurrence)
{
    EXPECT_EQ(stringByReplacingOccurrences("mf/Regn mf/", "mf/", ""), "Regn ");
    EXPECT_EQ(stringByReplacingOccurrences("10–12", "–", "-"), "10-12");
    EXPECT_EQ(stringByReplacingOccurrences("Snø og SNØ", "snø", "regn", StringCompareOption::CaseInsensitive),
              "regn og regn");
    // Matches are taken from the left and do not overlap: the first two letters become "b" and the
    // third is left over.
    EXPECT_EQ(stringByReplacingOccurrences("aaa", "aa", "b"), "ba");
    EXPECT_EQ(stringByReplacingOccurrences("abc", "", "x"), "abc");

    using enum StringCompareOption;
    const StringCompareOption loose = CaseInsensitive | DiacriticInsensitive | WidthInsensitive;
    const struct {
        const char* text;
        const char* target;
        const char* replacement;
        StringCompareOption options;
        // Text outside the matches keeps its own case and form, as in "AAA" to "bA". With loose
        // options a match also takes the combining mark after its letter, or "xtx" would come out
        // with stray accents.
        const char* expected;
    } folded[] = {
        {"AAA", "aa", "b", CaseInsensitive, "bA"},
        {"/PLACE/Norway/place/", "/place/", "/sted/", CaseInsensitive, "/sted/Norway/sted/"},
        // The replacement is not searched again.
        {"abAB", "ab", "abab", CaseInsensitive, "abababab"},
        // Marks that compare as nothing go with the letter they follow.
        {"e\xCC\x81te\xCC\x81", "\xC3\x89", "x", loose, "xtx"},
        {"\xEF\xBC\xA1" "b \xEF\xBC\xA1" "B", "ab", "-", loose, "- -"},
        {"sn\xC3\xB8", "SN\xC3\x98", "", CaseInsensitive, ""},
        {"no match here", "X", "y", CaseInsensitive, "no match here"},
        {"", "a", "b", CaseInsensitive, ""},
        {"abc", "", "x", CaseInsensitive, "abc"},
        // Anchored replaces at the start only; backwards, the last occurrence.
        {"Oslo oslo", "OSLO", "X", CaseInsensitive | Anchored, "X oslo"},
        {"Oslo oslo", "OSLO", "X", CaseInsensitive | Backwards, "Oslo X"},
    };
    for (const auto& c : folded)
        EXPECT_EQ(stringByReplacingOccurrences(c.text, c.target, c.replacement, c.options), c.expected) << c.text;
}

TEST(StringUtilsTest, ComparesVersionsNumerically)
{
    using enum ComparisonResult;
    const struct {
        const char* a;
        const char* b;
        // Runs of digits compare by value, so 5.9.9 comes before 5.10 because 9 < 10, and 1.02
        // equals 1.2. The row of 20 and 21 digits exceeds 64 bits, so runs can't simply be
        // converted to an integer.
        ComparisonResult expected;
    } cases[] = {
        {"9.3", "10.0", OrderedAscending},
        {"10.3", "9.1", OrderedDescending},
        {"8.0", "8.0", OrderedSame},
        {"9.3", "8.0", OrderedDescending},
        {"7.1.2", "8.0", OrderedAscending},
        {"10.0", "8.0", OrderedDescending},
        {"8.0.1", "8.0", OrderedDescending},
        // A prefix comes first: the platform's numeric compare does not pad missing parts with zeros.
        {"1.2", "1.2.0", OrderedAscending},
        {"5.9.9", "5.10", OrderedAscending},
        {"1.02", "1.2", OrderedSame},
        {"file2", "file10", OrderedAscending},
        {"", "1", OrderedAscending},
        {"99999999999999999999", "100000000000000000000", OrderedAscending},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareStrings(c.a, c.b, StringCompareOption::Numeric), c.expected) << c.a << " vs " << c.b;
        // Negating works only while the enum's values are symmetric about zero, with OrderedSame
        // at 0.
        const auto reversed = static_cast<ComparisonResult>(-static_cast<int>(c.expected));
        EXPECT_EQ(compareStrings(c.b, c.a, StringCompareOption::Numeric), reversed) << c.b << " vs " << c.a;
    }
    // Without Numeric, digits compare as characters.
    EXPECT_EQ(compareStrings("9.3", "10.0"), OrderedDescending);
    EXPECT_EQ(compareStrings("Beta 2", "beta 10", StringCompareOption::Numeric | StringCompareOption::CaseInsensitive),
              OrderedAscending);
}

TEST(StringUtilsTest, ReadsNumbersLikeThePlatform)
{
    const struct {
        const char* text;
        // The longest leading number counts and the rest is ignored. An exponent without digits is
        // dropped ("2e" gives 2), and hex, inf and nan are not read as such.
        double doubleValue;
        // Reading stops at the first character that is no digit, so "1e3" is 1 here but 1000 as a
        // double. Values out of range stop at the nearest limit instead of wrapping.
        std::int32_t intValue;
    } cases[] = {
        {"12abc", 12.0, 12},
        {"  -3.75°", -3.75, -3},
        {"\n\t+4", 4.0, 4},
        {"1,5", 1.0, 1},
        {"abc", 0.0, 0},
        {"", 0.0, 0},
        {"-", 0.0, 0},
        {".5", 0.5, 0},
        {"5.", 5.0, 5},
        {"1e3", 1000.0, 1},
        {"2e", 2.0, 2},
        {"2e+x", 2.0, 2},
        {"0x1A", 0.0, 0},
        {"inf", 0.0, 0},
        {"nan", 0.0, 0},
        {"007", 7.0, 7},
        {"1 2", 1.0, 1},
        {"3000000000", 3e9, std::numeric_limits<std::int32_t>::max()},
        {"-3000000000", -3e9, std::numeric_limits<std::int32_t>::min()},
        {"-2147483648", -2147483648.0, std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(doubleValue(c.text), c.doubleValue) << '"' << c.text << '"';
        EXPECT_FLOAT_EQ(floatValue(c.text), static_cast<float>(c.doubleValue)) << '"' << c.text << '"';
        EXPECT_EQ(intValue(c.text), c.intValue) << '"' << c.text << '"';
    }
    EXPECT_EQ(longLongValue("99999999999999999999"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(longLongValue("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(longLongValue("1765195845123.4"), 1765195845123);
    EXPECT_EQ(integerValue(" 42 "), 42);
    // Doubles do not stop at a limit as integers do: too large becomes infinity, too small becomes
    // zero.
    EXPECT_TRUE(std::isinf(doubleValue("1e999")));
    EXPECT_EQ(doubleValue("1e-999"), 0.0);
}

TEST(StringUtilsTest, ReadsBooleansLikeThePlatform)
{
    // The rows fit one rule: skip leading whitespace, a sign and zeros, then look at a single
    // character, where Y, T in either case or 1 to 9 means true. "+01" thus reaches 1, while "0.5"
    // stops at the point and is false.
    const std::pair<const char*, bool> cases[] = {
        {"YES", true},  {"yes", true},   {"Y", true},    {"true", true},  {"T", true},     {"1", true},
        {"9", true},    {"+01", true},   {" 0007", true}, {"-1", true},   {"\n y", true},  {"0x", false},
        {"NO", false},  {"no", false},   {"false", false}, {"0", false},  {"000", false},  {"", false},
        {"  ", false},  {"-0", false},   {"+", false},   {"abc", false},  {"0.5", false},  {"  yes", true},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(boolValue(text), expected) << '"' << text << '"';
}

TEST(StringUtilsTest, ArbitraryBytesNeverBreakTheReadings)
{
    // Bytes are drawn one at a time, so even the valid letters here get torn apart. The NUL is
    // added as a char because a literal would end at it.
    const std::string alphabet = std::string("0123456789+-.eEyYtT \t\n%ßİ") + "\x80\xC3\xA5\xF0\x9F\xFF" + '\0';
    const StringCompareOption loose = StringCompareOption::CaseInsensitive | StringCompareOption::DiacriticInsensitive |
                                      StringCompareOption::WidthInsensitive | StringCompareOption::Numeric;
    // A fixed seed gives the same texts on every run, so a failure can be repeated. Being
    // unsigned, it wraps without undefined behaviour.
    unsigned seed = 777;
    auto garbage = [&] {
        std::string text;
        seed = seed * 1103515245u + 12345u;
        // Lengths run from 0 to 15. The upper bits are used because the low bits of such a
        // generator repeat after short periods.
        const int length = static_cast<int>((seed >> 16) % 16);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text.push_back(alphabet[(seed >> 16) % alphabet.size()]);
        }
        return text;
    };
    // Calls whose result is cast to void need only return; the others are held to a relation.
    for (int round = 0; round < 1500; ++round) {
        const std::string a = garbage();
        const std::string b = garbage();
        (void)doubleValue(a);
        (void)intValue(a);
        (void)boolValue(a);
        EXPECT_LE(substringToUTF16Index(a, round % 7).size(), a.size());
        // Swapping the arguments must flip the answer for malformed text too, as sorting depends
        // on a consistent order.
        EXPECT_EQ(compareStrings(a, b, loose), static_cast<ComparisonResult>(-static_cast<int>(compareStrings(b, a, loose))));
        if (const auto range = rangeOfString(a, b, loose)) {
            // Folding can change lengths, so a range measured in the folded text could run past
            // the end of the original.
            EXPECT_LE(range->location + range->length, a.size());
        }
        (void)stringByReplacingOccurrences(a, b, "x", StringCompareOption::CaseInsensitive);
        (void)capitalizedString(a);
        (void)stringByTrimmingCharacters(a, CharacterSet::WhitespaceAndNewline);
    }
}
