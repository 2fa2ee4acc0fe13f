// JSON scanning and HTML/XML escaping.
#include "services/toolbox/text/Scanner+TBXNSScannerJSONAdditions.h"
#include "services/toolbox/text/String+TBXNSStringHTMLAdditions.h"
#include "services/toolbox/text/String+TBXNSStringXMLAdditions.h"

#include <gtest/gtest.h>

TEST(TBXNSScannerJSONAdditionsTest, ScansOneBalancedObject)
{
    const std::u16string text = u"  \n {\"a\": \"}\\\"{\", \"b\": {\"c\": [1]}} tail {}";
    TBXJSONScanner scanner{text};
    std::u16string object;
    ASSERT_TRUE(tbx_scanJSONObjectString(scanner, &object));
    EXPECT_EQ(object, u"{\"a\": \"}\\\"{\", \"b\": {\"c\": [1]}}");
    EXPECT_EQ(text.substr(scanner.scanLocation), u" tail {}");
}

TEST(TBXNSScannerJSONAdditionsTest, FailuresLeaveTheLocationWhereTheScanStopped)
{
    struct Case {
        const char16_t* text;
        std::size_t location;
    } cases[] = {
        {u"x{}", 0},            // a letter before the object: not passed over
        {u"  x{}", 2},          // blanks are passed over, the letter is not
        {u"   ", 3},            // no start character at all
        {u" {\"a\": {1}", 10},  // unbalanced: runs to the end
        {u"{\"}\"", 4},         // the closing brace is inside a string
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.location);
        TBXJSONScanner scanner{c.text};
        std::u16string out = u"untouched";
        EXPECT_FALSE(tbx_scanJSONObjectString(scanner, &out));
        EXPECT_EQ(scanner.scanLocation, c.location);
        EXPECT_EQ(out, u"untouched");
    }
}

TEST(TBXNSScannerJSONAdditionsTest, ArraysAndConsecutiveScans)
{
    const std::u16string text = u"[1, \"]\", [2]] [3]";
    TBXJSONScanner scanner{text};
    std::u16string array;
    ASSERT_TRUE(tbx_scanJSONArrayString(scanner, &array));
    EXPECT_EQ(array, u"[1, \"]\", [2]]");
    ASSERT_TRUE(tbx_scanJSONArrayString(scanner, nullptr));
    EXPECT_EQ(scanner.scanLocation, text.size());
    // A backslash as the very last character of the text cannot hide anything.
    TBXJSONScanner trailing{u"{\"\\"};
    EXPECT_FALSE(tbx_scanJSONObjectString(trailing, nullptr));
    EXPECT_EQ(trailing.scanLocation, 3u);
}

TEST(TBXNSStringHTMLAdditionsTest, Escaping)
{
    struct Case {
        const char* input;
        const char* html;
        const char* asciiHtml;
    } cases[] = {
        {"", "", ""},
        {"plain", "plain", "plain"},
        {"<\xc3\xa9>", "&lt;\xc3\xa9&gt;", "&lt;&eacute;&gt;"},
        {"a\xc4\x81" "b", "a\xc4\x81" "b", "a&#257;b"},                             // U+0101 is in neither table
        {"\"&'", "&quot;&amp;&apos;", "&quot;&amp;&apos;"},
        {"\xe2\x82\xac \xe2\x80\x94", "&euro; &mdash;", "&euro; &mdash;"},
        {"\xc2\xa0", "\xc2\xa0", "&nbsp;"},                                          // nbsp: full table only
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", "&#128512;"},                       // one reference per character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(tbx_stringByEscapingForHTML(c.input), c.html);
        EXPECT_EQ(tbx_stringByEscapingForAsciiHTML(c.input), c.asciiHtml);
    }
}

TEST(TBXNSStringHTMLAdditionsTest, Unescaping)
{
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"no entities", "no entities"},
        {"&#65;&#x42;&lt;", "AB<"},
        {"&#X42;&#x6a;", "Bj"},
        {"&#0;&#65536;&LT;", "&#0;&#65536;&LT;"},          // out of range, and case matters
        {"&#65534;", "\xef\xbf\xbe"},
        {"&#55357;&#xDE00;", "\xf0\x9f\x98\x80"},            // a pair of halves makes one character
        {"&#xD83D;&#56832;!", "\xf0\x9f\x98\x80!"},
        {"&#56832;&#55357;", "&#56832;&#55357;"},          // the wrong way round: both stay as written
        {"&#55357;x&#56832;", "&#55357;x&#56832;"},        // halves that do not touch
        {"&#55357;", "&#55357;"},                          // lone halves stay as written
        {"a&#xDE00;", "a&#xDE00;"},
        {"&#55357;&lt;", "&#55357;<"},
        {"&amp;lt;", "&lt;"},                               // no new reference is formed
        {"&#55357;&amp;#56832;", "&#55357;&#56832;"},      // nor a new low half for a pair
        {"&#55357;&#56832&#59;", "&#55357;&#56832;"},
        {"&eacute;t&eacute;", "\xc3\xa9t\xc3\xa9"},
        {"&lt", "&lt"},                                     // no semicolon
        {"&lt &gt;", "&lt >"},                              // the first & has no ; before the next &
        {"&#;&#x;", "&#;&#x;"},
        {"&thetasym;&verylongname;", "\xcf\x91&verylongname;"}, // 10 characters at most
        {"&#6a;", "&#6a;"},
        {"a&b;c", "a&b;c"},                                 // shorter than 4
        {"&apos;&quot;&amp;", "'\"&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(tbx_stringByUnescapingFromHTML(c.input), c.expected);
    }
}

TEST(TBXNSStringHTMLAdditionsTest, AsciiEscapingRoundTripsThroughUnescaping)
{
    const std::string text = "Vær <varsel> for Tromsø & «Bodø» \xe2\x80\x93 5\xc2\xb0" "C";
    EXPECT_EQ(tbx_stringByUnescapingFromHTML(tbx_stringByEscapingForAsciiHTML(text)), text);
    EXPECT_EQ(tbx_stringByUnescapingFromHTML(tbx_stringByEscapingForHTML(text)), text);
}

TEST(TBXNSStringXMLAdditionsTest, SanitisingRemovesWhatXMLForbids)
{
    const std::string input = std::string("a\0b", 3) + "\x0b\x0c\t\n\r<&>'\"\xf0\x9f\x98\x80\xef\xbf\xbf\xef\xbf\xbd" "z";
    EXPECT_EQ(tbx_stringBySanitizingToXMLSpec(input), "ab\t\n\r<&>'\"\xef\xbf\xbdz");
    EXPECT_EQ(tbx_stringBySanitizingAndEscapingForXML(input), "ab\t\n\r&lt;&amp;&gt;&apos;&quot;\xef\xbf\xbdz");
    EXPECT_EQ(tbx_stringBySanitizingToXMLSpec(""), "");
}
