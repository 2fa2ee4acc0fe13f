/*
 * Checks turning bytes into text and back with alphabets of 2 to 128 characters, some from the
 * named factories and some built from a string. Encoding cuts the bits into digits of equal width
 * and may pad the last block; decoding reverses this or returns nothing when the text is not
 * acceptable. Padding and ignored characters are settings of the encoding object, so they have to
 * be set before the calls they should affect.
 */
#include "services/toolbox/text/SVC_TBXStringEncoding.h"

#include <gtest/gtest.h>

#include <stdexcept>

using platform::Data;

namespace {
Data bytes(std::string_view s)
{
    return Data(s.begin(), s.end());
}
} // namespace

TEST(SVC_TBXStringEncodingTest, FactoryAlphabetsEncode)
{
    // Missing low bits are filled with zeros. "ab" is 16 bits, which takes three six-bit digits
    // and one pad to complete a block of four. In the crockford row 16 one-bits give three digits
    // of 31, Z, and a last digit 10000, which is 16, G; that alphabet adds no padding here.
    struct Case {
        const char* name;
        SVC_TBXStringEncoding encoding;
        Data input;
        const char* expected;
    } cases[] = {
        {"hex", SVC_TBXStringEncoding::hexStringEncoding(), {0xde, 0xad}, "DEAD"},
        {"binary", SVC_TBXStringEncoding::binaryStringEncoding(), {0xa5}, "10100101"},
        {"base64", SVC_TBXStringEncoding::rfc4648Base64StringEncoding(), bytes("abc"), "YWJj"},
        {"base64 one pad", SVC_TBXStringEncoding::rfc4648Base64StringEncoding(), bytes("ab"), "YWI="},
        {"base64 two pads", SVC_TBXStringEncoding::rfc4648Base64StringEncoding(), bytes("a"), "YQ=="},
        {"base64 alphabet end", SVC_TBXStringEncoding::rfc4648Base64StringEncoding(), {0xfb, 0xff}, "+/8="},
        {"websafe", SVC_TBXStringEncoding::rfc4648Base64WebsafeStringEncoding(), {0xfb, 0xff}, "-_8="},
        {"base32", SVC_TBXStringEncoding::rfc4648Base32StringEncoding(), bytes("f"), "MY======"},
        {"base32 full block", SVC_TBXStringEncoding::rfc4648Base32StringEncoding(), bytes("fooba"), "MZXW6YTB"},
        {"base32hex", SVC_TBXStringEncoding::rfc4648Base32HexStringEncoding(), bytes("foobar"), "CPNMUOJ1E8======"},
        {"crockford", SVC_TBXStringEncoding::crockfordBase32StringEncoding(), {0xff, 0xff}, "ZZZG"},
        {"empty", SVC_TBXStringEncoding::rfc4648Base64StringEncoding(), {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoding.encode(c.input), c.expected);
        // The empty row has to decode to empty data, which is a success and not the same as
        // returning nothing.
        EXPECT_EQ(c.encoding.decode(c.expected), c.input);
    }
}

TEST(SVC_TBXStringEncodingTest, PaddingCanBeTurnedOff)
{
    auto base64 = SVC_TBXStringEncoding::rfc4648Base64StringEncoding();
    base64.setDoPad(false);
    EXPECT_EQ(base64.encodeString("ab"), "YWI");
    // With padding off, decoding does not ask for the missing pad character either.
    EXPECT_EQ(base64.decode("YWI"), bytes("ab"));
    // Eight bytes are 11 characters unpadded and 12 padded.
    EXPECT_EQ(base64.encode(Data(8, 7)).size(), 11u);
    base64.setDoPad(true);
    // 64 bits need 11 six-bit digits, and one pad completes the third block of four.
    EXPECT_EQ(base64.encode(Data(8, 7)).size(), 12u);
}

TEST(SVC_TBXStringEncodingTest, DecodeFailures)
{
    const auto base64 = SVC_TBXStringEncoding::rfc4648Base64StringEncoding();
    EXPECT_EQ(base64.decode("YWI=="), bytes("ab")) << "repeated padding is accepted";
    EXPECT_FALSE(base64.decode("YW=I")) << "a digit after padding";
    EXPECT_FALSE(base64.decode("YW*I")) << "outside the alphabet";
    // Two digits carry 12 bits, of which a byte uses 8. X is 23, or 010111, so the four bits left
    // over are 0111; in "YQ" they would be 0000.
    EXPECT_FALSE(base64.decode("YX")) << "leftover bits not zero";
    EXPECT_FALSE(base64.decode("YW\xc3\xa9I")) << "not ASCII";
    // The websafe alphabet has '-' and '_' in place of '+' and '/', and does not accept the old
    // pair as synonyms.
    EXPECT_FALSE(SVC_TBXStringEncoding::rfc4648Base64WebsafeStringEncoding().decode("+/8="));
}

TEST(SVC_TBXStringEncodingTest, SynonymsAndIgnoredCharacters)
{
    const auto hex = SVC_TBXStringEncoding::hexStringEncoding();
    EXPECT_EQ(hex.decode("dead"), (Data{0xde, 0xad}));
    const auto crockford = SVC_TBXStringEncoding::crockfordBase32StringEncoding();
    // Two digits carry 10 bits: one zero byte, and two leftover bits that are zero as required.
    EXPECT_EQ(crockford.decode("oO"), crockford.decode("00"));
    EXPECT_EQ(crockford.decode("iIlL"), crockford.decode("1111"));
    EXPECT_FALSE(crockford.decode("U")) << "U is not in Crockford's alphabet";

    auto spaced = SVC_TBXStringEncoding::hexStringEncoding();
    spaced.ignoreCharacters(" -");
    EXPECT_EQ(spaced.decode("DE AD-BE EF"), (Data{0xde, 0xad, 0xbe, 0xef}));
    // A character that is already a digit cannot also be ignored. This throws, unlike bad text,
    // which makes decode return nothing.
    EXPECT_THROW(spaced.ignoreCharacters("A"), std::logic_error);
}

TEST(SVC_TBXStringEncodingTest, BadAlphabetsAreRefused)
{
    EXPECT_FALSE(SVC_TBXStringEncoding::stringEncodingWithString("abc")) << "not a power of two";
    EXPECT_FALSE(SVC_TBXStringEncoding::stringEncodingWithString("abca")) << "repeated character";
    EXPECT_FALSE(SVC_TBXStringEncoding::stringEncodingWithString("a\xc3\xa9" "b")) << "not ASCII";
    // One character is a power of two as well, but its digits would carry no bits, so two is the
    // smallest size.
    EXPECT_FALSE(SVC_TBXStringEncoding::stringEncodingWithString("a"));
    EXPECT_TRUE(SVC_TBXStringEncoding::stringEncodingWithString("ab"));
    EXPECT_EQ(SVC_TBXStringEncoding::stringEncodingWithString("0123")->description(), "<Base4 StringEncoder: 0123>");
}

TEST(SVC_TBXStringEncodingTest, RoundTripsEveryAlphabetSize)
{
    Data input;
    // The cast keeps the low eight bits: i = 7 gives 270, stored as 14.
    for (int i = 0; i < 257; ++i)
        input.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    std::string alphabet;
    // Character i has code i, so the alphabet begins with a zero character and has to be handled
    // by length, not as a C string.
    for (int i = 0; i < 128; ++i)
        alphabet.push_back(static_cast<char>(i));
    // Doubling the size covers digits of one to seven bits.
    for (std::size_t size = 2; size <= 128; size *= 2) {
        auto encoding = *SVC_TBXStringEncoding::stringEncodingWithString(alphabet.substr(0, size));
        // With 128 digits every ASCII code is taken, so that alphabet cannot pad.
        const bool canPad = size < 128;
        // The code 0x7f is 127, above every digit of the alphabets up to 64 characters. '=' would
        // not do, because its code 61 is a digit in the largest of them.
        if (canPad)
            encoding.setPaddingChar('\x7f');
        // When padding is impossible both entries are false, so the unpadded round trip simply
        // runs twice.
        for (bool pad : {false, canPad}) {
            encoding.setDoPad(pad);
            // Digits and bytes line up again after at most seven bytes, in the seven-bit case, so
            // lengths 0 to 11 reach every possible remainder.
            for (std::size_t n = 0; n < 12; ++n) {
                const Data part(input.begin(), input.begin() + n);
                EXPECT_EQ(encoding.decode(encoding.encode(part)), part) << "size " << size << " bytes " << n;
            }
        }
    }
}

TEST(SVC_TBXStringEncodingTest, TextForms)
{
    const auto base64 = SVC_TBXStringEncoding::rfc4648Base64StringEncoding();
    EXPECT_EQ(base64.encodeString("h\xc3\xa9"), "aMOp");
    EXPECT_EQ(base64.stringByDecoding("aMOp"), "h\xc3\xa9");
    // The base64 itself is valid here and yields one byte; it is the conversion to text that
    // fails. In the next line the decoding fails, and both come back as nothing.
    EXPECT_FALSE(base64.stringByDecoding("/w==")) << "0xFF is not UTF-8";
    EXPECT_FALSE(base64.stringByDecoding("*"));
}
