#pragma once
// URLSessionConfiguration: how a URLSession loads: extra headers for every request, the time-outs,
// the per-host connection limit, the trusted roots, the body cap and, for a background session, its
// identifier.
//
// A background session has no system daemon behind it here: its tasks run in this process like any
// other, but each task's request and body are staged on disk (in `backgroundStagingDirectory`) from
// creation until completion, so a session made again with the same identifier after a restart finds
// the unfinished tasks, reports them and runs them again.
//
// `sessionSendsLaunchEvents`, `discretionary` and `allowsCellularAccess` are kept for code written
// for the platform and change nothing here: there is no launch on events, no scheduling for power,
// and no cellular interface to avoid.
//
// Thread: a plain value; not synchronised.

#include "platform/net/HTTPHeaderFields.h"
#include "platform/net/NetworkEngine.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLRequest.h"

#include <functional>
#include <optional>
#include <string>

namespace platform {

struct URLSessionConfiguration {
    static URLSessionConfiguration defaultSessionConfiguration();
    // Like the default; there is no cache or cookie store to keep apart here.
    static URLSessionConfiguration ephemeralSessionConfiguration();
    // Requires: a non-empty identifier made only of letters, digits, '.', '-' and '_'.
    static URLSessionConfiguration backgroundSessionConfiguration(std::string identifier);

    bool isBackground() const { return identifier.has_value(); }

    std::optional<std::string> identifier;
    HTTPHeaderFields HTTPAdditionalHeaders;
    // Idle time-out of each request (used when the request keeps the default).
    double timeoutIntervalForRequest = kDefaultURLRequestTimeoutInterval;
    // Limit on a whole task, however busy.
    double timeoutIntervalForResource = 7 * 24 * 3600;
    URLRequestCachePolicy requestCachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy;
    bool sessionSendsLaunchEvents = true;
    bool discretionary = false;
    bool allowsCellularAccess = true;
    // How many of this session's tasks run at once to one server (host and port); more wait for one
    // of them to end. Counted per session: other sessions' tasks, and URLConnections, neither take
    // these connections nor wait for them.
    int HTTPMaximumConnectionsPerHost = kDefaultMaximumConnectionsPerHost;
    // Trusted roots, pinning evaluator and body cap; from NetworkEngine::defaultTransferOptions().
    TLSTrustSettings trust;
    std::int64_t maximumBodySize = kDefaultMaximumBodySize;
    // Which redirects (by status) the session's tasks follow; unset: every redirect to https.
    std::function<bool(int status)> followsRedirect;
    // False: a redirect to another server is never followed (TransferOptions).
    bool followsRedirectsToOtherHosts = true;
    // Where a background session stages its tasks; empty: "<Application Support>/URLSessions/<identifier>".
    std::string backgroundStagingDirectory;
};

} // namespace platform
