#include "app/ZEAnalyticsServices.h"

#include "app/ZERireziZivodararManager.h"
#include "app/ZEStatisticsManager.h"
#include "services/webanalytics/WAT.h"

#include <chrono>
#include <future>
#include <mutex>

bool ZEAnalyticsServices::startTracking(ZEZevuriviAnalyticsManager::EventLog measurementLog)
{
    if (ZEAnalyticsManager::isTracking())
        return false;
    std::vector<std::shared_ptr<ZEAnalyticsTracker>> trackers{
        std::make_shared<ZERireziZivodararManager>(),
        std::make_shared<ZEZevuriviAnalyticsManager>(std::move(measurementLog)),
    };
    return ZEAnalyticsManager::startTracking(std::move(trackers),
        [](std::string_view action) { ZEStatisticsManager::sharedInstance()->registerAction(action); });
}

bool ZEAnalyticsServices::flush(double timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    if (!ZEAnalyticsManager::isTracking()) {
        ZEStatisticsManager::endSharedInstance();
        return true;
    }
    // The completion runs on the tracker's own thread; it may come after the wait gave up, so the
    // promise is shared with it.
    struct Completion {
        std::promise<void> promise;
        std::once_flag once;
    };
    auto done = std::make_shared<Completion>();
    std::future<void> finished = done->promise.get_future();
    // The hits go out while the audience client ends, so the two sends share the time.
    WAT::sharedInstance()->dispatchWithCompletionHandler(
        [done](int) { std::call_once(done->once, [&] { done->promise.set_value(); }); });
    ZEStatisticsManager::endSharedInstance();
    return finished.wait_until(deadline) == std::future_status::ready;
}
