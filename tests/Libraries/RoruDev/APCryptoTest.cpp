#include "Libraries/RoruDev/APCrypto.h"

#include "platform/foundation/UUID.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(APCryptoTest, StringAndFileDigestsDifferInLetterCaseOnly)
{
    platform::testing::TemporaryContainer container;
    const std::string path = container.path() + "/varsel.xml";
    std::ofstream(path) << "https://weather.test/place/Norway/Oslo/Oslo/Oslo/varsel.xml";

    const std::string upper = APCrypto::md5ForString("https://weather.test/place/Norway/Oslo/Oslo/Oslo/varsel.xml");
    const auto lower = APCrypto::md5ForFileAtPath(path);
    ASSERT_TRUE(lower);
    EXPECT_EQ(upper.size(), 32u);
    EXPECT_NE(upper, *lower);
    EXPECT_TRUE(std::equal(upper.begin(), upper.end(), lower->begin(), lower->end(),
        [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }));
}

TEST(APCryptoTest, KnownDigests)
{
    EXPECT_EQ(APCrypto::md5ForString(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(APCrypto::md5ForString("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // Up to the first NUL, as a C string.
    EXPECT_EQ(APCrypto::md5ForString(std::string_view("abc\0def", 7)), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(APCrypto::md5ForData(platform::Data{'a', 'b', 'c'}), "900150983CD24FB0D6963F7D28E17F72");
    // Bytes that are not UTF-8 still have a digest.
    EXPECT_EQ(APCrypto::md5ForData(platform::Data{0xff, 0xfe}).size(), 32u);
}

// A file that cannot be read used to give the text "ERROR GETTING FILE MD5" as if it were a digest.
TEST(APCryptoTest, UnreadableFileIsAnErrorNotADigest)
{
    const auto result = APCrypto::md5ForFileAtPath("/nonexistent/varsel.xml");
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().domain().empty());
}

TEST(APCryptoTest, UUIDsAreNewEachTime)
{
    const std::string a = APCrypto::stringWithUUID();
    EXPECT_TRUE(platform::UUID::fromString(a));
    EXPECT_NE(a, APCrypto::stringWithUUID());
}

TEST(APCryptoTest, XORWithARepeatingKey)
{
    struct Case {
        const char* name;
        std::u16string text;
        std::u16string key;
        std::u16string expected;
    };
    const Case cases[] = {
        {"empty text", u"", u"key", u""},
        {"empty key", u"Oslo", u"", u"Oslo"},
        {"key as long as the text", u"ab", u"\x0003\x0001", u"bc"},
        // The key wraps: positions 0..4 use key characters 0,1,0,1,0.
        {"key repeats", u"aaaaa", u"\x0001\x0002", u"\x0060\x0063\x0060\x0063\x0060"},
        {"key longer than the text", u"a", u"\x0001\x0002\x0003", u"\x0060"},
        // Whole 16-bit characters, not bytes: the high byte is XORed too.
        {"16-bit characters", u"\x00E6\x4E2D", u"\x0100", u"\x01E6\x4F2D"},
        // A character XOR itself is a NUL, which stays in the result.
        {"NUL in the result", u"Bergen", u"Bergen", std::u16string(6, u'\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string result = APCrypto::stringByPerformingXOR(c.text, c.key);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(result.size(), c.text.size());
        // XOR with the same key gives the text back.
        EXPECT_EQ(APCrypto::stringByPerformingXOR(result, c.key), c.text);
    }
}

} // namespace
