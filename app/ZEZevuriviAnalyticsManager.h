#pragma once
// ZEZevuriviAnalyticsManager: the tracker of ZEAnalyticsManager that feeds the app-measurement
// engine. Starting it configures the service platform's default app (which starts the engine);
// a view named "overview" becomes the event "view_overview", an action "button_pressed" named
// "favorite_button" the event "button_pressed_favorite_button". The engine takes only names of
// letters, digits and underscores, of at most 32 characters: any other character of a name becomes
// an underscore ("view_obs_forecast") and a longer name is cut.
//
// The engine is reached through the event log given at construction, so this library does not link
// the engine: the program that does hands its logEvent in (see ZEAnalyticsServices.h). Without one,
// events are only written to the log.
//
// Thread: main.

#include "app/ZEAnalyticsManager.h"

#include "platform/core/Value.h"

#include <functional>
#include <optional>
#include <string>

class ZEZevuriviAnalyticsManager final : public ZEAnalyticsTracker {
public:
    using EventLog = std::function<void(const std::string& name, const std::optional<platform::Dictionary>& parameters)>;

    // `logEvent` records one event in the engine (null: nowhere but the log); `configure` starts the
    // service platform (null: the default app's configuration from the options file).
    explicit ZEZevuriviAnalyticsManager(EventLog logEvent, std::function<void()> configure = nullptr);

    void startTracking() override;
    void trackViewNamed(std::string_view name) override;
    void trackEventForAction(std::string_view action, std::string_view name) override;

    void trackEvent(const std::string& name);
    void trackEvent(const std::string& name, const std::optional<platform::Dictionary>& parameters);

private:
    EventLog logEvent_;
    std::function<void()> configure_;
};
