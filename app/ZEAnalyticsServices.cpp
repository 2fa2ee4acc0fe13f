#include "app/ZEAnalyticsServices.h"

#include "app/ZERireziZivodararManager.h"
#include "app/ZEStatisticsManager.h"
#include "services/webanalytics/WAT.h"
#include "services/webanalytics/WATBatchingDispatcher.h"

#include "platform/core/SharedState.h"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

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
// asked for after the tracker stopped sends nothing and ends the chain. A batch that failed keeps
// its hits for the next launch: not all were sent.
class HitFlush : public std::enable_shared_from_this<HitFlush> {
public:
    explicit HitFlush(std::chrono::steady_clock::time_point deadline) : deadline_(deadline) {}

    // True once the dispatcher has nothing more to send now; false when the time ran out first.
    std::future<bool> finished() { return done_.get_future(); }

    void sendNextBatch()
    {
        WAT::sharedInstance()->dispatchWithCompletionHandler([self = shared_from_this()](int result) {
            if (result != WATBatchingDispatcher::Completed)
                self->finish(result == WATBatchingDispatcher::NothingSent);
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

std::chrono::steady_clock::time_point deadlineIn(double seconds)
{
    using Clock = std::chrono::steady_clock;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The flush beginFlush started, until flush takes it.
platform::SharedState<std::shared_ptr<HitFlush>>& begunFlush()
{
    static platform::SharedState<std::shared_ptr<HitFlush>> flush;
    return flush;
}

} // namespace

void ZEAnalyticsServices::beginFlush(double timeoutSeconds)
{
    if (!ZEAnalyticsManager::isTracking())
        return;
    auto flush = std::make_shared<HitFlush>(deadlineIn(timeoutSeconds));
    begunFlush().with([&](std::shared_ptr<HitFlush>& begun) { begun = flush; });
    flush->sendNextBatch();
}

bool ZEAnalyticsServices::flush(double timeoutSeconds)
{
    const std::chrono::steady_clock::time_point deadline = deadlineIn(timeoutSeconds);
    std::shared_ptr<HitFlush> begun =
        begunFlush().with([](std::shared_ptr<HitFlush>& flush) { return std::exchange(flush, nullptr); });
    if (!ZEAnalyticsManager::isTracking()) {
        ZEStatisticsManager::endSharedInstance();
        return true;
    }
    std::shared_ptr<HitFlush> flush = begun ? begun : std::make_shared<HitFlush>(deadline);
    std::future<bool> finished = flush->finished();
    // The hits go out while the audience client ends, so the two sends share the time.
    if (!begun)
        flush->sendNextBatch();
    ZEStatisticsManager::endSharedInstance();
    return finished.wait_until(deadline) == std::future_status::ready && finished.get();
}
