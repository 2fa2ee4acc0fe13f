#include "app/ZEZevuriviAnalyticsManager.h"

#include "platform/core/Log.h"
#include "platform/foundation/JSONSerialization.h"
#include "services/core/ZVRApp.h"

namespace {

// The engine takes event names of at most 32 letters, digits and underscores and drops any other
// with an error. The screens' own names ("obs-forecast", "hour by hour") and the map's layers and
// times are free text, so each other character becomes an underscore and a longer name is cut.
constexpr std::size_t kMaximumEventNameLength = 32;

std::string eventName(std::string_view text)
{
    std::string name;
    for (std::size_t i = 0; i < text.size() && name.size() < kMaximumEventNameLength;) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool nameCharacter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        name += nameCharacter ? static_cast<char>(c) : '_';
        // A character of several bytes becomes one underscore.
        ++i;
        if (c >= 0x80) {
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
                ++i;
        }
    }
    return name;
}

} // namespace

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
    trackEvent(eventName("view_" + std::string(name)));
}

void ZEZevuriviAnalyticsManager::trackEventForAction(std::string_view action, std::string_view name)
{
    trackEvent(eventName(std::string(action) + "_" + std::string(name)));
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
