#include "Libraries/RoruDev/String+Extension.h"

#include "platform/core/SharedInstances.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/UUID.h"

#include <gtest/gtest.h>

namespace {

TEST(StringExtensionTest, FirstLetterCaseChangesOnlyTheFirstCharacter)
{
    EXPECT_EQ(stringByCapitalizingFirstLetter("by"), "By");
    EXPECT_EQ(stringByCapitalizingFirstLetter("øy i havet"), "Øy i havet");
    EXPECT_EQ(stringByCapitalizingFirstLetter("aBC"), "ABC");
    EXPECT_EQ(stringByCapitalizingFirstLetter(""), "");
    EXPECT_EQ(stringByLowercasingFirstLetter("ÅS KOMMUNE"), "åS KOMMUNE");
    EXPECT_EQ(stringByLowercasingFirstLetter(""), "");
}

TEST(StringExtensionTest, NorwegianEntitiesBecomeLetters)
{
    EXPECT_EQ(stringByReplacingNorwegianHTMLMarkup("&AElig;&aelig; &Oslash;&oslash; &Aring;&aring;"), "Ææ Øø Åå");
    // Literal and case-sensitive: an entity in other letter case stays.
    EXPECT_EQ(stringByReplacingNorwegianHTMLMarkup("Tr&OSLASH;ndelag"), "Tr&OSLASH;ndelag");
}

TEST(StringExtensionTest, RemovingMarkup)
{
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        // The line break that replaced the opening paragraph is trimmed away.
        {"<p>Sterk kuling&nbsp;fra vest.</p>", "Sterk kuling fra vest."},
        {"<P>Første</P><p>Andre", "Første\nAndre"},
        {"  <b>Varsel</b> for <i>Oslo</i>\n", "Varsel for Oslo"},
        {"Ingen tagger", "Ingen tagger"},
        {"&NBSP;mellomrom", "mellomrom"},
        // An unclosed tag is left as it is.
        {"Vind <sterk", "Vind <sterk"},
        // Server markup only: prose between "<" and a later ">" is lost.
        {"a < b og c > d", "a  d"},
        {"a < b <i>x</i>", "a x"},
        {"", ""},
        // Repeated tags, attributes, self-closing tags; only a bare paragraph tag is a line break.
        {"<b>a</b><b>b</b> <i>c</i>", "ab c"},
        {"<a href=\"https://example.test/varsel\">lenke</a> her", "lenke her"},
        {"<p class=\"x\">Avsnitt</p>", "Avsnitt"},
        {"Linje<br/>ny<P>to<p>tre", "Linjeny\nto\ntre"},
        {"<p>\n<p>  Tekst  <p>", "Tekst"},
        {"<b>Ærø</b> og <i>Å</i>", "Ærø og Å"},
        // An entity split by a tag is read once the tag is gone; any letter case, and letters that
        // fold to the entity's, spell it; an entity cut short is left.
        {"x&nb<b></b>sp;y", "x y"},
        {"a&NbSp;b&nb\u017Fp;c&&nbsp;d&nbsp", "a b c& d&nbsp"},
        // A stray ">" stays; an empty tag goes; a tag holding a "<" goes whole.
        {"a>b<c>d", "a>bd"},
        {"<>tom", "tom"},
        {"x<<b>y", "xy"},
        // Text ending in a paragraph tag keeps what stands before the paragraph.
        {"a < b <p>c", "a < b \nc"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringByRemovingMarkup(c.input), c.expected) << "input: " << c.input;
}

TEST(StringExtensionTest, Padding)
{
    struct Case {
        const char* text;
        const char* padding;
        std::int32_t length;
        PaddingStyle style;
        std::optional<std::string> expected;
    } cases[] = {
        {"7", "0", 3, PaddingStyle::Leading, "007"},
        {"7", "0", 3, PaddingStyle::Trailing, "700"},
        {"7", "0", 1, PaddingStyle::Leading, "7"},
        {"7", "ab", 6, PaddingStyle::Leading, "ababa7"},
        // Lengths count UTF-16 units, so "ø" is one character of the text and of the padding.
        {"ø", "å", 3, PaddingStyle::Trailing, "øåå"},
        // A target shorter than the text leaves it unchanged.
        {"12345", "0", 2, PaddingStyle::Leading, "12345"},
        // Nothing to pad with when padding is needed.
        {"7", "", 3, PaddingStyle::Leading, std::nullopt},
        {"7", "", 1, PaddingStyle::Leading, "7"},
        {"7", "0", -1, PaddingStyle::Leading, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stringByPaddingString(c.text, c.padding, c.length, c.style), c.expected)
            << c.text << " padded with '" << c.padding << "' to " << c.length;
}

TEST(StringExtensionTest, UniqueStringIsANewUUIDEveryTime)
{
    const std::string first = uniqueString();
    const std::string second = uniqueString();
    EXPECT_NE(first, second);
    auto parsed = platform::UUID::fromString(first);
    ASSERT_TRUE(parsed.has_value()) << first;
    EXPECT_EQ(parsed->UUIDString(), first) << "upper-case standard form";
}

TEST(StringExtensionTest, PlatformStringIsTheHardwareModel)
{
    platform::DeviceProfile profile;
    profile.machine = "iPhone8,1";
    platform::DeviceProfile::setCurrent(profile);
    EXPECT_EQ(platformString(), "iPhone8,1");
    platform::SharedInstances::resetAll();
}

} // namespace
