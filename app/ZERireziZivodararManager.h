#pragma once
// ZERireziZivodararManager: the tracker of ZEAnalyticsManager that feeds the web-analytics service.
// Starting it switches on uncaught-exception reporting, sets the dispatch interval to 20 seconds and
// creates the tracker for the application's tracking identifier; views become screen views (screen
// name "&cd") and events become hits of category "ui_action" with the action and, as label, the name.
//
// Thread: main.

#include "app/ZEAnalyticsManager.h"

#include <memory>
#include <string>

class WAT;
class WATTracker;

inline constexpr const char* kZERireziZivodararTrackingId = "WA-40000000-1";
inline constexpr double kZERireziZivodararDispatchInterval = 20;
inline constexpr const char* kZERireziZivodararEventCategory = "ui_action";

class ZERireziZivodararManager final : public ZEAnalyticsTracker {
public:
    // Over `wat` (null: the service's shared instance).
    explicit ZERireziZivodararManager(std::shared_ptr<WAT> wat = nullptr);

    void startTracking() override;
    void trackViewNamed(std::string_view name) override;
    void trackEventForAction(std::string_view action, std::string_view name) override;

    // The service's default tracker, with advertising-identifier collection switched off on every
    // call; null before startTracking (or when the service could make no tracker).
    std::shared_ptr<WATTracker> sharedTracker();

private:
    std::shared_ptr<WAT> wat_;
};
