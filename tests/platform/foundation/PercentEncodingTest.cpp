/*
 * Checks percent-encoding from three sides: which characters each named set leaves alone, what the
 * two escaping functions write for the rest, and what decoding accepts. The helpers run every
 * printable ASCII character through a set, so a character wrongly kept shows up as well as one
 * wrongly escaped. The last test joins encoding and decoding in a round trip.
 */
#include "platform/foundation/PercentEncoding.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace platform;

namespace {

// Every printable ASCII character, for checking whole sets at once.
std::string printableAscii()
{
    std::string all;
    // Runs from the space to "~", 95 characters, and stops before DEL (0x7F).
    for (char c = 0x20; c < 0x7F; ++c)
        all.push_back(c);
    return all;
}

// The characters of printableAscii() that `set` leaves unescaped.
std::string keptBy(const AllowedCharacters& set)
{
    // The result comes out in ASCII order because printableAscii() does, which is why expected
    // text has to go through sorted() before it is compared.
    std::string kept;
    for (char c : printableAscii()) {
        if (set.contains(c))
            kept.push_back(c);
    }
    return kept;
}

const std::string kAlphanumerics = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string sorted(std::string text)
{
    std::sort(text.begin(), text.end());
    return text;
}

} // namespace

TEST(PercentEncodingTest, NamedSetsKeepExactlyTheirCharacters)
{
    // Only the punctuation is listed; letters and digits are added in the comparison. The
    // differences are deliberate to the character: the path set lacks ";" and "?", the query set
    // has both, and only the last set keeps "#". None of them keeps "%".
    const std::pair<AllowedCharacters, std::string> cases[] = {
        {AllowedCharacters::unreserved(), "-._~"},
        {AllowedCharacters::URLUserAllowed(), "!$&'()*+,-.;=_~"},
        {AllowedCharacters::URLPasswordAllowed(), "!$&'()*+,-.;=_~"},
        {AllowedCharacters::URLHostAllowed(), "!$&'()*+,-.:;=[]_~"},
        {AllowedCharacters::URLPathAllowed(), "!$&'()*+,-./:=@_~"},
        {AllowedCharacters::URLQueryAllowed(), "!$&'()*+,-./:;=?@_~"},
        {AllowedCharacters::URLFragmentAllowed(), "!$&'()*+,-./:;=?@_~"},
        {AllowedCharacters::legalURLCharacters(), "!#$&'()*+,-./:;=?@_~"},
    };
    for (const auto& [set, punctuation] : cases)
        EXPECT_EQ(keptBy(set), sorted(punctuation + kAlphanumerics)) << punctuation;
}

TEST(PercentEncodingTest, EscapesUtf8BytesInUpperCaseHex)
{
    const auto unreserved = AllowedCharacters::unreserved();
    EXPECT_EQ(stringByAddingPercentEncoding("a b&c", unreserved), "a%20b%26c");
    // Each UTF-8 byte gets its own escape, so "ø" (C3 B8) becomes two and the four-byte emoji
    // below becomes four.
    EXPECT_EQ(stringByAddingPercentEncoding("Tromsø", unreserved), "Troms%C3%B8");
    EXPECT_EQ(stringByAddingPercentEncoding("\xF0\x9F\x91\x8D", unreserved), "%F0%9F%91%8D");
    // A "%" is escaped like other characters outside the set, so text that is already encoded
    // would be encoded a second time.
    EXPECT_EQ(stringByAddingPercentEncoding("100%", unreserved), "100%25");
    EXPECT_EQ(stringByAddingPercentEncoding("", unreserved), "");
    EXPECT_EQ(stringByAddingPercentEncoding("/Norge/Oslo/Oslo/Blindern ø/", AllowedCharacters::URLPathAllowed()),
              "/Norge/Oslo/Oslo/Blindern%20%C3%B8/");
    EXPECT_EQ(stringByAddingPercentEncoding("q=a b&x=?", AllowedCharacters::URLQueryAllowed()), "q=a%20b&x=?");
    EXPECT_EQ(stringByAddingPercentEncoding("'", AllowedCharacters::unreserved().adding("'")), "'");
    EXPECT_EQ(stringByAddingPercentEncoding("'", AllowedCharacters::URLQueryAllowed().removing("'")), "%27");
}

TEST(PercentEncodingTest, LegacyLegalUrlEscapingLeavesReservedCharacters)
{
    EXPECT_EQ(stringByAddingLegalURLPercentEscapes("a b\"<>\\^`{|}%[]é"),
              "a%20b%22%3C%3E%5C%5E%60%7B%7C%7D%25%5B%5D%C3%A9");
    EXPECT_EQ(stringByAddingLegalURLPercentEscapes("k=v&x+y/z?w#f"), "k=v&x+y/z?w#f");
    // With the reserved characters added, it keeps exactly the unreserved set.
    const std::string reserved = "!*'();:@&=+$,/?%#[]";
    // The tab and the two-byte "æ" extend the comparison to a control character and to bytes
    // outside ASCII.
    const std::string all = printableAscii() + "\t\xC3\xA6";
    EXPECT_EQ(stringByAddingLegalURLPercentEscapes(all, reserved),
              stringByAddingPercentEncoding(all, AllowedCharacters::unreserved()));
    // The space left alone on request (so that a caller can turn it into "+" afterwards).
    EXPECT_EQ(stringByAddingLegalURLPercentEscapes("a b:c", ":", " "), "a b%3Ac");
}

TEST(PercentEncodingTest, DecodingRefusesBrokenEscapesAndBadUtf8)
{
    EXPECT_EQ(stringByRemovingPercentEncoding("Troms%C3%B8"), "Tromsø");
    EXPECT_EQ(stringByRemovingPercentEncoding("Troms%c3%b8"), "Tromsø");
    // A plus sign stays a plus sign; it is not read as a space.
    EXPECT_EQ(stringByRemovingPercentEncoding("a+b"), "a+b");
    EXPECT_EQ(stringByRemovingPercentEncoding(""), "");
    // The first five are cut short or have digits that are not hexadecimal. The others are
    // well-formed escapes whose bytes are not UTF-8: a lead byte alone, a byte UTF-8 never uses, a
    // lead byte followed by "(", and an encoded surrogate (U+D800).
    for (const char* bad : {"%", "%4", "%G0", "abc%", "%zz", "%C3", "%FF", "%C3%28", "%ED%A0%80"})
        EXPECT_FALSE(stringByRemovingPercentEncoding(bad).has_value()) << bad;
    // Round trip through every set.
    const std::string text = "Blindern ø/?#&=+%\xF0\x9F\x91\x8D";
    // The round trip holds because each of these sets leaves out "%": the one in the text is
    // written as %25 and cannot be mistaken for the start of an escape.
    for (const auto& set : {AllowedCharacters::unreserved(), AllowedCharacters::URLPathAllowed(),
                            AllowedCharacters::URLQueryAllowed(), AllowedCharacters::legalURLCharacters()})
        EXPECT_EQ(stringByRemovingPercentEncoding(stringByAddingPercentEncoding(text, set)), text);
}
