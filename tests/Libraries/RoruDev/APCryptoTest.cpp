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

} // namespace
