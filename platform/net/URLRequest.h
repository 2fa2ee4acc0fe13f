#pragma once
// URLRequest: what to load: the address, the method, header fields, a body, the time-out interval
// and the cache policy. A plain value; the loaders copy it when a load starts.
//
// The time-out is an idle interval, as on the platform: the load fails with "timed out" when no
// byte moves in either direction for that many seconds, however long the whole transfer takes.
//
// There is no local URL cache in this system, so every cache policy loads from the network; the
// policy is kept so that code written for the platform can set and read it.
//
// Thread: a plain value; not synchronised.

#include "platform/core/Value.h"
#include "platform/net/HTTPHeaderFields.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

enum class URLRequestCachePolicy {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
    ReloadIgnoringLocalAndRemoteCacheData = 4,
    ReloadRevalidatingCacheData = 5,
};

inline constexpr double kDefaultURLRequestTimeoutInterval = 60.0;

class URLRequest {
public:
    URLRequest() = default;
    explicit URLRequest(std::string url, double timeoutInterval = kDefaultURLRequestTimeoutInterval,
        URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy)
        : url_(std::move(url)), timeoutInterval_(timeoutInterval), cachePolicy_(cachePolicy)
    {
    }

    const std::string& url() const { return url_; }
    void setURL(std::string url) { url_ = std::move(url); }

    // "GET" unless set.
    const std::string& HTTPMethod() const { return method_; }
    void setHTTPMethod(std::string method) { method_ = std::move(method); }

    const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }
    // The value of the header `field` (any letter case), or nullopt.
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const { return headers_.value(field); }
    // Sets `field` to `value`, replacing an earlier value.
    void setValue(std::string_view value, std::string_view field) { headers_.set(field, value); }
    // Adds `value` to `field`, joined to an earlier value with ", ".
    void addValue(std::string_view value, std::string_view field) { headers_.add(field, value); }

    const Data& HTTPBody() const { return body_; }
    void setHTTPBody(Data body) { body_ = std::move(body); }

    // Seconds without any transfer before the load fails with "timed out"; > 0.
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

    URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }

    friend bool operator==(const URLRequest&, const URLRequest&) = default;

private:
    std::string url_;
    std::string method_ = "GET";
    HTTPHeaderFields headers_;
    Data body_;
    double timeoutInterval_ = kDefaultURLRequestTimeoutInterval;
    URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
};

} // namespace platform
