#pragma once
// WATRequestBuilder: turns stored hits into the form-encoded payload the collection service reads and
// wraps a payload in a request. A hit's payload is its "&" parameters without the "&" (so local
// entries such as "useSecure" never travel), then "ht" (the hit time in ms), "qt" (the time it
// waited, when at least 1 ms) and the cache buster "z" last.
//
// Thread: any (no state besides the user agent).

#include "services/webanalytics/WATDataStoreImpl.h"

#include "platform/net/URLRequest.h"

#include <string>
#include <vector>

class WATRequestBuilder {
public:
    enum Compression : int { None = 0, Deflate = 1, Gzip = 2 };

    WATRequestBuilder();
    explicit WATRequestBuilder(std::string userAgent) : userAgent_(std::move(userAgent)) {}

    const std::string& userAgent() const { return userAgent_; }

    std::string parametersForHit(const WATHitRecord& hit, platform::Date now) const;
    std::vector<std::string> encodeParameters(const WATParameters& parameters) const;
    static std::string encodeParameter(std::string_view name, std::string_view value);
    // Text as is, a number's decimal text; nothing for null and anything else.
    static std::optional<std::string> parameterValueToString(const platform::Value& value);

    platform::URLRequest baseRequest(const std::string& url) const;
    // The payload as the body, compressed as asked. When compression fails the body goes
    // uncompressed, without "Content-Encoding", rather than empty.
    platform::URLRequest requestPostUrl(const std::string& url, const std::string& payload, int compression) const;
    platform::URLRequest requestGetUrl(const std::string& url, const std::string& payload) const;

private:
    std::string userAgent_;
};
