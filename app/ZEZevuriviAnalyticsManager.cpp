#include "app/ZEZevuriviAnalyticsManager.h"

#include "platform/core/Log.h"
#include "platform/foundation/JSONSerialization.h"
#include "services/core/ZVRApp.h"

ZEZevuriviAnalyticsManager::ZEZevuriviAnalyticsManager(EventLog logEvent, std::function<void()> configure)
    : logEvent_(std::move(logEvent)), configure_(configure ? std::move(configure) : [] { zvr::ZVRApp::configure(); })
{
}

void ZEZevuriviAnalyticsManager::startTracking()
{
    configure_();
    if (!logEvent_)
        platform::Log::warning("analytics", "Zevurivi - no measurement engine in this program; events are only logged");
}

void ZEZevuriviAnalyticsManager::trackViewNamed(std::string_view name)
{
    trackEvent("view_" + std::string(name));
}

void ZEZevuriviAnalyticsManager::trackEventForAction(std::string_view action, std::string_view name)
{
    trackEvent(std::string(action) + "_" + std::string(name));
}

void ZEZevuriviAnalyticsManager::trackEvent(const std::string& name)
{
    trackEvent(name, std::nullopt);
}

void ZEZevuriviAnalyticsManager::trackEvent(const std::string& name, const std::optional<platform::Dictionary>& parameters)
{
    std::string shown = "(null)";
    if (parameters) {
        auto text = platform::JSONSerialization::dataWithJSONObject(platform::Value(*parameters));
        shown = text.ok() ? *text : "(unprintable)";
    }
    platform::Log::info("analytics", "Zevurivi - Tracking event '" + name + "' with params: " + shown);
    if (logEvent_)
        logEvent_(name, parameters);
}
