/*
 * Checks the measurement helpers against fixed inputs and outputs: MD5 digests, the 64-bit
 * fingerprint taken from a digest's end, and the parsing and building of URL query strings.
 */
#include "services/measurement/support/Data+MD5.h"
#include "services/measurement/support/Dictionary+ZVRNSDictionaryQuery.h"

#include <gtest/gtest.h>

using platform::Data;

TEST(MeasurementSupport, MD5MatchesReferenceVectors)
{
    struct Case {
        const char* input;
        const char* hex;
    };
    for (const Case& c : {Case{"", "d41d8cd98f00b204e9800998ecf8427e"}, Case{"a", "0cc175b9c0f1b6a831c399e269772661"},
             Case{"message digest", "f96b697d7cb7938d525a2f31aaf161d0"}}) {
        EXPECT_EQ(zvra_MD5String(c.input), std::optional<std::string>(c.hex)) << c.input;
        // The data form returns the raw digest of 16 bytes, half the length of its hex text.
        EXPECT_EQ(zvra_MD5Data(std::string_view(c.input)).size(), 16u);
    }
    // These bytes are not valid UTF-8, and the string form then gives no digest at all.
    EXPECT_EQ(zvra_MD5String("\xff\xfe"), std::nullopt);
}

TEST(MeasurementSupport, LeastSignificantBitsReadTheLastEightBytesBigEndian)
{
    EXPECT_EQ(zvra_64LeastSignificantBits(Data{}), 0);
    // Fewer than eight bytes count as the low end of the number, as if zeros stood before them.
    EXPECT_EQ(zvra_64LeastSignificantBits(Data{0x01, 0x02, 0x03}), 0x010203);
    EXPECT_EQ(zvra_64LeastSignificantBits(Data{0, 1, 2, 3, 4, 5, 6, 7, 8}), 0x0102030405060708);
    // A high first byte makes the fingerprint negative, as stored.
    EXPECT_EQ(zvra_64LeastSignificantBits(Data{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}), -2);
    // MD5("") = d41d8cd98f00b204 e9800998ecf8427e
    EXPECT_EQ(zvra_64LSBMD5(std::string_view("")), static_cast<std::int64_t>(0xe9800998ecf8427eULL));
}

TEST(MeasurementSupport, QueryParsing)
{
    using Map = std::map<std::string, std::string>;
    struct Case {
        const char* text;
        Map expected;
    };
    // The first value of a repeated key wins, and a key without "=" is kept with an empty value,
    // as is one whose escape cannot be decoded. Only the first "=" splits a pair. Splitting comes
    // before decoding, so %26 ends up as "&" inside the value.
    const Case cases[] = {
        {"a=1&b&a=2", {{"a", "1"}, {"b", ""}}},
        {"x=%ZZ", {{"x", ""}}},
        {"q=a+b%26c", {{"q", "a b&c"}}},
        {"k=v=w&&", {{"k", "v=w"}}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zvra_dictionaryWithHttpArgumentsString(c.text), c.expected) << c.text;
}

TEST(MeasurementSupport, QueryBuildingEscapesValues)
{
    EXPECT_EQ(zvra_queryString({}), "");
    // A space is written as %20, although the parser also reads "+" as a space.
    EXPECT_EQ(zvra_queryString({{"k", "a b"}}), "k=a%20b");
    EXPECT_EQ(zvra_queryString({{"app_instance_id", "0A1b"}, {"platform", "ios"}}), "app_instance_id=0A1b&platform=ios");
    // A value cannot add a key of its own.
    EXPECT_EQ(zvra_queryString({{"k", "x&admin=1/+"}}), "k=x%26admin%3D1%2F%2B");
}
