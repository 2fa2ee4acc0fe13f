#pragma once
// MDYURLSessionConfiguration: how a compatibility session (MDYURLSession) loads: the headers added to
// every request, and the server trust its connections use. The factories decide between the
// platform's own configurations and this one (NSURLSessionShouldBeUsed), so the kits make their
// configurations here without knowing which interface the system offers.
//
// A copy carries the additional headers, the server trust and the body cap only: the cache and the
// cookie policy are kept for callers but never applied (there is no URL cache or cookie store behind
// a connection). The trust and the cap travel with the copy so that a session made from a pinned,
// capped configuration stays pinned and capped.
//
// Thread: a plain object; not synchronised. A session works on its own copy.

#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLSessionConfiguration.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

class MDYURLSessionConfiguration;

// What the configuration factories hand out: the platform's configuration when the platform's
// session interface is used, else a compatibility configuration (never null from the factories).
using MDYAnySessionConfiguration =
    std::variant<platform::URLSessionConfiguration, std::shared_ptr<MDYURLSessionConfiguration>>;

class MDYURLSessionConfiguration {
public:
    // The platform's default configuration, or a new compatibility one.
    static MDYAnySessionConfiguration defaultSessionConfiguration();
    // The same as the default (there is no cache or cookie store to keep apart).
    static MDYAnySessionConfiguration ephemeralSessionConfiguration();
    // The platform's background configuration for `identifier`; nothing without the platform interface.
    static std::optional<platform::URLSessionConfiguration> backgroundSessionConfiguration(const std::string& identifier);
    static std::optional<platform::URLSessionConfiguration> backgroundSessionConfigurationWithIdentifier(
        const std::string& identifier);

    // A compatibility configuration trusting what the process's default transfer options trust, with
    // their body cap.
    MDYURLSessionConfiguration();

    // The headers, the trust and the body cap; nothing else (see the class comment).
    std::shared_ptr<MDYURLSessionConfiguration> copy() const;

    platform::HTTPHeaderFields HTTPAdditionalHeaders;
    // The roots and pinning evaluator of every connection of the session.
    platform::TLSTrustSettings trust;
    // The most bytes a reply's body may have; a longer one fails the task.
    std::int64_t maximumBodySize;
    // Kept for callers, not applied: an opaque cache handle and the platform's cookie policy value.
    std::shared_ptr<void> URLCache;
    std::uint64_t HTTPCookieAcceptPolicy = 0;

    // Launch events do not exist for compatibility sessions: always false.
    bool sessionSendsLaunchEvents() const { return false; }
    void setSessionSendsLaunchEvents(bool) {}
};
