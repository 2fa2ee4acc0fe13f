#include "tools/sandbox/PeerDispatcher.h"

#include "platform/core/Log.h"

#include <exception>

namespace sandbox {

PeerDispatcher::PeerDispatcher(
    std::shared_ptr<const PeerRegistry> registry, std::shared_ptr<FaultPlan> faults, std::shared_ptr<PeerRecorder> recorder)
    : registry_(std::move(registry)), faults_(std::move(faults)), recorder_(std::move(recorder))
{
}

PeerReply PeerDispatcher::serve(PeerRequest request, const PeerHandler& fallback) const
{
    if (std::optional<Fault> fault = faults_ ? faults_->take(request.path) : std::nullopt)
        return fault->isDrop() ? PeerReply::dropped() : PeerReply::rejected(*fault->status, "fault played by ze-sandbox\n");

    const PeerRegistry::Route* route = registry_ ? registry_->match(request.method, request.path, &request.pathGroups) : nullptr;
    if (!route) {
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
    if (reply.record && !reply.drop && recorder_)
        recorder_->record(route->service, request.method, request.path, *reply.record);
    return reply;
}

} // namespace sandbox
