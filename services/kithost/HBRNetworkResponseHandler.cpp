#include "services/kithost/HBRNetworkResponseHandler.h"

#include "platform/net/HeaderValue.h"
#include "platform/net/URLError.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

// Lowercased and trimmed, as header values compare.
std::string normalized(std::string_view text)
{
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
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size())
        return std::nullopt;
    return std::make_pair(type, normalized(parsed->parameter("charset").value_or("")));
}

bool isClientErrorStatus(int status)
{
    switch (status) {
    case 400: case 401: case 403: case 404: case 406: case 410: case 411: case 413: case 419: case 422: case 431:
        return true;
    default:
        return false;
    }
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
    std::optional<std::string> header = headerForResponse(response, "Retry-After");
    if (!header)
        return kDefaultRetryAfterSeconds;
    // Read as a number the way the platform reads a string's double value: leading number, else 0.
    const char* text = header->c_str();
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || std::isnan(value))
        value = 0.0;
    if (value < 0)
        return kDefaultRetryAfterSeconds;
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
    if (!accept)
        return true;
    std::optional<std::string> contentType = headerForResponse(response, "Content-Type");
    if (!contentType)
        return false;
    auto received = mediaType(*contentType);
    auto wanted = mediaType(*accept);
    if (!received || !wanted || received->first != wanted->first)
        return false;
    std::optional<std::string> acceptCharset = request.valueForHTTPHeaderField("Accept-Charset");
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
    std::int64_t code = type == HBRNetworkResponseType::ClientError ? HBRNetworkErrorClientError
        : type == HBRNetworkResponseType::Other                     ? HBRNetworkErrorUnexpectedResponse
                                                                    : HBRNetworkErrorRetryable;
    platform::Dictionary info;
    info.set("type", static_cast<std::int64_t>(type));
    info.set("status_code", status);
    info.set("request_id", requestIdForResponse(response).value_or(""));
    info.set("content_type", headerForResponse(response, "Content-Type").value_or(""));
    return errorForCode(code, std::move(info));
}

void HBRNetworkResponseHandler::clientResponseType(const std::optional<platform::HTTPURLResponse>& response,
    const ResponseTypeHandler& handler)
{
    int status = response ? response->statusCode() : 0;
    HBRNetworkResponseType type = HBRNetworkResponseType::Other;
    if (status == 0)
        type = HBRNetworkResponseType::Other;
    else if (isClientErrorStatus(status))
        type = HBRNetworkResponseType::ClientError;
    else if (status == 420 || status == 429)
        type = HBRNetworkResponseType::RateLimited;
    else if (status == 408)
        type = HBRNetworkResponseType::Retryable;
    else if (status == 200 || status == 201 || status == 202 || status == 204 || status == 304)
        type = HBRNetworkResponseType::Success;
    else if (status >= 500 && status <= 599)
        type = HBRNetworkResponseType::Retryable;
    handler(type, status);
}

void HBRNetworkResponseHandler::handleCompletedResponse(const std::optional<platform::HTTPURLResponse>& response,
    const platform::URLRequest& request, const std::optional<platform::Error>& error, const CompletionBlock& block)
{
    if (error) {
        block(platform::isURLError(*error, platform::URLErrorCode::TimedOut), error);
        return;
    }
    clientResponseType(response, [&](HBRNetworkResponseType type, int status) {
        switch (type) {
        case HBRNetworkResponseType::Success:
            if (contentTypeForResponse(response, request))
                block(false, std::nullopt);
            else
                block(false, errorForResponse(response, HBRNetworkResponseType::Other, status));
            return;
        case HBRNetworkResponseType::Other:
        case HBRNetworkResponseType::ClientError:
            block(false, errorForResponse(response, type, status));
            return;
        case HBRNetworkResponseType::Retryable:
        case HBRNetworkResponseType::RateLimited:
            block(true, errorForResponse(response, type, status));
            return;
        }
    });
}
