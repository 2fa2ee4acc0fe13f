/*
 * Checks the text that the URL builder produces and the requests that a network operation
 * prepares. The builder test replays rows of steps on a fresh builder and compares the finished
 * string and the parameter count. The operation tests use a minimal subclass and only ask it for a
 * request, so nothing is sent.
 */
#include "services/kithost/HBRURLBuilder.h"
#include "services/kithost/HBRNetworkOperation.h"

#include "tests/services/kithost/KitHostTestBundle.h"

#include <gtest/gtest.h>

TEST(HBRURLBuilder, BuildsPathsAndQueries)
{
    struct Step {
        enum Kind { Component, Escaped, Query } kind;
        platform::Value value;
        std::string name;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string url;
        std::uint64_t params;
    };
    // Pieces are joined with no separator added, hence "h.testcaf" in the last row. The question
    // mark goes before the first parameter really written: the null value for a is skipped, so b
    // gets it, c gets the ampersand, and the count is 2. Path pieces leave the count at 0.
    // Escaping works on UTF-8 bytes, so the two bytes of é become %C3%A9.
    const std::vector<Case> table = {
        {"plain path", {{Step::Component, "/spi/v2/platforms/", ""}, {Step::Escaped, "ios", ""}},
            "https://h.test/spi/v2/platforms/ios", 0},
        {"null value adds nothing",
            {{Step::Query, platform::Value(), "a"}, {Step::Query, "1", "b"}, {Step::Query, "2", "c"}},
            "https://h.test?b=1&c=2", 2},
        {"blank escaped, ampersand kept", {{Step::Query, "a b&c", "q"}}, "https://h.test?q=a%20b&c", 1},
        {"number as decimal", {{Step::Query, 42, "n"}}, "https://h.test?n=42", 1},
        {"non-ascii escaped", {{Step::Escaped, "caf\xC3\xA9 \"x\"", ""}}, "https://h.testcaf%C3%A9%20%22x%22", 0},
    };
    for (const Case& c : table) {
        HBRURLBuilder builder = HBRURLBuilder::URLWithBase("https://h.test");
        for (const Step& step : c.steps) {
            // The two path kinds dereference asString, so their rows must hold text; only Query
            // rows may hold a null or a number.
            if (step.kind == Step::Component)
                builder.appendComponent(*step.value.asString());
            else if (step.kind == Step::Escaped)
                builder.escapeAndAppendComponent(*step.value.asString());
            else
                builder.appendValue(step.value, step.name);
        }
        EXPECT_EQ(builder.URLString(), c.url) << c.name;
        EXPECT_EQ(builder.queryParams(), c.params) << c.name;
    }
}

TEST(HBRURLBuilder, URLIsNothingForInvalidText)
{
    EXPECT_TRUE(HBRURLBuilder::URLWithBase("https://h.test/a").URL().has_value());
    // The bracket opening the IPv6 host is never closed. The builder accepts the text as it is,
    // and the problem only shows when URL() is asked for a parsed result.
    EXPECT_FALSE(HBRURLBuilder::URLWithBase("https://[::1/x").URL().has_value());
}

namespace {
class PlainNetworkOperation final : public HBRNetworkOperation {
public:
    static std::shared_ptr<PlainNetworkOperation> create(const std::optional<std::string>& key)
    {
        // The optional key is dealt with in this factory call, which gives a null pointer when
        // there is none; the constructor therefore takes a plain string.
        return makeWithAPIKey<PlainNetworkOperation>(key);
    }
    explicit PlainNetworkOperation(std::string key) : HBRNetworkOperation(std::move(key)) {}
    // Ends at once without an error. No test here starts the operation; the override is there so
    // that the class can be instantiated.
    void main() override { finishWithError(std::nullopt); }
};
} // namespace

TEST(HBRNetworkOperation, NeedsAnAPIKeyAndSendsTheCommonHeaders)
{
    EXPECT_EQ(PlainNetworkOperation::create(std::nullopt), nullptr);
    auto operation = PlainNetworkOperation::create("key-1");
    ASSERT_NE(operation, nullptr);
    platform::URLRequest request = operation->mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL("https://h.test/x");
    EXPECT_EQ(request.timeoutInterval(), 10.0);
    EXPECT_EQ(request.cachePolicy(), platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    EXPECT_EQ(request.valueForHTTPHeaderField("X-Mayday-API-Key"), "key-1");
    // Version and build number appear here together and again in two headers of their own below,
    // so a new SDK version changes all three expectations.
    EXPECT_EQ(request.valueForHTTPHeaderField("User-Agent"), "com.harborkit.sdk.ios/1.6.11 (60)");
    EXPECT_EQ(request.valueForHTTPHeaderField("Accept-Charset"), "utf-8");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-Mayday-API-Client-Display-Version"), "1.6.11");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-Mayday-API-Client-Build-Version"), "60");
}

TEST(HBRNetworkOperation, DeveloperTokenComesFromConfigurationOnly)
{
    // Created before either bundle below and used with both. The token follows the bundle in place
    // when the request is built, so it cannot have been stored at creation.
    auto operation = PlainNetworkOperation::create("key-1");
    {
        KitHostTestBundle bundle(platform::Dictionary{{"Harbor", platform::Dictionary{{"APIKey", "k"}}}});
        EXPECT_FALSE(operation->mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL("https://h.test/x")
                         .valueForHTTPHeaderField("X-Mayday-Developer-Token")
                         .has_value());
    }
    KitHostTestBundle bundle(platform::Dictionary{{"Harbor", platform::Dictionary{{"DeveloperToken", "tok-9"}}}});
    EXPECT_EQ(operation->mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL("https://h.test/x")
                  .valueForHTTPHeaderField("X-Mayday-Developer-Token"),
        "tok-9");
}
