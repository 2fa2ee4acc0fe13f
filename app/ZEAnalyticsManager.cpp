#include "app/ZEAnalyticsManager.h"

namespace {

std::shared_ptr<ZEAnalyticsSink>& currentSink()
{
    static std::shared_ptr<ZEAnalyticsSink> sink;
    return sink;
}

} // namespace

void ZEAnalyticsManager::trackScreenView(std::string_view name)
{
    if (auto sink = currentSink())
        sink->trackScreenView(name);
}

void ZEAnalyticsManager::trackEventForAction(std::string_view action, std::string_view name)
{
    if (auto sink = currentSink())
        sink->trackEvent(action, name);
}

void ZEAnalyticsManager::trackAudienceAction(std::string_view action)
{
    if (auto sink = currentSink())
        sink->trackAudienceAction(action);
}

std::shared_ptr<ZEAnalyticsSink> ZEAnalyticsManager::setSink(std::shared_ptr<ZEAnalyticsSink> sink)
{
    currentSink().swap(sink);
    return sink;
}
