#pragma once
// WATBatchingDispatcher: the process's one hit queue. It builds each queued hit's parameters, samples
// and numbers it, keeps it in the hit store, and sends stored hits to the collection service on a
// repeating timer (running only while hits wait and the host is reachable) or on request: one small
// hit as a GET to "/collect", one large hit as a POST there, several as a gzip'd POST to "/batch",
// one hit per line.
//
// What an answer does to the hits sent:
//   2xx                                  delivered: deleted, result 1 (the default handler goes on)
//   5xx, 429, 408, no answer, transport  kept for the next attempt, result 2
//   3xx (a redirect not followed: one to another host never is)
//                                        kept for the next attempt, result 2
//   a batch answered 3xx, 404 or 502     kept; batches are off for an hour, hits go one by one
//   any other status                     unsendable: deleted with an error log, result 1
// Hits that can never be sent (older than 30 days, larger than a request may be) are deleted with a
// log line rather than reported as sent.
//
// Sent hits that cannot be deleted (a full disk) are never sent again: in the same launch they are
// passed over, and for the launches after it they are written into the record of a sending beside the
// store (platform::SendingRecord, "<store>-accepted"), whose room is made before a request goes, so
// the next launch deletes them before it sends anything; with no room for that record nothing is sent.
// A store that cannot be written to (full, read-only,
// failing) turns sending off for the rest of the launch with one error line: every request would
// only send the same undeletable hits again. A full or read-only one says so in the store's one line
// of the launch (platform::StoreFaults), and new hits are no longer offered to it in that launch.
// Two processes on one store never send the same hit: a dispatch holds the store's dispatch claim
// from reading its hits until they are deleted, and a process that finds it held sends nothing then
// (its timer tries again).
//
// Addresses come from the endpoint table ("webanalytics.collect", "webanalytics.batch") right before
// each request; the transport is https.
//
// Thread: any. The store, the timer, the connection and result handling all run on WATThread; the
// completion handlers are called there too.

#include "services/webanalytics/WATDataStoreImpl.h"
#include "services/webanalytics/WATDispatchSender.h"
#include "services/webanalytics/WATReachabilityChecker.h"
#include "services/webanalytics/WATRequestBuilder.h"

#include "platform/core/RunLoop.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/foundation/SendingRecord.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/UploadOutcome.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class WATAnalyticsPropertiesStore;
class WATURLConnection;

class WATBatchingDispatcher final : public WATDispatchSender,
                                    public WATReachabilityDelegate,
                                    public std::enable_shared_from_this<WATBatchingDispatcher> {
public:
    static constexpr const char* kClassName = "WATBatchingDispatcher";
    static constexpr const char* kWillDispatchNotification = "WATWillDispatchNotification";
    static constexpr const char* kCollectEndpointKey = "webanalytics.collect";
    static constexpr const char* kBatchEndpointKey = "webanalytics.batch";
    static constexpr const char* kDefaultCollectURL = "https://analytics.rirezizivodarar.com/collect";
    static constexpr const char* kDefaultBatchURL = "https://analytics.rirezizivodarar.com/batch";
    enum Result : int { NothingSent = 0, Completed = 1, Failed = 2 };
    using CompletionHandler = std::function<void(int result)>;

    // Registers this class under kClassName, so the facade makes its dispatcher from it.
    static void registerClass();
    // A dispatcher on the store in the Library directory and the process's properties store; nothing
    // without a store. The store sets itself up on WATThread and the caller does not wait for it:
    // when it cannot be opened, an error is logged there and the dispatcher turns itself off (queued
    // hits are dropped and nothing is sent), as the store's operations then do nothing.
    static std::shared_ptr<WATBatchingDispatcher> dispatcher();
    static std::shared_ptr<WATBatchingDispatcher> dispatcherWithDataStore(std::shared_ptr<WATDataStoreImpl> dataStore,
        std::shared_ptr<WATAnalyticsPropertiesStore> propertiesStore);
    ~WATBatchingDispatcher() override;

    // WATDispatchSender.
    std::shared_ptr<WATDataStore> dataStore() override { return dataStore_; }
    void queueModel(std::shared_ptr<WATTrackerModel> model) override;
    double dispatchInterval() override;
    void setDispatchInterval(double seconds) override;
    void dispatch() override;
    // Timed dispatch pauses until `handler` has been called, then the interval set before is back.
    void dispatchWithCompletionHandler(std::function<void(int result)> handler) override;
    std::optional<std::string> clientId() override;
    void setDryRun(bool dryRun) override { dryRun_ = dryRun; }
    // Turning it on deletes every stored hit; while on, queued hits are dropped.
    void setOptOut(bool optOut) override;
    // Ends all sending for good, as the process ends: the timer and the first dispatch after start
    // are cancelled, a request under way is cancelled (its hits stay stored), the host is no longer
    // watched and no later dispatch sends anything. Hits queued afterwards are still stored, for the
    // next launch. The hit store is closed (a hit queued later opens it again). Waits for WATThread;
    // call it on the main thread, where reachability runs.
    void stop();

    void reachabilityStatusChanged(WATReachabilityChecker& checker, std::uint32_t status) override;

    // Queues a finished parameter dictionary (what queueModel does after building it). WATThread.
    void queueDispatch(WATParameters parameters);
    bool hasHits() const;
    bool isServerBatchingDisabled() const { return serverBatchingDisabled_; }
    const std::shared_ptr<WATDataStoreImpl>& hitStore() const { return dataStore_; }
    const std::shared_ptr<WATAnalyticsPropertiesStore>& propertiesStore() const { return propertiesStore_; }

    // Knobs the tests turn (WATThread or before the first dispatch).
    void setBatchingStrategy(unsigned strategy) { batchingStrategy_ = strategy; }
    void setMaxBodySize(std::size_t bytes) { maxBodySize_ = bytes; }
    void setMaxHitSize(std::size_t bytes) { maxHitSize_ = bytes; }

    // How many of `hits` go in one request (pure; the rules of the batching strategies).
    static std::size_t batchByTimeGap(const std::vector<WATHitRecord>& hits, std::size_t maxHits);
    static std::size_t batchBySessionSplit(const std::vector<WATHitRecord>& hits, std::size_t maxHits);
    // `runningTotals[i]`: the length of the payload of hits 0..i, separators included.
    static std::size_t batchSize(const std::vector<WATHitRecord>& hits, const std::vector<std::size_t>& runningTotals,
        unsigned strategy, std::size_t maxBodySize);
    // Whether a client with `clientId` keeps a hit sampled at "&sf" = `sampleRate` (percent).
    static bool isSampledIn(std::string_view sampleRate, std::string_view clientId);

    // Install attribution: asks the attribution client (once per install) and sends one "data" hit
    // per tracking id when the install came from its campaign. True when a question was started.
    bool checkIAdCampaignAttributionWithHitParameters(const WATParameters& parameters);
    static std::optional<WATParameters> buildIAdCampaignHitWithHitParameters(const WATParameters& parameters);

    WATBatchingDispatcher(std::shared_ptr<WATDataStoreImpl> dataStore, std::shared_ptr<WATAnalyticsPropertiesStore> propertiesStore);

private:
    void start();
    void dispatchOnThread(CompletionHandler handler);
    // The hits of the next request and its payload, one line per hit; hits too large to send are
    // among the hits (so they go with the request) but not in the payload.
    struct Batch {
        std::vector<WATHitRecord> hits;
        std::string payload;
    };
    Batch nextBatch();
    std::vector<WATHitRecord> nextPendingHits();
    // What the service's answer means for the hits sent. Refused: dropped; the dispatcher decides.
    static platform::UploadOutcome outcomeForHits(const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Error>& error);
    // Whether the answer to a batch says the server takes no batches (a redirect, 404, 502).
    static bool refusesBatching(const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Error>& error);
    void didSendHits(const std::vector<WATHitRecord>& hits, bool batch, const std::optional<platform::HTTPURLResponse>& response,
        const std::optional<platform::Error>& error, const CompletionHandler& handler);
    // Whether the hits are gone for good. Hits that could not be deleted are not handed out again in
    // this launch, and a store that cannot be written stops the sending.
    bool deleteHits(const std::vector<WATHitRecord>& hits);
    // A write of the store failed: unless the store was merely busy, sending stops for the launch.
    void storeWriteFailed(const platform::Error& error);
    // The record of a sending (platform::SendingRecord) beside the hit store; nothing for a store
    // without a folder.
    std::optional<platform::SendingRecord> sendingRecord() const;
    // Once a launch, under the dispatch claim and before anything is sent: deletes the hits an
    // earlier launch recorded as taken by the service, and clears the record. False when they could
    // not be deleted (sending then stops, as for any failed write).
    bool removeHitsSentEarlier();
    // The service took `hits` and the store could not delete them: recorded, so that no launch
    // sends them again.
    void recordSentHits(const std::vector<WATHitRecord>& hits);
    void deleteAllHits();
    void persist(platform::Date timestamp, const WATParameters& parameters);
    void setHasHits(bool hasHits);
    void rescheduleDispatch();
    void cancelDispatch();
    void timerFired();
    // On WATThread, after the store's set-up: turns the dispatcher off when the store is not open.
    void checkStore();
    bool canDispatch();
    bool canScheduleDispatch();
    CompletionHandler defaultCompletionHandler();
    void handleCampaignResult(bool attributed, WATParameters campaignHit);
    void sendIAdCampaignHit(WATParameters campaignHit);

    const std::shared_ptr<WATDataStoreImpl> dataStore_;
    const std::shared_ptr<WATAnalyticsPropertiesStore> propertiesStore_;
    const WATRequestBuilder requestBuilder_;
    std::shared_ptr<WATReachabilityChecker> reachability_;

    std::atomic<bool> optOut_{false};
    std::atomic<bool> dryRun_{false};
    std::atomic<bool> hostReachable_{true};
    std::atomic<bool> stopped_{false};
    // Set on WATThread once the hit store's set-up has failed: web analytics is off for the process.
    std::atomic<bool> storeUnavailable_{false};
    // Set on WATThread once a write of the hit store failed for want of space or a failing disk:
    // nothing more is sent in this launch.
    std::atomic<bool> storeUnwritable_{false};
    // Whether a hit number mark that could not be kept (for a cause other than the disk) was said.
    bool saidMarkFailed_ = false;

    mutable std::mutex mutex_;
    bool hasHits_ GUARDED_BY(mutex_) = true;
    double dispatchInterval_ GUARDED_BY(mutex_) = 120.0;

    // WATThread only.
    unsigned batchingStrategy_ = 2;
    int compressionStrategy_ = WATRequestBuilder::Gzip;
    std::size_t maxHitsPerDispatch_ = 20;
    double maxHitAge_ = 2592000.0;
    std::size_t maxBodySize_ = 8192;
    std::size_t maxHitSize_ = 8192;
    double batchRetryInterval_ = 3600.0;
    std::atomic<bool> serverBatchingDisabled_{false};
    double batchFailedTime_ = 0;
    std::shared_ptr<WATURLConnection> connection_;
    // Held from reading a request's hits until they are deleted (or kept for later).
    std::optional<platform::FileClaim> dispatchClaim_;
    // Whether this launch has removed what the record of a sending named.
    bool sentEarlierRemoved_ = false;
    // Hits sent (or found unsendable) whose deletion failed: never handed out again in this launch.
    std::set<std::pair<WATHitObjectID::Store, std::int64_t>> undeletedHits_;
    platform::Timer timer_;
    std::map<std::string, bool> iAdCampaignTrackerIdCache_;
};
