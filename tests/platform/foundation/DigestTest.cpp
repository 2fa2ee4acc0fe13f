/*
 * Checks digests, random numbers and UUIDs against known values, ranges and text forms; the tests
 * share no state.
 */
#include "platform/foundation/Digest.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/UUID.h"

#include <gtest/gtest.h>
#include <set>

using namespace platform;

TEST(DigestTest, KnownDigestsInBothCases)
{
    const struct {
        DigestAlgorithm algorithm;
        const char* input;
        const char* hex;
    } cases[] = {
        {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestAlgorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Digest::hexDigest(c.algorithm, c.input), c.hex) << c.input;
    EXPECT_EQ(Digest::hexDigest(DigestAlgorithm::MD5, "", HexCase::Upper), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(Digest::md5("abc").size(), 16u);
    // The bytes 01 and 00 show that a leading zero digit is kept: three bytes must give six
    // characters.
    EXPECT_EQ(Digest::hexString(Data{0xAB, 0x01, 0x00}, HexCase::Upper), "AB0100");
}

TEST(DigestTest, RandomNumbersStayInRange)
{
    EXPECT_EQ(SecureRandom::bytes(32).size(), 32u);
    EXPECT_NE(SecureRandom::bytes(16), SecureRandom::bytes(16));
    // With five equally likely values, 200 draws miss one with a chance of about 5 × 0.8^200, or
    // 2e-19, so a set short of five members means a value that cannot occur.
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 200; ++i) {
        const std::uint32_t v = SecureRandom::uniform(5);
        EXPECT_LT(v, 5u);
        seen.insert(v);
        const double u = SecureRandom::unitInterval();
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(SecureRandom::uniform(0), 0u);
}

TEST(DigestTest, UUIDsPrintUpperCaseAndParseBack)
{
    UUID id;
    const std::string text = id.UUIDString();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[8], '-');
    // Eight digits, a hyphen, four digits and a hyphen come first, so index 14 opens the third
    // group.
    EXPECT_EQ(text[14], '4') << "version 4";
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos);
    EXPECT_EQ(UUID::fromString(text), id);
    EXPECT_EQ(UUID::fromString(id.lowercaseString()), id);
    EXPECT_NE(UUID(), id);
    // The third string is one digit short, at 35 characters; the fourth has the right length but
    // an x in place of the first hyphen.
    for (const char* bad : {"", "not-a-uuid", "E621E1F8-C36C-495A-93FC-0C247A3E6E5", "E621E1F8xC36C-495A-93FC-0C247A3E6E5F"})
        EXPECT_FALSE(UUID::fromString(bad)) << bad;
}
