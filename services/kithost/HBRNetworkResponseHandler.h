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
// Statuses sort by rows of HBRStatusRule. The kit host's own table is kHBRNetworkStatusRules below;
// each kit that uploads through this handler names its own table in the retry policy beside its
// uploader and hands it in, so the rule one kit follows is read in one place and can change alone.
// The tables are made of the row groups below; a kit that reads a status as the others do shares the
// group, and a row changed in a group changes for every kit that names it.
//
// Header names are looked up without regard to case (HTTP/2 servers send them lower-cased), and media
// types are compared by their parsed type and charset, so "application/json;charset=UTF-8" matches
// an Accept of application/json with an Accept-Charset of utf-8.
//
// Thread: any; class operations only.

#include "platform/core/Error.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/RetryPolicy.h"
#include "platform/net/UploadOutcome.h"
#include "platform/net/URLRequest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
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

// The type's name ("RateLimited"), as logs and test failures show it rather than its bytes.
std::ostream& operator<<(std::ostream& out, HBRNetworkResponseType type);

using HBRStatusRule = platform::StatusRule<HBRNetworkResponseType>;
// A kit's rule for its requests: its statuses as response types (any status no row holds is Other),
// its back-off and its retry limit.
using HBRRetryPolicy = platform::RetryPolicy<HBRNetworkResponseType>;

// The rows the kits share, in groups a kit's table is made of (hbrStatusRules below). A status no row
// of a kit's table holds (no answer, a redirect, a method the server does not allow) is Other: not
// retried, and reported as an unexpected response.
// Answered: the server took the request.
inline constexpr HBRStatusRule kHBRAnsweredRows[] = {
    {200, 202, HBRNetworkResponseType::Success},
    {204, 204, HBRNetworkResponseType::Success},
    {304, 304, HBRNetworkResponseType::Success},
};
// Refused for good: asking again sends the same request.
inline constexpr HBRStatusRule kHBRRefusedRows[] = {
    {400, 401, HBRNetworkResponseType::ClientError},
    {403, 404, HBRNetworkResponseType::ClientError},
    {406, 406, HBRNetworkResponseType::ClientError},
    {410, 411, HBRNetworkResponseType::ClientError},
    {413, 413, HBRNetworkResponseType::ClientError},
    {419, 419, HBRNetworkResponseType::ClientError},
    {422, 422, HBRNetworkResponseType::ClientError},
    {431, 431, HBRNetworkResponseType::ClientError},
};
// Asked again later: the server timed out, is busy or failed.
inline constexpr HBRStatusRule kHBRRetriedRows[] = {
    {408, 408, HBRNetworkResponseType::Retryable},
    {420, 420, HBRNetworkResponseType::RateLimited},
    {429, 429, HBRNetworkResponseType::RateLimited},
    {500, 599, HBRNetworkResponseType::Retryable},
};

// A kit's status table: the row groups it names, in order (the first row holding a status decides).
template <std::size_t... Rows>
constexpr std::array<HBRStatusRule, (Rows + ...)> hbrStatusRules(const HBRStatusRule (&... groups)[Rows])
{
    std::array<HBRStatusRule, (Rows + ...)> table{};
    std::size_t at = 0;
    ((std::copy(std::begin(groups), std::end(groups), table.begin() + at), at += Rows), ...);
    return table;
}

// The kit host's own statuses (HBRNetworkClient::kRetryPolicy). The crash and event kits name tables
// of their own beside their uploaders (kMDYNetworkStatusRules, kTLYNetworkStatusRules).
inline constexpr auto kHBRNetworkStatusRules = hbrStatusRules(kHBRAnsweredRows, kHBRRefusedRows, kHBRRetriedRows);

// Of the client errors, those by which a server says that the body it was sent can never be taken,
// however often it is sent: malformed (400), too large (413), not understood (422). Every other
// refusal says the request around the body was wrong (a key refused, 401 and 403; nothing at the
// address, 404; a proxy wanting credentials, 407) and may be right at a later try. An uploader that
// keeps what it sends until it is taken drops only what these refuse.
inline constexpr int kHBRBodyRefusedStatuses[] = {400, 413, 422};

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
    // The status an error of errorForResponse carries; nothing for any other error.
    static std::optional<int> statusOfError(const platform::Error& error);
    // Whether `error` is a refusal of the body itself (a status of kHBRBodyRefusedStatuses).
    static bool refusesBody(const std::optional<platform::Error>& error);
    // `statusRules`: the caller's rows; a status none holds is Other.
    static void clientResponseType(const std::optional<platform::HTTPURLResponse>& response,
        const ResponseTypeHandler& handler, std::span<const HBRStatusRule> statusRules = kHBRNetworkStatusRules);
    // The exchange as an upload outcome; its error is the one handleCompletedResponse reports.
    static platform::UploadOutcome outcomeForResponse(const std::optional<platform::HTTPURLResponse>& response,
        const platform::URLRequest& forOriginalRequest, const std::optional<platform::Error>& error,
        std::span<const HBRStatusRule> statusRules = kHBRNetworkStatusRules);
    // Calls `block` with whether the outcome is RetryLater, and its error.
    static void handleCompletedResponse(const std::optional<platform::HTTPURLResponse>& response,
        const platform::URLRequest& forOriginalRequest, const std::optional<platform::Error>& error,
        const CompletionBlock& block, std::span<const HBRStatusRule> statusRules = kHBRNetworkStatusRules);
};
