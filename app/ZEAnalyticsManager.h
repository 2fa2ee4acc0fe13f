#pragma once
// ZEAnalyticsManager: where the screens report what the user looks at and does: screen views
// ("main", "place", ...), events (action "voice_over", name "detail_page") and audience actions
// ("Main/Place"). The screens only describe; the sink installed by the application's start-up
// decides where the reports go. Without a sink reports are dropped, so screens can run on their
// own (tests, the gallery).
//
// Thread: main.

#include <memory>
#include <string>
#include <string_view>

class ZEAnalyticsSink {
public:
    virtual ~ZEAnalyticsSink() = default;
    virtual void trackScreenView(std::string_view name) = 0;
    virtual void trackEvent(std::string_view action, std::string_view name) = 0;
    virtual void trackAudienceAction(std::string_view action) = 0;
};

class ZEAnalyticsManager {
public:
    ZEAnalyticsManager() = delete;

    static void trackScreenView(std::string_view name);
    static void trackEventForAction(std::string_view action, std::string_view name);
    static void trackAudienceAction(std::string_view action);

    // Installs where reports go from now on (nullptr: nowhere). Returns the sink it replaced.
    static std::shared_ptr<ZEAnalyticsSink> setSink(std::shared_ptr<ZEAnalyticsSink> sink);
};
