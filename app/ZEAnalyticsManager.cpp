#include "app/ZEAnalyticsManager.h"

#include "platform/core/SharedInstances.h"

#include <string>

namespace {

// Sends each view and event to every tracker in list order, and audience actions to the audience.
class FanOut final : public ZEAnalyticsSink {
public:
    FanOut(std::vector<std::shared_ptr<ZEAnalyticsTracker>> trackers, ZEAnalyticsManager::AudienceAction audience)
        : trackers_(std::move(trackers)), audience_(std::move(audience))
    {
    }

    void trackScreenView(std::string_view name) override
    {
        for (const auto& tracker : trackers_)
            tracker->trackViewNamed(name);
    }
    void trackEvent(std::string_view action, std::string_view name) override
    {
        for (const auto& tracker : trackers_)
            tracker->trackEventForAction(action, name);
    }
    void trackAudienceAction(std::string_view action) override
    {
        if (audience_)
            audience_(action);
    }

private:
    const std::vector<std::shared_ptr<ZEAnalyticsTracker>> trackers_;
    const ZEAnalyticsManager::AudienceAction audience_;
};

struct State {
    std::shared_ptr<ZEAnalyticsSink> sink;
    bool started = false;
};

State& state()
{
    static platform::SharedInstance<State> state;
    return *state;
}

} // namespace

bool ZEAnalyticsManager::startTracking(std::vector<std::shared_ptr<ZEAnalyticsTracker>> trackers, AudienceAction audience)
{
    if (state().started)
        return false;
    state().started = true;
    // Installed before the trackers start: what a tracker reports while starting goes out too.
    auto fanOut = std::make_shared<FanOut>(trackers, std::move(audience));
    state().sink = fanOut;
    for (const auto& tracker : trackers)
        tracker->startTracking();
    return true;
}

bool ZEAnalyticsManager::isTracking()
{
    return state().started;
}

void ZEAnalyticsManager::trackScreenView(std::string_view name)
{
    // A copy, so a sink replaced during the call lives until the call is over.
    if (auto sink = state().sink)
        sink->trackScreenView(name);
}

void ZEAnalyticsManager::trackEventForAction(std::string_view action, std::string_view name)
{
    if (auto sink = state().sink)
        sink->trackEvent(action, name);
}

void ZEAnalyticsManager::trackAudienceAction(std::string_view action)
{
    if (auto sink = state().sink)
        sink->trackAudienceAction(action);
}

std::shared_ptr<ZEAnalyticsSink> ZEAnalyticsManager::setSink(std::shared_ptr<ZEAnalyticsSink> sink)
{
    state().sink.swap(sink);
    return sink;
}
