#pragma once
// ZEAnalyticsManager: where the screens and managers report what the user looks at and does: screen
// views ("main", "place", ...), events (action "voice_over", name "detail_page") and audience actions
// ("Main/Place", "gauge.STARTED"). The callers only describe; startTracking() decides where the
// reports go: each view and event to every tracker in list order (the web-analytics tracker first,
// the measurement engine second, see ZEAnalyticsServices.h), each audience action to the audience
// measurement.
//
// Life cycle: 1. not tracking: reports are dropped, so screens run on their own (tests, the
// gallery); 2. startTracking(): the first call installs the trackers and starts each in list order;
// later calls do nothing; 3. tracking until the end of the process.
//
//   ZEAnalyticsManager::startTracking({webAnalytics, measurement}, [](std::string_view action) { ... });
//   ZEAnalyticsManager::trackScreenView("overview");
//
// Thread: main.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// One destination of the views and events.
class ZEAnalyticsTracker {
public:
    virtual ~ZEAnalyticsTracker() = default;
    virtual void startTracking() = 0;
    virtual void trackViewNamed(std::string_view name) = 0;
    virtual void trackEventForAction(std::string_view action, std::string_view name) = 0;
};

// Where reports go; what startTracking installs, and what tests install to see the reports.
class ZEAnalyticsSink {
public:
    virtual ~ZEAnalyticsSink() = default;
    virtual void trackScreenView(std::string_view name) = 0;
    virtual void trackEvent(std::string_view action, std::string_view name) = 0;
    virtual void trackAudienceAction(std::string_view action) = 0;
};

class ZEAnalyticsManager {
public:
    using AudienceAction = std::function<void(std::string_view action)>;

    ZEAnalyticsManager() = delete;

    // Once per process: views and events go to `trackers` in this order from now on, each started
    // here in the same order; audience actions go to `audience` (when given). Returns false, and
    // changes nothing, when tracking had already started.
    static bool startTracking(std::vector<std::shared_ptr<ZEAnalyticsTracker>> trackers, AudienceAction audience);
    static bool isTracking();

    static void trackScreenView(std::string_view name);
    static void trackEventForAction(std::string_view action, std::string_view name);
    static void trackAudienceAction(std::string_view action);

    // Installs where reports go from now on (nullptr: nowhere), in place of what startTracking
    // installed. Returns the sink it replaced.
    static std::shared_ptr<ZEAnalyticsSink> setSink(std::shared_ptr<ZEAnalyticsSink> sink);
};
