#include "app/ZEAnalyticsServices.h"

#include "app/ZERireziZivodararManager.h"
#include "app/ZEStatisticsManager.h"
#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATBatchingDispatcher.h"

#include <chrono>
#include <future>
#include <memory>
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

namespace {

// Sends batch after batch until the store has nothing left, a batch fails or the time is up: a run
// queues more hits than one batch holds, and what one ending leaves the next would only add to.
// Each completion runs on the tracker's own thread and may come after the wait gave up; a dispatch
// asked for after the tracker stopped sends nothing and ends the chain.
class HitFlush : public std::enable_shared_from_this<HitFlush> {
public:
    explicit HitFlush(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}

    // True once the dispatcher has nothing more to send now; false when the time ran out first.
    std::future<bool> finished() { return done_.get_future(); }

    void sendNextBatch()
    {
        WAT::sharedInstance()->dispatchWithCompletionHandler([self = shared_from_this()](int result) {
            if (result != WATBatchingDispatcher::Completed)
                self->finish(true);
            else if (std::chrono::steady_clock::now() >= self->deadline_)
                self->finish(false);
            else
                self->sendNextBatch();
        });
    }

private:
    void finish(bool allSent)
    {
        std::call_once(once_, [&] { done_.set_value(allSent); });
    }

    const std::chrono::steady_clock::time_point deadline_;
    std::promise<bool> done_;
    std::once_flag once_;
};

} // namespace

bool ZEAnalyticsServices::flush(double timeoutSeconds)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    if (!ZEAnalyticsManager::isTracking()) {
        ZEStatisticsManager::endSharedInstance();
        return true;
    }
    auto flush = std::make_shared<HitFlush>(deadline);
    std::future<bool> finished = flush->finished();
    // The hits go out while the audience client ends, so the two sends share the time.
    flush->sendNextBatch();
    ZEStatisticsManager::endSharedInstance();
    return finished.wait_until(deadline) == std::future_status::ready && finished.get();
}
