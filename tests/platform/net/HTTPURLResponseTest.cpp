/*
 * Checks what a response derives from its headers, and how the header collection underneath
 * matches, replaces and joins fields by name.
 */
#include "platform/net/HTTPURLResponse.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// The media type comes out in lower case and without parameters, while the charset keeps its case
// and loses its quotes. An empty charset counts as absent, and -1 stands for an unknown length, as
// distinct from a real 0.
TEST(HTTPURLResponseTest, DerivesLengthMediaTypeAndCharsetFromTheHeaders)
{
    struct Case {
        const char* contentType;
        const char* contentLength;
        std::optional<std::string> mimeType;
        std::optional<std::string> encoding;
        std::int64_t length;
    } cases[] = {
        {"text/xml; charset=utf-8", "120", "text/xml", "utf-8", 120},
        {"Application/JSON;Charset=\"ISO-8859-1\"", "0", "application/json", "ISO-8859-1", 0},
        {"image/svg+xml; q=1; charset=", " 77 ", "image/svg+xml", std::nullopt, 77},
        // unreadable lengths are unknown
        {"text/html", "12abc", "text/html", std::nullopt, -1},
        {"text/html", "-5", "text/html", std::nullopt, -1},
        {"", "", std::nullopt, std::nullopt, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contentType);
        HTTPHeaderFields headers;
        if (*c.contentType)
            headers.set("Content-Type", c.contentType);
        // An empty string in a case leaves the header out altogether. The lower-case name also
        // shows that the response finds it in any case.
        if (*c.contentLength)
            headers.set("content-length", c.contentLength);
        HTTPURLResponse response("https://127.0.0.1/x", 200, headers);
        EXPECT_EQ(response.MIMEType(), c.mimeType);
        EXPECT_EQ(response.textEncodingName(), c.encoding);
        EXPECT_EQ(response.expectedContentLength(), c.length);
    }
}

TEST(HTTPHeaderFieldsTest, NamesMatchInAnyCaseAndAddedValuesJoin)
{
    HTTPHeaderFields headers;
    headers.set("Retry-After", "120");
    headers.add("X-Request-Id", "a");
    headers.add("x-request-id", "b");
    // Replaces the value in place: the count stays at two, and the field keeps its first position
    // and its first spelling, "Retry-After".
    headers.set("RETRY-AFTER", "60");
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.value("retry-after"), "60");
    EXPECT_EQ(headers.value("X-REQUEST-ID"), "a, b");
    EXPECT_EQ(headers.fields()[0].first, "Retry-After");
    EXPECT_TRUE(headers.remove("x-request-id"));
    EXPECT_FALSE(headers.remove("x-request-id"));
    EXPECT_FALSE(headers.value("X-Request-Id"));
}

} // namespace
} // namespace platform
