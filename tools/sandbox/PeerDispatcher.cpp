#include "tools/sandbox/PeerDispatcher.h"

#include "platform/core/Log.h"

#include <exception>

namespace sandbox {

PeerDispatcher::PeerDispatcher(
    std::shared_ptr<const PeerRegistry> registry, std::shared_ptr<FaultPlan> faults, std::shared_ptr<PeerRecorder> recorder)
    : registry_(std::move(registry)), faults_(std::move(faults)), recorder_(std::move(recorder))
{
}

namespace {

PeerReply played(const Fault& fault)
{
    switch (fault.kind) {
    case FaultKind::Status: return PeerReply::rejected(*fault.status, "fault played by ze-sandbox\n");
    case FaultKind::Drop: return PeerReply::unanswered(PeerReply::Delivery::Drop);
    case FaultKind::Hang: return PeerReply::unanswered(PeerReply::Delivery::Hang);
    case FaultKind::Drip: return PeerReply::unanswered(PeerReply::Delivery::Drip);
    case FaultKind::Flood: return PeerReply::unanswered(PeerReply::Delivery::Flood);
    }
    return PeerReply::rejected(500, "unknown fault\n");
}

} // namespace

PeerReply PeerDispatcher::serve(PeerRequest request, const PeerHandler& fallback) const
{
    const PeerRegistry::Route* route = registry_ ? registry_->match(request.method, request.path, &request.pathGroups) : nullptr;
    if (std::optional<Fault> fault = faults_ ? faults_->take(request.path, route ? route->service : std::string()) : std::nullopt)
        return played(*fault);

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
    if (reply.record && reply.delivery == PeerReply::Delivery::Answer && recorder_)
        recorder_->record(route->service, request.method, request.path, *reply.record);
    return reply;
}

} // namespace sandbox
