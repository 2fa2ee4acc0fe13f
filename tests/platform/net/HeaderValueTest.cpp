/*
 * Checks the parser that splits a header value into a lower-cased main value and its named
 * parameters, first with accepted input and then with refused input.
 */
#include "platform/net/HeaderValue.h"

#include <gtest/gtest.h>

using platform::parseHeaderValue;

TEST(HeaderValueTest, ParsesValuesWithQuotedParameters)
{
    // The semicolon inside the quotes does not end the parameter, and the escaped quote loses its
    // backslash, giving a b;c"d.
    auto type = parseHeaderValue("Multipart/Form-Data; Boundary=\"a b;c\\\"d\" ; charset=utf-8");
    ASSERT_TRUE(type.ok());
    EXPECT_EQ(type->value, "multipart/form-data");
    EXPECT_EQ(type->parameter("boundary"), "a b;c\"d");
    EXPECT_EQ(type->parameter("CHARSET"), "utf-8");
    EXPECT_EQ(type->parameter("name"), std::nullopt);

    struct Case {
        const char* text;
        const char* value;
        const char* charset; // nullptr: absent
    } cases[] = {
        {"text/plain", "text/plain", nullptr},
        {"  Application/JSON\t", "application/json", nullptr},
        {"application/json;charset=UTF-8", "application/json", "UTF-8"},
        {"application/json ;  charset = \"utf-8\" ", "application/json", "utf-8"},
        {"application/json;", "application/json", nullptr},
        {"", "", nullptr},
    };
    for (const Case& c : cases) {
        auto parsed = parseHeaderValue(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed->value, c.value) << c.text;
        // Parameter names match in any case, but their values keep theirs: "UTF-8" stays as sent.
        EXPECT_EQ(parsed->parameter("charset"), c.charset ? std::optional<std::string>(c.charset) : std::nullopt) << c.text;
    }
}

TEST(HeaderValueTest, RefusesMalformedParameters)
{
    // A trailing semicolon is accepted above, but a name without "=" fails the whole value, even
    // when a good charset follows it.
    for (const char* bad : {"form-data; name=\"unterminated", "form-data; name", "a/b; x; charset=utf-8"}) {
        auto parsed = parseHeaderValue(bad);
        ASSERT_FALSE(parsed.ok()) << bad;
        EXPECT_EQ(parsed.error().code(), 400) << bad;
    }
}
