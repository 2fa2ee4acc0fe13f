#pragma once
// ZEForecastConnection: the application's one forecast download queue. Places are queued; one at a
// time the first place of the queue has its forecast document downloaded (APURLConnection) and
// parsed on a parse thread (ZEForecastDataParser); back on the main thread the document is applied
// to the place: its time steps grouped by day and a summary of at most four steps, its text
// forecasts and location fields. Observers hear of each place being queued, started, finished or
// failed, and of the queue running empty. A failed download offers the user a retry, through what
// the application installed (setRetryOffer: the retry alert, ZEAlertView::offerForecastRetries).
//
// Life cycle:
//   1. Idle: no download; the queue is empty.
//   2. Loading: the place at position 0 is under processing (state Loading).
//   3. After each finish, failure or cancel the queue moves on: position 0 goes, and the next place
//      starts, or the observers hear forecastConnectionDidFinishLoadingQueue and it is Idle again.
// Per place: Queued -> Loading -> Loaded | Failed; a cancelled loading place becomes Failed; a
// retry queues a failed place again.
//
// A document is accepted only when it was read whole and holds at least three dated time steps. A
// failed download, a document cut off or not well-formed, or one with fewer steps, leaves the
// place's earlier forecast, texts and location as they were, marks it Failed, tells the observers
// and offers the retry (except when the device is offline, error -1009). The queue always
// moves on: one bad place never holds up the rest.
//
// Observers are held strongly until they remove themselves, each at most once, and are called in
// the order they were added. An observer may add or remove observers (itself included) from a
// callback: the pass walks a snapshot and skips those removed meanwhile.
//
// Order of callbacks for one place: forecastConnectionDidQueueForecastForPlace (only when it was
// queued behind a running download), forecastConnectionDidStartLoadingForecastForPlace, then
// forecastConnectionDidFinishLoadingForecastForPlace or
// forecastConnectionDidFailLoadingForecastForPlace; after the last place,
// forecastConnectionDidFinishLoadingQueue.
//
//   auto connection = ZEForecastConnection::sharedInstance();
//   connection->addDelegate(listScreen);
//   connection->startLoadingForecastForPlacesIfNeeded(places);
//
// Thread: the main thread (the download's callbacks arrive there). addDelegate, removeDelegate and
// hasDelegate may be called from any thread.

#include "Libraries/RoruDev/APURLConnection.h"
#include "app/ZEForecastPlace.h"
#include "platform/core/Date.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/ThreadChecker.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ZEForecastConnection;

// What the screens hear of the queue, on the main thread. Every operation is optional.
class ZEForecastConnectionDelegate {
public:
    virtual ~ZEForecastConnectionDelegate() = default;
    // `place` was queued behind a running download.
    virtual void forecastConnectionDidQueueForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>&) {}
    // The download of `place` has started.
    virtual void forecastConnectionDidStartLoadingForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>&) {}
    // The download or parse failed (`error`), or the document held too few time steps (no error).
    virtual void forecastConnectionDidFailLoadingForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>&,
        const std::optional<platform::Error>& /*error*/)
    {
    }
    // `place` holds its new forecast.
    virtual void forecastConnectionDidFinishLoadingForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>&) {}
    // The queue ran empty after a download finished, failed or was cancelled.
    virtual void forecastConnectionDidFinishLoadingQueue(ZEForecastConnection&) {}
};

class ZEForecastConnection : public APURLConnectionDelegate, public std::enable_shared_from_this<ZEForecastConnection> {
public:
    // Offers the user to download `place` again after `connection` failed it; the answer calls
    // connection->retryLoadingForecastForPlace(place).
    using RetryOffer = std::function<void(const std::weak_ptr<ZEForecastConnection>& connection,
        const std::shared_ptr<ZEForecastPlace>& place)>;

    // A document with fewer dated time steps than this is rejected.
    static constexpr std::size_t kMinimumForecastSteps = 3;
    // Memory guards, far above any real document (tens of steps, texts of a few hundred bytes): a
    // document with more dated steps, or whose texts (titles and bodies) add up to more bytes, fails
    // with a parse error saying so instead of being kept, archived and loaded on every start.
    static constexpr std::size_t kMaximumForecastSteps = 20000;
    static constexpr std::size_t kMaximumForecastTextBytes = 1 << 20;
    // The most bytes a forecast document's reply may have: a real document is tens of kilobytes, and
    // the largest the guards above keep (its steps written tersely) a few megabytes. A longer reply
    // is cut off at this size and fails as a document that is not well-formed.
    static constexpr std::int64_t kMaximumDocumentBytes = 4 * 1024 * 1024;
    // The most steps a place's summary holds.
    static constexpr std::size_t kMaximumSummarySteps = 4;
    // Forecasts are renewed on the server at this minute of every hour.
    static constexpr int kUpdateMinute = 8;
    // The retry alert's button that queues the place again.
    static constexpr int kRetryButtonIndex = 1;

    // What every connection offers after a failure from now on (an empty function: nothing). The
    // application installs the retry alert at launch; a run with no screens offers nothing, and the
    // model links no part of the interface.
    static void setRetryOffer(RetryOffer offer);

    // The process's connection, made on first use.
    static std::shared_ptr<ZEForecastConnection> sharedInstance();
    // Replaces the shared connection (nullptr: a new one on next use). For tests.
    static void setSharedInstanceForTesting(std::shared_ptr<ZEForecastConnection> connection);

    ZEForecastConnection();
    ~ZEForecastConnection() override;
    ZEForecastConnection(const ZEForecastConnection&) = delete;
    ZEForecastConnection& operator=(const ZEForecastConnection&) = delete;

    // Appends `observer` unless it is already there.
    void addDelegate(const std::shared_ptr<ZEForecastConnectionDelegate>& observer);
    // Removes `observer`; nothing when it is not there.
    void removeDelegate(const ZEForecastConnectionDelegate* observer);
    bool hasDelegate(const ZEForecastConnectionDelegate* observer) const;

    // Whether `place` should be downloaded: it has a forecast address and either no summary, no time
    // of loading, or one before the latest hh:08 (previousUpdateTime).
    static bool isForecastInNeedOfUpdate(const std::shared_ptr<ZEForecastPlace>& place);
    // The latest moment at eight minutes past an hour, not after `now`, in the device's calendar.
    static platform::Date previousUpdateTime(platform::Date now);

    // Queues every place that needs an update; marks the others Loaded (places already in the queue,
    // and places without a forecast address such as a position place still waiting for its
    // position, keep their state). Returns whether the queue holds a place afterwards.
    bool startLoadingForecastForPlacesIfNeeded(const std::vector<std::shared_ptr<ZEForecastPlace>>& places);
    // Appends `place` (state Queued) and starts it at once when idle. A place already queued (the
    // same object) or without a forecast address is skipped.
    void startLoadingForecastForPlace(const std::shared_ptr<ZEForecastPlace>& place);
    // As startLoadingForecastForPlace, then moves `place` right behind the running download.
    void startLoadingForecastForPlaceWithFirstPriority(const std::shared_ptr<ZEForecastPlace>& place);
    // Cancels `place`'s download (the queue moves on) or takes it out of the queue. A loading place
    // becomes Failed; a waiting one keeps its state.
    void stopLoadingForecastForPlace(const std::shared_ptr<ZEForecastPlace>& place);

    bool isProcessingForecastPlace() const { return !downloadQueue_.empty(); }
    // The place at position 0, or nullptr.
    std::shared_ptr<ZEForecastPlace> forecastPlaceUnderProcessing() const;
    // The download object of the place under processing, or nullptr when idle.
    const std::shared_ptr<APURLConnection>& forecastConnection() const { return forecastConnection_; }
    // The queue, position 0 first.
    const std::vector<std::shared_ptr<ZEForecastPlace>>& downloadQueue() const { return downloadQueue_; }

    // APURLConnectionDelegate.
    void didStartDownloading(APURLConnection& connection) override;
    void didFailDownloadingWithError(APURLConnection& connection, const platform::Error& error) override;
    void didFinishParsing(APURLConnection& connection, const std::any& result) override;
    // A parse that brought no document is a failed one.
    void didFinishParsing(APURLConnection& connection) override;

    // The user's yes to a retry offer: logs "Did restart download for place: NAME" and queues
    // `place` again (startLoadingForecastForPlace).
    void retryLoadingForecastForPlace(const std::shared_ptr<ZEForecastPlace>& place);

private:
    using Place = std::shared_ptr<ZEForecastPlace>;

    bool isQueued(const ZEForecastPlace* place) const;
    bool isCurrentDownload(const APURLConnection& connection) const { return forecastConnection_.get() == &connection; }
    void startFirstPlaceInQueue();
    void moveOn();
    // moveOn, unless `place` is no longer the one under processing.
    void moveOnFrom(const Place& place);
    void stopRunningDownload();
    void fail(const std::optional<platform::Error>& error);
    void offerRetry(const Place& place);
    // Calls `f` for each observer registered now that is still registered when its turn comes.
    template <typename F>
    void notifyDelegates(F&& f);

    std::vector<Place> downloadQueue_;
    std::shared_ptr<APURLConnection> forecastConnection_;
    platform::ThreadChecker threadChecker_;

    mutable std::mutex delegatesMutex_;
    // State below is protected by delegatesMutex_.
    std::vector<std::shared_ptr<ZEForecastConnectionDelegate>> delegates_ GUARDED_BY(delegatesMutex_);
};
