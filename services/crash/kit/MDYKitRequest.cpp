/*
 * Builds a fresh request from the arguments, the kit's constants and what HBRNetworkOperation
 * returns during the call, and keeps nothing between calls.
 */
#include "services/crash/kit/MDYKitRequest.h"

#include "services/crash/kit/MDYKitConstants.h"
#include "services/kithost/HBRNetworkOperation.h"

platform::URLRequest MDYKitRequest(const std::string& url, double timeout, const std::optional<std::string>& APIKey)
{
    platform::URLRequest request(url, timeout, platform::URLRequestCachePolicy::ReloadIgnoringLocalCacheData);
    // Read once, so the two language headers of a request carry the same value.
    const std::string locale = HBRNetworkOperation::localeIdentifier();
    request.setValue(kMDYUserAgent, "User-Agent");
    request.setValue("application/json", "Accept");
    request.setValue("utf-8", "Accept-Charset");
    request.setValue(locale, "Accept-Language");
    request.setValue(locale, "Content-Language");
    // The developer token is configuration (the kit host's), and left out when none is configured.
    if (const std::optional<std::string> token = HBRNetworkOperation::developerToken())
        request.setValue(*token, "X-Mayday-Developer-Token");
    request.setValue(kMDYKitIdentifier, "X-Mayday-API-Client-Id");
    request.setValue(kMDYKitDisplayVersion, "X-Mayday-API-Client-Display-Version");
    request.setValue(kMDYKitBuildVersion, "X-Mayday-API-Client-Build-Version");
    // Tests presence, not content: an APIKey holding an empty string still reaches setValue, and
    // only nullopt skips the header.
    if (APIKey)
        request.setValue(*APIKey, "X-Mayday-API-Key");
    return request;
}
