/*
 * Builds the request that an operation starts from: a URL and timeout with the local cache
 * bypassed, plus headers for the client's identity, language, API key and an optional developer
 * token. The helpers work out the locale and token anew for each request, so nothing is cached
 * between calls.
 */
#include "services/kithost/HBRNetworkOperation.h"

#include "platform/core/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"

platform::URLRequest HBRNetworkOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(
    const std::string& url) const
{
    return mutableRequestWithDefaultHTTPHeadersForURL(url, 10.0);
}

platform::URLRequest HBRNetworkOperation::mutableRequestWithDefaultHTTPHeadersForURL(const std::string& url,
    double timeout) const
{
    platform::URLRequest request(url, timeout, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    request.setValue(userAgentString(), "User-Agent");
    request.setValue("utf-8", "Accept-Charset");
    request.setValue(localeIdentifier(), "Accept-Language");
    request.setValue(localeIdentifier(), "Content-Language");
    // Without a token the header is left out altogether, not sent empty.
    if (std::optional<std::string> token = developerToken())
        request.setValue(*token, "X-Mayday-Developer-Token");
    request.setValue(kHBRKitIdentifier, "X-Mayday-API-Client-Id");
    request.setValue(kHBRKitDisplayVersion, "X-Mayday-API-Client-Display-Version");
    request.setValue(kHBRKitBuildVersion, "X-Mayday-API-Client-Build-Version");
    request.setValue(APIKey_, "X-Mayday-API-Key");
    return request;
}

std::string HBRNetworkOperation::userAgentString()
{
    // Display version 1.2 and build 34 would give the identifier followed by "/1.2 (34)".
    return platform::strCat(kHBRKitIdentifier, "/", kHBRKitDisplayVersion, " (", kHBRKitBuildVersion, ")");
}

std::string HBRNetworkOperation::localeIdentifier()
{
    return platform::Locale::currentLocale().identifier();
}

std::optional<std::string> HBRNetworkOperation::developerToken()
{
    platform::Value harbor = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("Harbor");
    // A missing entry, one that is not a string and an empty string all count as no token. The
    // pointer refers into the local value, so the text is copied out on return.
    if (const std::string* token = harbor["DeveloperToken"].asString(); token && !token->empty())
        return *token;
    return std::nullopt;
}
