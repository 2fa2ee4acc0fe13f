#pragma once
// PeerRegistry: the routes of ze-sandbox's service peers. Each service adds its routes under its
// service name (which also names its record file, DIR/<service>.jsonl); the sandbox and the tests'
// SandboxPeerServer serve them beside the forecast documents.
//
//   void registerCorePeer(PeerRegistry& registry) {
//       registry.add("core", "POST", "/log", [](const PeerRequest& request) { ... return reply; });
//       registry.add("kithost", "GET", "/spi/v2/apps/([^/]+)/settings", settings);   // pathGroups[0]
//   }
//
// A pattern is an ECMAScript regular expression that must match the whole path (never the query);
// its groups reach the handler as PeerRequest::pathGroups. Routes are tried in the order added.
//
// Life cycle: 1. filled by the registration functions 2. read-only while served.
// Thread: add on one thread before serving; match from any thread (handlers run on the server's
// worker threads, several at once, so a handler guards whatever state it keeps).

#include "tools/sandbox/PeerReply.h"
#include "tools/sandbox/PeerRequest.h"
#include "tools/sandbox/PeerSettings.h"

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

using PeerHandler = std::function<PeerReply(const PeerRequest&)>;

class PeerRegistry {
public:
    struct Route {
        std::string service;
        std::string method;
        std::string pattern;
        std::regex expression;
        PeerHandler handler;
    };

    // Adds a route. Requires: `service` is a non-empty file-name-safe word ([A-Za-z0-9_-]), `method`
    // an HTTP method in capitals, `pattern` a valid regular expression (a bad one throws: it is a
    // programming error).
    void add(std::string service, std::string method, std::string pattern, PeerHandler handler);
    // Whether `name` can name a service: a non-empty word of [A-Za-z0-9_-].
    static bool isServiceName(std::string_view name);

    // The first route for `method` whose pattern matches the whole of `path`, with the groups it
    // matched; nullptr when none does. Owned by the registry.
    const Route* match(std::string_view method, const std::string& path, std::vector<std::string>* groups = nullptr) const;
    // Whether any route's pattern matches `path` whatever the method (to answer 405 rather than 404).
    bool matchesPath(const std::string& path) const;
    // Whether some route was added under `service`.
    bool servesService(std::string_view service) const;

    const std::vector<Route>& routes() const { return routes_; }

    // The switches the peers read while serving (see PeerSettings.h); shared with whoever sets them.
    const std::shared_ptr<PeerSettings>& settings() const { return settings_; }

private:
    std::vector<Route> routes_;
    std::shared_ptr<PeerSettings> settings_ = std::make_shared<PeerSettings>();
};

} // namespace sandbox
