#pragma once
// HBRNetworkOperation: the base of the kit host's network operations. It builds requests that carry
// the kit host's common headers and the application's API key; an operation cannot exist without a
// key.
//
// The developer token is configuration, not code: it comes from the "DeveloperToken" entry of the
// information dictionary's "Harbor" dictionary, and the header is left out when none is configured.
//
// Thread: any; requests are built on the caller's thread.

#include "services/kithost/HBRAsyncOperation.h"

#include "platform/net/URLRequest.h"

#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kHBRKitIdentifier = "com.harborkit.sdk.ios";
inline constexpr const char* kHBRKitDisplayVersion = "1.6.11";
inline constexpr const char* kHBRKitBuildVersion = "60";

class HBRNetworkOperation : public HBRAsyncOperation {
public:
    const std::string& APIKey() const { return APIKey_; }

    // The request with the default headers and a time-out of 10 seconds. Subclasses add their own.
    virtual platform::URLRequest mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(const std::string& url) const;
    platform::URLRequest mutableRequestWithDefaultHTTPHeadersForURL(const std::string& url, double timeout) const;

    static std::string userAgentString();
    static std::string localeIdentifier();
    // The configured developer token, if any.
    static std::optional<std::string> developerToken();

protected:
    explicit HBRNetworkOperation(std::string APIKey) : APIKey_(std::move(APIKey)) {}

    // For subclasses' factories: nothing when the key is missing.
    template <typename Operation, typename... Args>
    static std::shared_ptr<Operation> makeWithAPIKey(const std::optional<std::string>& key, Args&&... args)
    {
        if (!key)
            return nullptr;
        return std::shared_ptr<Operation>(new Operation(*key, std::forward<Args>(args)...));
    }

private:
    const std::string APIKey_;
};
