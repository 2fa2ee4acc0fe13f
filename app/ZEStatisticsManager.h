#pragma once
// ZEStatisticsManager: reports life-cycle actions ("gauge.STARTED", ...) and page paths
// ("Main/Place") to the audience measurement, as one record {"ac": action} each.
//
// Life cycle: the shared instance is made on first use, with the client for the site "mivo" and the
// application "ze" (unless the information dictionary names others) and a 30-second request
// time-out; it lives until the end of the process.
//
//   ZEStatisticsManager::sharedInstance()->registerAction(ams::AMS_GaugeStarted);
//
// Thread: main.

#include <memory>
#include <string_view>

namespace ams {
class AMS_Gauge;
}

inline constexpr double kZEStatisticsManagerTimeout = 30;

class ZEStatisticsManager {
public:
    static std::shared_ptr<ZEStatisticsManager> sharedInstance();

    // A manager over `gauge` (tests; the application uses sharedInstance()).
    explicit ZEStatisticsManager(std::shared_ptr<ams::AMS_Gauge> gauge);

    void registerAction(std::string_view action);
    // Waits until every measurement committed so far has been sent or buffered for a later launch.
    void flush();
    // At the end of the process: flushes and releases the shared instance, whose client then stops
    // its timers, so no request runs while the process exits. A later sharedInstance() makes a new one.
    static void endSharedInstance();

    const std::shared_ptr<ams::AMS_Gauge>& gauge() const { return gauge_; }

private:
    std::shared_ptr<ams::AMS_Gauge> gauge_;
};
