#pragma once
// FaultPlan: the faults ze-sandbox plays on chosen paths, so demos and tests can see the clients'
// retry paths and how they end when a server never finishes. A fault is written as on the command
// line:
//
//   TARGET=STATUS      every request to TARGET answers STATUS (100-599) with no handler run
//   TARGET=STATUSxN    the first N requests do, then the target is served normally
//   TARGET=drop[xN]    the connection is closed without a reply instead
//   TARGET=cut[xN]     the request is served (an upload taken and recorded) and then the
//                      connection is closed without the reply: the server has it, the client never
//                      learns so
//   TARGET=lateSECONDS[xN]
//                      the request is served (an upload taken and recorded) and its reply sent
//                      SECONDS (1 to 3600) after the request came; a client that gives up first
//                      gets nothing
//   TARGET=held[xN]    the request is served (an upload taken and recorded) and its reply held
//                      back until the sandbox is sent SIGUSR1, which answers every reply held and
//                      ends the holding for good (see SandboxServer::releaseHeld): a test answers
//                      the moment it has done what the held reply waits for
//   TARGET=empty[xN]   the request is served (an upload taken and recorded) and answered with its
//                      status alone: no body, no content type
//   TARGET=half[xN]    the request is served (an upload taken and recorded) and its reply's head,
//                      announcing the whole body, and half the body sent; then the connection
//                      closes: the client has the status, not the body
//   TARGET=hang[xN]    no reply at all: the request waits until the client gives up
//   TARGET=drip[xN]    a 200 whose body never ends: one byte every two seconds, until the client
//                      gives up (a client's idle time-out never fires on it)
//   TARGET=flood[xN]   a 200 whose body of 100 MB comes as fast as the client takes it, its length
//                      not announced (a client learns the size only by reading)
//   TARGET=redirect-host[xN]
//                      a 307 to the same path and query on another host: the sandbox's second name,
//                      "localhost" (kSecondHostName), which its certificate names too, so a client
//                      that follows it gets there and is served (see PeerDispatcher.h)
//
// TARGET is a path, beginning with "/" and matched exactly against the request's path (never its
// query), or the name of a service whose peer routes it then hits, whatever their paths
// ("audience=hang"). A request's path fault comes before its service's. A later fault for the same
// target replaces the earlier one.
//
//   FaultPlan plan;
//   plan.add(*FaultPlan::parse("/log=503x2"));
//   plan.take("/log");   // 503, then 503, then nothing
//
// Thread: any; the plan is locked, and take() consumes one use atomically, so N concurrent requests
// see exactly N faults.

#include "platform/core/Result.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

enum class FaultKind { Status, Drop, Cut, Late, Held, Empty, Half, Hang, Drip, Flood, RedirectHost };

// The name under which the sandbox plays another host; its own is its address, 127.0.0.1.
inline constexpr const char* kSecondHostName = "localhost";

struct Fault {
    // A path ("/log") or a service's name ("core").
    std::string target;
    FaultKind kind = FaultKind::Status;
    // The status to answer; set for FaultKind::Status only.
    std::optional<int> status;
    // How long the reply is held back; set for FaultKind::Late only.
    std::optional<int> seconds;
    // How many requests it hits; nothing for all of them.
    std::optional<int> count;

    bool targetsService() const { return !target.starts_with('/'); }
    bool isDrop() const { return kind == FaultKind::Drop; }
};

class FaultPlan {
public:
    // The fault written in `text`, or an error saying what is wrong with it.
    static platform::Result<Fault> parse(std::string_view text);

    void add(Fault fault);
    void remove(const std::string& target);
    void clear();

    // The fault to play for a request to `path` served by `service` (empty: no service's route),
    // using one of its N; nothing when neither has one (left).
    std::optional<Fault> take(const std::string& path, const std::string& service = {});

private:
    std::optional<Fault> takeFor(const std::string& target);

    std::mutex mutex_;
    // State below is protected by mutex_.
    std::map<std::string, Fault> faults_;
};

} // namespace sandbox
