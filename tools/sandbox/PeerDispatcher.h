#pragma once
// PeerDispatcher: how ze-sandbox answers one request, whatever transport carried it:
//   1. a fault planned for the path, else for the service whose route serves it, answers first (its
//      status, a dropped connection, no answer or a body that never ends), and no handler runs;
//   2. else the first registered route for the method and path answers; a reply with a record is
//      an accepted upload and goes to the recorder;
//   3. else 405 when a route serves the path with another method;
//   4. else the fallback (the forecast documents) when given, 404 otherwise.
// A handler that throws answers 500 and is logged; nothing from outside can end the sandbox.
//
// A request that came in under the sandbox's second name (FaultPlan's kSecondHostName, where a
// redirect-host fault sends clients) stands for one at another host: it meets no planned fault, is
// served as any other, and goes to the recorder under kOtherHostRecords, as a redirect-host fault's
// 307 does, so a test sees which service's requests left for another host and which stayed:
//   {"service":"remoteconfig","to":"https://localhost:PORT","headers":["X-Goog-Api-Key", ...],...}
//
// Thread: any; serve() runs on the server's worker threads, several at once.

#include "tools/sandbox/FaultPlan.h"
#include "tools/sandbox/PeerRecorder.h"
#include "tools/sandbox/PeerRegistry.h"

#include <memory>

namespace sandbox {

// Where the redirects to another host, and the requests that followed one there, are recorded.
inline constexpr const char* kOtherHostRecords = "redirect-host";

class PeerDispatcher {
public:
    // Null parts mean none: no routes, no faults, nothing recorded.
    PeerDispatcher(std::shared_ptr<const PeerRegistry> registry, std::shared_ptr<FaultPlan> faults,
        std::shared_ptr<PeerRecorder> recorder);

    PeerReply serve(PeerRequest request, const PeerHandler& fallback = {}) const;

    const std::shared_ptr<FaultPlan>& faults() const { return faults_; }
    const std::shared_ptr<PeerRecorder>& recorder() const { return recorder_; }

private:
    // Steps 2 to 4 above, for the request `route` matched (or none).
    PeerReply answer(PeerRequest& request, const PeerRegistry::Route* route, const PeerHandler& fallback) const;

    std::shared_ptr<const PeerRegistry> registry_;
    std::shared_ptr<FaultPlan> faults_;
    std::shared_ptr<PeerRecorder> recorder_;
};

} // namespace sandbox
