#pragma once
// HBRNetworkResponseHandler: sorts a finished HTTP exchange into success, client error, rate limiting
// and retryable failure, reads the response headers that matter (Retry-After, request id, content
// type) and builds the errors of the domain "HBRNetworkError". It only says whether an outcome may be
// retried; callers count attempts and decide.
//
// As an upload outcome: a success status is Sent (with an error when the body is not of the media
// type asked for), a client error Refused, a server failure, 408 or rate limiting RetryLater with the
// server's Retry-After, a transport time-out RetryLater, and anything else Unexpected.
//
// Header names are looked up without regard to case (HTTP/2 servers send them lower-cased), and media
// types are compared by their parsed type and charset, so "application/json;charset=UTF-8" matches
// an Accept of application/json with an Accept-Charset of utf-8.
//
// Thread: any; class operations only.

#include "platform/core/Error.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/UploadOutcome.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* kHBRNetworkErrorDomain = "HBRNetworkError";

enum class HBRNetworkResponseType : std::int64_t {
    Success = 0,
    Other = 1,
    ClientError = 2,
    Retryable = 3,
    RateLimited = 4,
};

enum HBRNetworkErrorCode : std::int64_t {
    HBRNetworkErrorRetryable = -1,
    HBRNetworkErrorNoTask = -3,
    HBRNetworkErrorUnexpectedResponse = -4,
    HBRNetworkErrorClientError = -5,
    HBRNetworkErrorRetryLimitReached = -6,
};

class HBRNetworkResponseHandler {
public:
    // The longest wait a server's Retry-After may ask for. Larger values are taken as this, so a
    // hostile or broken header cannot park a request for days or overflow the back-off.
    static constexpr double kMaximumRetryAfterSeconds = 3600.0;
    static constexpr double kDefaultRetryAfterSeconds = 2.0;

    using ResponseTypeHandler = std::function<void(HBRNetworkResponseType type, int status)>;
    using CompletionBlock = std::function<void(bool retry, const std::optional<platform::Error>& error)>;

    static std::optional<std::string> headerForResponse(const std::optional<platform::HTTPURLResponse>& response,
        std::string_view key);
    // Retry-After in seconds: 2 when absent or negative, 0 when not a number, at most one hour.
    static double retryValueForResponse(const std::optional<platform::HTTPURLResponse>& response);
    static std::optional<std::string> requestIdForResponse(const std::optional<platform::HTTPURLResponse>& response);
    static bool contentTypeForResponse(const std::optional<platform::HTTPURLResponse>& response,
        const platform::URLRequest& matchesRequest);
    static platform::Error errorForCode(std::int64_t code, platform::Dictionary userInfo = {});
    static std::optional<platform::Error> errorForResponse(const std::optional<platform::HTTPURLResponse>& response,
        HBRNetworkResponseType ofType, int status);
    static void clientResponseType(const std::optional<platform::HTTPURLResponse>& response,
        const ResponseTypeHandler& handler);
    // The exchange as an upload outcome; its error is the one handleCompletedResponse reports.
    static platform::UploadOutcome outcomeForResponse(const std::optional<platform::HTTPURLResponse>& response,
        const platform::URLRequest& forOriginalRequest, const std::optional<platform::Error>& error);
    // Calls `block` with whether the outcome is RetryLater, and its error.
    static void handleCompletedResponse(const std::optional<platform::HTTPURLResponse>& response,
        const platform::URLRequest& forOriginalRequest, const std::optional<platform::Error>& error,
        const CompletionBlock& block);
};
