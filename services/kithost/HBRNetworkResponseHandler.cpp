/*
 * Turns a response, a transport error and the original request into one upload outcome. A
 * transport error is judged first and ends the matter; otherwise the status is looked up in the
 * caller's rules, and the resulting type selects the upload result, the error and whether a wait
 * is read from the headers. The errors built here carry their status in the user info, which is
 * how the later questions about an error get it back without the response. No state is kept
 * between calls.
 */
#include "services/kithost/HBRNetworkResponseHandler.h"

#include "platform/net/HeaderValue.h"
#include "platform/net/URLError.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>
#include <cstdlib>

namespace {

// Lowercased and trimmed, as header values compare.
std::string normalized(std::string_view text)
{
    // Text that does not parse is returned as it came, neither trimmed nor lowercased, so it
    // matches only an identical string.
    platform::Result<platform::HeaderValue> parsed = platform::parseHeaderValue(text);
    return parsed.ok() ? parsed->value : std::string(text);
}

// The media type of a Content-Type or Accept value ("type/subtype", lowercased) with its charset
// (lowercased, empty when none), or nothing when the value is not a media type.
std::optional<std::pair<std::string, std::string>> mediaType(std::string_view text)
{
    platform::Result<platform::HeaderValue> parsed = platform::parseHeaderValue(text);
    if (!parsed.ok())
        return std::nullopt;
    const std::string& type = parsed->value;
    std::size_t slash = type.find('/');
    // Both sides of the slash must be present: "json", "/json" and "text/" are all turned away
    // here.
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size())
        return std::nullopt;
    return std::make_pair(type, normalized(parsed->parameter("charset").value_or("")));
}

platform::UploadResult uploadResultForType(HBRNetworkResponseType type)
{
    switch (type) {
    case HBRNetworkResponseType::Success:
        return platform::UploadResult::Sent;
    case HBRNetworkResponseType::ClientError:
        return platform::UploadResult::Refused;
    case HBRNetworkResponseType::Retryable:
    case HBRNetworkResponseType::RateLimited:
        return platform::UploadResult::RetryLater;
    case HBRNetworkResponseType::Other:
        // Leaves the switch for the return below it, which also catches a number cast to the enum
        // that names no enumerator.
        break;
    }
    return platform::UploadResult::Unexpected;
}

} // namespace

std::optional<std::string> HBRNetworkResponseHandler::headerForResponse(
    const std::optional<platform::HTTPURLResponse>& response, std::string_view key)
{
    if (!response)
        return std::nullopt;
    return response->valueForHTTPHeaderField(key);
}

double HBRNetworkResponseHandler::retryValueForResponse(const std::optional<platform::HTTPURLResponse>& response)
{
    // With no response at all, as after most transport failures, the header is absent too and the
    // default wait applies.
    std::optional<std::string> header = headerForResponse(response, "Retry-After");
    if (!header)
        return kDefaultRetryAfterSeconds;
    // Read as a number the way the platform reads a string's double value: leading number, else 0.
    const char* text = header->c_str();
    char* end = nullptr;
    double value = std::strtod(text, &end);
    // strtod leaves end at text when it read no digits, as with a value that is an HTTP date. NaN
    // is caught here because it would pass both the negative test and std::min unchanged.
    if (end == text || std::isnan(value))
        value = 0.0;
    if (value < 0)
        return kDefaultRetryAfterSeconds;
    // So "120" gives 120, "7200" gives 3600, "-5" gives 2 and "soon" gives 0; an infinite value
    // also ends at 3600.
    return std::min(value, kMaximumRetryAfterSeconds);
}

std::optional<std::string> HBRNetworkResponseHandler::requestIdForResponse(
    const std::optional<platform::HTTPURLResponse>& response)
{
    return headerForResponse(response, "X-Request-Id");
}

bool HBRNetworkResponseHandler::contentTypeForResponse(const std::optional<platform::HTTPURLResponse>& response,
    const platform::URLRequest& request)
{
    std::optional<std::string> accept = request.valueForHTTPHeaderField("Accept");
    // A request that named no media type accepts whatever came back, even no response.
    if (!accept)
        return true;
    std::optional<std::string> contentType = headerForResponse(response, "Content-Type");
    if (!contentType)
        return false;
    auto received = mediaType(*contentType);
    auto wanted = mediaType(*accept);
    // Two values that both fail to parse do not count as a match, even when their texts are equal.
    if (!received || !wanted || received->first != wanted->first)
        return false;
    std::optional<std::string> acceptCharset = request.valueForHTTPHeaderField("Accept-Charset");
    // The charset is compared only when both sides name one; a response that leaves it out passes
    // on its media type alone.
    if (!acceptCharset || received->second.empty())
        return true;
    return received->second == normalized(*acceptCharset);
}

platform::Error HBRNetworkResponseHandler::errorForCode(std::int64_t code, platform::Dictionary userInfo)
{
    return platform::Error(kHBRNetworkErrorDomain, code, std::move(userInfo));
}

std::optional<platform::Error> HBRNetworkResponseHandler::errorForResponse(
    const std::optional<platform::HTTPURLResponse>& response, HBRNetworkResponseType type, int status)
{
    if (type == HBRNetworkResponseType::Success)
        return std::nullopt;
    // Retryable and RateLimited share the code -1. The "type" entry below still tells them apart:
    // a 429 gives code -1 with type 4, a 503 code -1 with type 3.
    std::int64_t code = type == HBRNetworkResponseType::ClientError ? HBRNetworkErrorClientError
        : type == HBRNetworkResponseType::Other                     ? HBRNetworkErrorUnexpectedResponse
                                                                    : HBRNetworkErrorRetryable;
    platform::Dictionary info;
    info.set("type", static_cast<std::int64_t>(type));
    // statusOfError reads this entry back, so the key and its integer value must stay in step with
    // that method.
    info.set("status_code", status);
    // Absent headers are stored as empty strings, so all four entries are present in each error
    // built here.
    info.set("request_id", requestIdForResponse(response).value_or(""));
    info.set("content_type", headerForResponse(response, "Content-Type").value_or(""));
    return errorForCode(code, std::move(info));
}

std::optional<int> HBRNetworkResponseHandler::statusOfError(const platform::Error& error)
{
    // The domain is checked before the user info, since another domain may use the same key for
    // something else.
    if (error.domain() != kHBRNetworkErrorDomain)
        return std::nullopt;
    const platform::Value* status = error.userInfo().find("status_code");
    const std::optional<std::int64_t> code = status ? status->asInteger() : std::nullopt;
    if (!code)
        return std::nullopt;
    return static_cast<int>(*code);
}

bool HBRNetworkResponseHandler::refusesBody(const std::optional<platform::Error>& error)
{
    // Codes have meaning only within their domain, so the domain is compared before -5 is taken as
    // a client error.
    if (!error || error->domain() != kHBRNetworkErrorDomain || error->code() != HBRNetworkErrorClientError)
        return false;
    const std::optional<int> status = statusOfError(*error);
    // A 413 is found in the list and gives true; a 404 carries the same error code but is not
    // listed, so the answer is false.
    return status && std::find(std::begin(kHBRBodyRefusedStatuses), std::end(kHBRBodyRefusedStatuses), *status)
        != std::end(kHBRBodyRefusedStatuses);
}

void HBRNetworkResponseHandler::clientResponseType(const std::optional<platform::HTTPURLResponse>& response,
    const ResponseTypeHandler& handler, std::span<const HBRStatusRule> statusRules)
{
    // No response counts as status 0. The default table has no row for 0, so it comes out as
    // Other.
    const int status = response ? response->statusCode() : 0;
    // The handler is called once, before this method returns; outcomeForResponse relies on that
    // when its lambda captures locals by reference.
    handler(platform::valueForStatus(statusRules, status, HBRNetworkResponseType::Other), status);
}

platform::UploadOutcome HBRNetworkResponseHandler::outcomeForResponse(
    const std::optional<platform::HTTPURLResponse>& response, const platform::URLRequest& request,
    const std::optional<platform::Error>& error, std::span<const HBRStatusRule> statusRules)
{
    // A transport error outranks any response that came with it: the status is reported as 0 and
    // the rules are not consulted.
    if (error) {
        // Only a time-out says that the same request may fare better soon.
        if (platform::isURLError(*error, platform::URLErrorCode::TimedOut))
            return {platform::UploadResult::RetryLater, 0, retryValueForResponse(response), error};
        return {platform::UploadResult::Unexpected, 0, std::nullopt, error};
    }
    platform::UploadOutcome outcome;
    clientResponseType(response, [&](HBRNetworkResponseType type, int status) {
        // The result comes from the status alone. A 200 with the wrong media type is still Sent,
        // so it is not uploaded again, while its error carries code -4 and status 200.
        outcome.result = uploadResultForType(type);
        outcome.status = status;
        // A success whose body is not of the media type asked for is taken, but its answer is unusable.
        if (type == HBRNetworkResponseType::Success && !contentTypeForResponse(response, request))
            outcome.error = errorForResponse(response, HBRNetworkResponseType::Other, status);
        else
            outcome.error = errorForResponse(response, type, status);
        // Must follow the assignment of the result, which retryLater() depends on. Other outcomes
        // leave the wait unset.
        if (outcome.retryLater())
            outcome.retryAfterSeconds = retryValueForResponse(response);
    }, statusRules);
    return outcome;
}

void HBRNetworkResponseHandler::handleCompletedResponse(const std::optional<platform::HTTPURLResponse>& response,
    const platform::URLRequest& request, const std::optional<platform::Error>& error, const CompletionBlock& block,
    std::span<const HBRStatusRule> statusRules)
{
    const platform::UploadOutcome outcome = outcomeForResponse(response, request, error, statusRules);
    // The block runs on the caller's thread before this returns. A false retry flag does not mean
    // success; the error has to be looked at as well.
    block(outcome.retryLater(), outcome.error);
}

std::ostream& operator<<(std::ostream& out, HBRNetworkResponseType type)
{
    switch (type) {
    case HBRNetworkResponseType::Success: return out << "Success";
    case HBRNetworkResponseType::Other: return out << "Other";
    case HBRNetworkResponseType::ClientError: return out << "ClientError";
    case HBRNetworkResponseType::Retryable: return out << "Retryable";
    case HBRNetworkResponseType::RateLimited: return out << "RateLimited";
    }
    // Reached by values outside the enum: 9 prints as "HBRNetworkResponseType(9)".
    return out << "HBRNetworkResponseType(" << static_cast<std::int64_t>(type) << ")";
}
