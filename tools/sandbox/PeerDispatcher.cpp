/*
 * Turns one request into one reply, leaving its trace with the recorder on the way. serve()
 * matches the route first, since both the fault lookup and the border record need its service, and
 * the match also fills the path groups the handler will read. It then picks one of three paths: a
 * request that came to the second host, a planned fault, or a plain answer. All that are really
 * served end in answer(), which runs the handler and records what it accepted. Faults that reshape
 * a reply are applied after answer() returns.
 */
#include "tools/sandbox/PeerDispatcher.h"

#include "platform/core/Log.h"
#include "platform/net/HTTPHeaderFields.h"

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

namespace sandbox {

PeerDispatcher::PeerDispatcher(
    std::shared_ptr<const PeerRegistry> registry, std::shared_ptr<FaultPlan> faults, std::shared_ptr<PeerRecorder> recorder)
    : registry_(std::move(registry)), faults_(std::move(faults)), recorder_(std::move(recorder))
{
}

namespace {

// The name and port of the Host the request was sent to ("127.0.0.1", "8443").
std::pair<std::string, std::string> hostOf(const PeerRequest& request)
{
    const std::string host = request.header("Host").value_or("");
    // The last colon splits off the port unless a ']' follows it, which means the colon belongs to
    // a bracketed IPv6 address. "[::1]" is therefore returned whole with no port, while
    // "[::1]:8443" gives "[::1]" and "8443".
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || host.find(']', colon) != std::string::npos)
        return {host, ""};
    return {host.substr(0, colon), host.substr(colon + 1)};
}

bool cameToSecondHost(const PeerRequest& request)
{
    // The port plays no part: both names are reached at the same one, so only the name tells the
    // hosts apart.
    return platform::equalsIgnoringASCIICase(hostOf(request).first, kSecondHostName);
}

// What the recorder keeps of a request at the border between the hosts: which service, which
// headers (by name: their values may be secrets) and how large a body it carried.
PeerRecord borderRecord(const PeerRequest& request, const std::string& service, const std::string& step, const std::string& to)
{
    platform::Array headers;
    for (const auto& [name, value] : request.headers)
        if (!platform::equalsIgnoringASCIICase(name, "Host"))
            headers.push_back(name);
    // An empty service means no route matched, and such a request is filed as "forecast". The
    // query is kept only as a yes or no, since its text may hold values as private as those of the
    // headers.
    platform::Dictionary record{
        {"service", service.empty() ? std::string("forecast") : service},
        {"step", step},
        {"to", to},
        {"query", !request.rawQuery.empty()},
        {"bodyBytes", static_cast<std::int64_t>(request.body.size())},
        {"headers", std::move(headers)},
    };
    return PeerRecord{platform::Value(std::move(record)),
        step + " " + request.method + " " + request.path + " of " + (service.empty() ? std::string("forecast") : service) + " to " + to};
}

// "https://NAME:PORT" of `name` at the port the request came to.
std::string originAt(const PeerRequest& request, const std::string& name)
{
    const std::string port = hostOf(request).second;
    return "https://" + name + (port.empty() ? "" : ":" + port);
}

PeerReply redirectedTo(const PeerRequest& request, const std::string& origin)
{
    // A 307 makes the client repeat the same method and body at the new place, where a 302 could
    // turn a POST into a GET. The raw path and query go into Location, because decoded text could
    // hold spaces or other characters that change the URL.
    PeerReply reply = PeerReply::rejected(307, "moved to another host\n");
    reply.headers.emplace_back("Location", origin + request.rawPath + (request.rawQuery.empty() ? "" : "?" + request.rawQuery));
    return reply;
}

PeerReply played(const Fault& fault)
{
    // The kinds that break out of the switch are handled by serve() before it calls this, so they
    // do not reach the 500 from there. A Status fault must carry its status, as it is dereferenced
    // unchecked.
    switch (fault.kind) {
    case FaultKind::Status: return PeerReply::rejected(*fault.status, "fault played by ze-sandbox\n");
    case FaultKind::Drop: return PeerReply::unanswered(PeerReply::Delivery::Drop);
    case FaultKind::Cut:
    case FaultKind::Late:
    case FaultKind::Held:
    case FaultKind::Empty:
    case FaultKind::Half: break; // answered where the request is served
    case FaultKind::Hang: return PeerReply::unanswered(PeerReply::Delivery::Hang);
    case FaultKind::Drip: return PeerReply::unanswered(PeerReply::Delivery::Drip);
    case FaultKind::Flood: return PeerReply::unanswered(PeerReply::Delivery::Flood);
    case FaultKind::RedirectHost: break; // answered where the request is known
    }
    return PeerReply::rejected(500, "unknown fault\n");
}

} // namespace

PeerReply PeerDispatcher::serve(PeerRequest request, const PeerHandler& fallback) const
{
    const PeerRegistry::Route* route = registry_ ? registry_->match(request.method, request.path, &request.pathGroups) : nullptr;
    const std::string service = route ? route->service : std::string();
    const std::string secondHost = originAt(request, kSecondHostName);
    // This test stands before the fault lookup. After it, a redirect-host fault could meet the
    // request it had just redirected and send it round again.
    if (cameToSecondHost(request)) {
        // Recorded first: what the request carried is what left, whatever the answer.
        if (recorder_)
            recorder_->record(kOtherHostRecords, request.method, request.path, borderRecord(request, service, "followed", secondHost));
        return answer(request, route, fallback);
    }
    if (std::optional<Fault> fault = faults_ ? faults_->take(request.path, service) : std::nullopt) {
        if (fault->kind == FaultKind::Cut || fault->kind == FaultKind::Late || fault->kind == FaultKind::Held
            || fault->kind == FaultKind::Empty || fault->kind == FaultKind::Half) {
            // Served and kept as any request is; only the reply never leaves, leaves late, leaves
            // without its body or with half of it.
            PeerReply reply = answer(request, route, fallback);
            // The delivery is changed only now because answer() records an upload only while its
            // delivery is Answer; changed earlier, a cut upload would leave no record. A reply
            // whose handler chose another delivery keeps it.
            if (reply.delivery == PeerReply::Delivery::Answer) {
                switch (fault->kind) {
                case FaultKind::Cut: reply.delivery = PeerReply::Delivery::Drop; break;
                case FaultKind::Late: reply.lateSeconds = *fault->seconds; break;
                case FaultKind::Held: reply.held = true; break;
                // The content type goes with the body, as a reply lacking both is sent without
                // either. The status and headers stay.
                case FaultKind::Empty:
                    reply.body.clear();
                    reply.contentType.clear();
                    break;
                // Half is the one kind left here, as the outer condition lets in five and the
                // other four have their own case.
                default: reply.delivery = PeerReply::Delivery::Half; break;
                }
            }
            return reply;
        }
        if (fault->kind != FaultKind::RedirectHost)
            return played(*fault);
        // A redirected request leaves a "redirected" record here, and a "followed" one if the
        // client comes back under the second name. A "redirected" record alone thus shows a client
        // that did not follow. No handler runs for this first request.
        if (recorder_)
            recorder_->record(kOtherHostRecords, request.method, request.path, borderRecord(request, service, "redirected", secondHost));
        return redirectedTo(request, secondHost);
    }
    return answer(request, route, fallback);
}

PeerReply PeerDispatcher::answer(PeerRequest& request, const PeerRegistry::Route* route, const PeerHandler& fallback) const
{
    if (!route) {
        // Asked before the fallback, so a path that belongs to a peer is not handed to the
        // fallback because of a wrong method.
        if (registry_ && registry_->matchesPath(request.path))
            return PeerReply::rejected(405, "method not allowed\n");
        if (fallback)
            return fallback(request);
        return PeerReply::rejected(404, "not found\n");
    }
    PeerReply reply;
    try {
        reply = route->handler(request);
    } catch (const std::exception& e) {
        platform::Log::error("ze-sandbox", route->service + " peer failed on " + request.method + " " + request.path + ": " + e.what());
        return PeerReply::rejected(500, "internal error\n");
    }
    // Recorded before the reply is returned, so the upload has been through the recorder by the
    // time a client can see its answer. A record on a reply with any other delivery is dropped.
    if (reply.record && reply.delivery == PeerReply::Delivery::Answer && recorder_)
        recorder_->record(route->service, request.method, request.path, *reply.record);
    return reply;
}

} // namespace sandbox
