#pragma once
// ZEAnalyticsServices: the application's analytics fan-out on the real services: ZEAnalyticsManager
// starts with [web analytics (ZERireziZivodararManager), app measurement
// (ZEZevuriviAnalyticsManager)] in this order, and audience actions go to ZEStatisticsManager.
//
//   ZEAnalyticsServices::startTracking(engineLogEvent);   // at start-up, once
//   ...
//   ZEAnalyticsServices::beginFlush(5.0);                   // as the application leaves
//   ZEAnalyticsServices::flush(5.0);                        // at termination
//
// Thread: main.

#include "app/ZEZevuriviAnalyticsManager.h"

class ZEAnalyticsServices {
public:
    ZEAnalyticsServices() = delete;

    // ZEAnalyticsManager::startTracking with the application's trackers; `measurementLog` hands one
    // event to the app-measurement engine (null when the program has none). False when tracking had
    // already started.
    static bool startTracking(ZEZevuriviAnalyticsManager::EventLog measurementLog);

    // Sends what the web-analytics tracker holds, batch after batch, and ends the audience client,
    // waiting up to `timeoutSeconds` for the hits; what is not sent by then stays stored for the
    // next launch.
    // Ending the audience client waits for its sends, which the caller bounds (at the end of the
    // process, by failing the network's transfers when the time is up). Returns whether the hits'
    // dispatch finished in time.
    static bool flush(double timeoutSeconds);
    // Starts sending what the web-analytics tracker holds now, for up to `timeoutSeconds`, without
    // waiting: the hits wait for nothing any other service does. The next flush() waits for this one
    // (within its own time) rather than starting another.
    static void beginFlush(double timeoutSeconds);
};
