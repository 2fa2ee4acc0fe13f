/*
 * Checks how a response is turned into a decision, with responses built in memory and no network.
 * The tests go from the parts to the whole: status classes, the Retry-After value and the content
 * type each have a table, and a further table then checks the combined verdict both as a callback
 * and as an upload outcome. The remaining tests cover the facts stored in an error and the printed
 * names of the response types. Nothing is shared between tests except two small helpers, so they
 * can run in any order.
 */
#include "services/kithost/HBRNetworkResponseHandler.h"

#include "platform/net/URLError.h"

#include <gtest/gtest.h>

namespace {

// Header names are passed on as written. The tests spell them in different cases to show that the
// lookup ignores case.
platform::HTTPURLResponse response(int status, std::vector<std::pair<std::string, std::string>> headers = {})
{
    platform::HTTPHeaderFields fields;
    for (const auto& [name, value] : headers)
        fields.set(name, value);
    return platform::HTTPURLResponse("https://settings.example.test/x", status, fields);
}

// Turns the callback form into a return value. This works only because the handler calls back
// before it returns; the status passed along with the type is dropped.
HBRNetworkResponseType typeOf(const std::optional<platform::HTTPURLResponse>& r)
{
    HBRNetworkResponseType result{};
    HBRNetworkResponseHandler::clientResponseType(r, [&](HBRNetworkResponseType type, int) { result = type; });
    return result;
}

} // namespace

TEST(HBRNetworkResponseHandler, ClassifiesStatuses)
{
    using T = HBRNetworkResponseType;
    // The classes do not follow the hundreds. 203 and 206 are not successes while 304 is, 402 is
    // not among the client errors, and 408 is retried although it is a 4xx. The 5xx range ends at
    // 599, so 600 falls to Other.
    const std::vector<std::pair<int, T>> table = {
        {200, T::Success}, {201, T::Success}, {202, T::Success}, {204, T::Success}, {304, T::Success},
        {203, T::Other}, {100, T::Other}, {206, T::Other}, {301, T::Other}, {402, T::Other}, {600, T::Other},
        {0, T::Other},
        {400, T::ClientError}, {401, T::ClientError}, {403, T::ClientError}, {404, T::ClientError},
        {406, T::ClientError}, {410, T::ClientError}, {411, T::ClientError}, {413, T::ClientError},
        {419, T::ClientError}, {422, T::ClientError}, {431, T::ClientError},
        {408, T::Retryable}, {500, T::Retryable}, {503, T::Retryable}, {599, T::Retryable},
        {420, T::RateLimited}, {429, T::RateLimited},
    };
    for (const auto& [status, type] : table)
        EXPECT_EQ(typeOf(response(status)), type) << status;
    // Without a response there is no status to judge, and the type is the same as for an unlisted
    // status.
    EXPECT_EQ(typeOf(std::nullopt), T::Other);
}

TEST(HBRNetworkResponseHandler, RetryAfter)
{
    // An absent or negative value gives the default 2, while text that is not a number gives 0.
    // \"1.5\" stays below 2 here, because the lower bound belongs to the client's delay
    // calculation and not to this function. \"1e400\" is too large for a double and ends at the
    // one-hour cap.
    const std::vector<std::pair<std::optional<std::string>, double>> table = {
        {std::nullopt, 2.0}, {"30", 30.0}, {"-5", 2.0}, {"1.5", 1.5}, {"soon", 0.0}, {"0", 0.0},
        // A server cannot park a request for longer than an hour, nor overflow the back-off.
        {"86400", 3600.0}, {"1e400", 3600.0}, {"inf", 3600.0}, {"nan", 0.0},
    };
    for (const auto& [header, expected] : table) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (header)
            headers.emplace_back("retry-after", *header);
        EXPECT_DOUBLE_EQ(HBRNetworkResponseHandler::retryValueForResponse(response(503, headers)), expected)
            << header.value_or("(absent)");
    }
}

TEST(HBRNetworkResponseHandler, ContentTypeMatchesRequest)
{
    struct Case {
        std::optional<std::string> accept;
        std::optional<std::string> acceptCharset;
        std::optional<std::string> contentType;
        bool matches;
    };
    // A request without Accept matches anything, but one with Accept needs a content type in the
    // answer. The charset counts only when the request asked for one and the answer names one;
    // letter case and quotes round it make no difference.
    const std::vector<Case> table = {
        {std::nullopt, std::nullopt, std::nullopt, true},
        {std::nullopt, "utf-8", "text/html", true},
        {"application/json", std::nullopt, std::nullopt, false},
        {"application/json", "utf-8", "application/json", true},
        {"application/json", "utf-8", "application/json; charset=UTF-8", true},
        {"application/json", "utf-8", "Application/JSON;charset=utf-8", true},
        {"application/json", "utf-8", "application/json; charset=\"utf-8\"", true},
        {"application/json", "utf-8", "application/json; charset=iso-8859-1", false},
        {"application/json", std::nullopt, "application/json; charset=iso-8859-1", true},
        {"application/json", "utf-8", "text/html", false},
        {"application/json", "utf-8", "garbage", false},
    };
    for (const Case& c : table) {
        platform::URLRequest request("https://settings.example.test/x");
        if (c.accept)
            request.setValue(*c.accept, "Accept");
        if (c.acceptCharset)
            request.setValue(*c.acceptCharset, "Accept-Charset");
        std::vector<std::pair<std::string, std::string>> headers;
        if (c.contentType)
            headers.emplace_back("content-type", *c.contentType);
        EXPECT_EQ(HBRNetworkResponseHandler::contentTypeForResponse(response(200, headers), request), c.matches)
            << c.accept.value_or("-") << " / " << c.contentType.value_or("-");
    }
}

// Runs each case through both entry points, the callback and the upload outcome, so that the two
// cannot drift apart in how they judge the same response.
TEST(HBRNetworkResponseHandler, CompletedResponseDecidesRetryAndError)
{
    struct Case {
        const char* name;
        std::optional<platform::HTTPURLResponse> response;
        std::optional<platform::Error> transportError;
        bool retry;
        // Empty when the case must end without an error. The domain is then not compared.
        std::optional<std::int64_t> code;
        std::string domain;
        platform::UploadResult result;
    };
    using R = platform::UploadResult;
    platform::Error timeout = platform::makeURLError(platform::URLErrorCode::TimedOut);
    platform::Error offline = platform::makeURLError(platform::URLErrorCode::NotConnectedToInternet);
    platform::Error cancelled = platform::makeURLError(platform::URLErrorCode::Cancelled);
    // A wrong content type still counts as Sent, because the server took the request, yet the
    // callback reports error -4. A transport error keeps its own code and domain, and of the three
    // only the timeout is retried: being offline or cancelled ends the request.
    const std::vector<Case> table = {
        {"ok", response(200, {{"Content-Type", "application/json"}}), std::nullopt, false, std::nullopt, "", R::Sent},
        {"wrong type", response(200, {{"Content-Type", "text/html"}}), std::nullopt, false, -4, kHBRNetworkErrorDomain, R::Sent},
        {"other", response(203), std::nullopt, false, -4, kHBRNetworkErrorDomain, R::Unexpected},
        {"client", response(404), std::nullopt, false, -5, kHBRNetworkErrorDomain, R::Refused},
        {"server", response(503), std::nullopt, true, -1, kHBRNetworkErrorDomain, R::RetryLater},
        {"rate", response(429), std::nullopt, true, -1, kHBRNetworkErrorDomain, R::RetryLater},
        {"timeout", std::nullopt, timeout, true, timeout.code(), platform::kURLErrorDomain, R::RetryLater},
        {"offline", std::nullopt, offline, false, offline.code(), platform::kURLErrorDomain, R::Unexpected},
        {"cancelled", std::nullopt, cancelled, false, cancelled.code(), platform::kURLErrorDomain, R::Unexpected},
    };
    platform::URLRequest request("https://settings.example.test/x");
    request.setValue("application/json", "Accept");
    for (const Case& c : table) {
        int calls = 0;
        // The count is read right after the call, so the callback must run exactly once and before
        // the function returns.
        HBRNetworkResponseHandler::handleCompletedResponse(c.response, request, c.transportError,
            [&](bool retry, const std::optional<platform::Error>& error) {
                ++calls;
                EXPECT_EQ(retry, c.retry) << c.name;
                EXPECT_EQ(error.has_value(), c.code.has_value()) << c.name;
                // Both sides are tested because a mismatch has only been recorded above, and the
                // test goes on.
                if (error && c.code) {
                    EXPECT_EQ(error->code(), *c.code) << c.name;
                    EXPECT_EQ(error->domain(), c.domain) << c.name;
                }
            });
        EXPECT_EQ(calls, 1) << c.name;

        const platform::UploadOutcome outcome = HBRNetworkResponseHandler::outcomeForResponse(c.response, request, c.transportError);
        EXPECT_EQ(outcome.result, c.result) << c.name;
        // A status of 0 stands for a request that got no HTTP answer.
        EXPECT_EQ(outcome.status, c.response ? c.response->statusCode() : 0) << c.name;
        // Only a retry carries a wait, the server's or the default.
        EXPECT_EQ(outcome.retryAfterSeconds, c.retry ? std::optional<double>(2.0) : std::nullopt) << c.name;
    }
}

TEST(HBRNetworkResponseHandler, ErrorCarriesResponseFacts)
{
    auto r = response(429, {{"x-request-id", "req-7"}, {"content-type", "text/plain"}});
    std::optional<platform::Error> error =
        HBRNetworkResponseHandler::errorForResponse(r, HBRNetworkResponseType::RateLimited, 429);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -1);
    // The type is stored as its enumerator's number, so reordering HBRNetworkResponseType would
    // change what this entry holds.
    EXPECT_EQ(error->userInfo().find("type")->asInteger(), 4);
    EXPECT_EQ(error->userInfo().find("status_code")->asInteger(), 429);
    EXPECT_EQ(*error->userInfo().find("request_id")->asString(), "req-7");
    EXPECT_EQ(*error->userInfo().find("content_type")->asString(), "text/plain");

    std::optional<platform::Error> bare = HBRNetworkResponseHandler::errorForResponse(response(422),
        HBRNetworkResponseType::ClientError, 422);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->code(), -5);
    // A response without a request id still gets the entry, as an empty string, so a reader need
    // not handle a missing key.
    EXPECT_EQ(*bare->userInfo().find("request_id")->asString(), "");
    // A success yields no error object at all.
    EXPECT_FALSE(HBRNetworkResponseHandler::errorForResponse(response(200), HBRNetworkResponseType::Success, 200));
}

// A failed comparison names the types rather than printing the bytes of the value.
TEST(HBRNetworkResponseHandler, AResponseTypePrintsAsItsName)
{
    const std::pair<HBRNetworkResponseType, const char*> names[] = {
        {HBRNetworkResponseType::Success, "Success"}, {HBRNetworkResponseType::Other, "Other"},
        {HBRNetworkResponseType::ClientError, "ClientError"}, {HBRNetworkResponseType::Retryable, "Retryable"},
        {HBRNetworkResponseType::RateLimited, "RateLimited"},
    };
    // PrintToString is what gtest uses for the operands of a failed comparison, so checking it
    // covers the failure messages too.
    for (const auto& [type, name] : names)
        EXPECT_EQ(::testing::PrintToString(type), name);
}
