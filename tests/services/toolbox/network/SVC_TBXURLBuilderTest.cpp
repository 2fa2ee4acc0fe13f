/*
 * Pins down how URL arguments are escaped, parsed and put together again. The string functions
 * work on one piece of text, the dictionary functions on a whole query, and the builder splits a
 * URL into a base and parameters and joins them on demand. Expected values are written out in
 * full, because the exact text matters: the order of pairs, the escapes used and the place of the
 * question mark.
 */
#include "services/toolbox/network/Dictionary+TBXNSDictionaryURLArgumentsAdditions.h"
#include "services/toolbox/network/SVC_TBXURLBuilder.h"
#include "services/toolbox/network/String+TBXNSStringURLArgumentsAdditions.h"

#include <gtest/gtest.h>

#include <stdexcept>

using platform::Dictionary;

TEST(TBXNSStringURLArgumentsAdditionsTest, EscapingAndUnescaping)
{
    // A space is written as %20, never as a plus, although unescaping accepts both forms.
    EXPECT_EQ(tbx_stringByEscapingForURLArgument("a b&c"), "a%20b%26c");
    EXPECT_EQ(tbx_stringByEscapingForURLArgument("!*'();:@&=+$,/?%#[]"),
        "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    // Escaping works on UTF-8 bytes, so the one letter ø becomes two escapes, %C3%B8, while the
    // four marks -_.~ stay as they are.
    EXPECT_EQ(tbx_stringByEscapingForURLArgument("Troms\xc3\xb8-_.~"), "Troms%C3%B8-_.~");
    // A plus has to become a space before the percent escapes are decoded. The other way round,
    // %2B would first turn into a plus and then into a space, giving "1 1 2".
    EXPECT_EQ(tbx_stringByUnescapingFromURLArgument("1%2B1+2"), "1+1 2");
    EXPECT_EQ(tbx_stringByUnescapingFromURLArgument("Troms%C3%B8"), "Troms\xc3\xb8");
    EXPECT_FALSE(tbx_stringByUnescapingFromURLArgument("%ZZ"));
    EXPECT_FALSE(tbx_stringByUnescapingFromURLArgument("%FF")) << "not UTF-8";
}

TEST(TBXNSDictionaryURLArgumentsAdditionsTest, ParsingKeepsTheFirstOccurrence)
{
    struct Case {
        const char* query;
        // A key without an equals sign gets an empty value, and so does one whose value cannot be
        // decoded. Only the first equals sign splits, so k=a=b gives "a=b", and empty pieces
        // between ampersands are skipped.
        Dictionary expected;
    } cases[] = {
        {"a=1&b&a=2", Dictionary{{"a", "1"}, {"b", ""}}},
        {"x=1%2B1+2", Dictionary{{"x", "1+1 2"}}},
        {"k=a=b&&", Dictionary{{"k", "a=b"}}},
        {"bad=%ZZ&ok=1", Dictionary{{"bad", ""}, {"ok", "1"}}},
        {"", Dictionary{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(tbx_dictionaryWithHttpArgumentsString(c.query), c.expected);
    }
}

TEST(TBXNSDictionaryURLArgumentsAdditionsTest, BuildingEscapesKeysAndValues)
{
    // Pairs come out in the order given, not sorted, and true is written as 1.
    EXPECT_EQ(tbx_httpArgumentsString(Dictionary{{"q", "a b&c"}, {"n", 3}, {"f", 1.5}, {"on", true}}),
        "q=a%20b%26c&n=3&f=1.5&on=1");
    // The plus in the key must travel as %2B, or it would come back as a space.
    const Dictionary round{{"a+b", "x=y"}, {"sted", "Troms\xc3\xb8"}};
    EXPECT_EQ(tbx_dictionaryWithHttpArgumentsString(tbx_httpArgumentsString(round)), round);
}

TEST(SVC_TBXURLBuilderTest, ParametersJoinTheBaseAfterOneQuestionMark)
{
    // With a query present, the fragment #top is dropped: it shows up neither in the base, nor in
    // the value of q, nor in the rebuilt URL.
    auto builder = SVC_TBXURLBuilder::builderWithString("https://example.test/search?q=1#top");
    EXPECT_EQ(builder.baseURLString(), "https://example.test/search");
    EXPECT_EQ(builder.valueForParameter("q"), "1");
    builder.setIntegerValue(2, "r");
    EXPECT_EQ(builder.URLString(), "https://example.test/search?q=1&r=2");
    EXPECT_EQ(builder.URL()->valueForQueryItem("r"), "2");
    EXPECT_EQ(builder.integerValueForParameter("r"), 2);
    EXPECT_EQ(builder.integerValueForParameter("missing"), 0);
    // Setting an existing parameter keeps its place, so q still comes before r.
    builder.setValue("x y", "q");
    EXPECT_EQ(builder.URLString(), "https://example.test/search?q=x%20y&r=2");
    builder.removeParameter("q");
    builder.removeParameter("r");
    EXPECT_EQ(builder.URLString(), "https://example.test/search");
    builder.setParameters(Dictionary{{"z", "9"}});
    EXPECT_EQ(builder.URLString(), "https://example.test/search?z=9");
    // Parameters given as numbers read back as the URL writes them.
    builder.setParameters(Dictionary{{"n", 42}, {"on", true}});
    EXPECT_EQ(builder.integerValueForParameter("n"), 42);
    EXPECT_EQ(builder.valueForParameter("n"), "42");
    EXPECT_EQ(builder.integerValueForParameter("on"), 1);
    // z is gone, as setParameters replaces the whole set instead of merging into it.
    EXPECT_EQ(builder.URLString(), "https://example.test/search?n=42&on=1");

    // Here the question mark comes after the #, so it belongs to the fragment and no parameters
    // are read.
    auto bare = SVC_TBXURLBuilder::builderWithString("https://example.test/a#frag?not-a-query");
    EXPECT_EQ(bare.baseURLString(), "https://example.test/a#frag?not-a-query");
    EXPECT_TRUE(bare.parameters().empty());
    bare.setValue("9", "z");
    EXPECT_EQ(bare.URLString(), "https://example.test/a?z=9#frag?not-a-query") << "the query goes before the fragment";
    EXPECT_EQ(bare.URL()->fragment(), "frag?not-a-query");
    EXPECT_EQ(bare.URL()->valueForQueryItem("z"), "9");
    EXPECT_THROW(SVC_TBXURLBuilder::builderWithString("not a url"), std::invalid_argument);
}

TEST(SVC_TBXURLBuilderTest, EqualityAndHash)
{
    auto a = SVC_TBXURLBuilder::builderWithString("https://example.test/p?x=1");
    auto b = SVC_TBXURLBuilder::builderWithURL(*platform::URL::URLWithString("https://example.test/p"));
    EXPECT_FALSE(a.isEqual(&b));
    b.setValue("1", "x");
    EXPECT_TRUE(a.isEqual(&b));
    // Builders that compare equal must hash alike, even when one got its parameter from the text
    // and the other through setValue.
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_FALSE(a.isEqual(nullptr));
}
