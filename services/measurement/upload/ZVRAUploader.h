#pragma once
// ZVRAUploader: decides when queued measurement data goes to the service and sends it. It computes
// the next upload time from the persisted upload history and the configuration's intervals (retry
// steps after a failure, the back-off after a busy answer), arms its one alarm, has the bundler
// bundle pending raw events, sends a size- and count-limited batch of queued bundles, and handles
// the reply. It also keeps the background task that lets an upload finish after the application
// resigns active, starts the configuration fetch when the configuration expired, and listens to the
// network's reachability while it waits for a connection.
//
// Faults it guards against, each of which would send a batch twice or lose one:
// - Processes sharing the store: the upload claim (a file beside the database) is held from reading
//   the bundles until their reply is handled, so each bundle is sent by one process.
// - A store that cannot write: uploads stop for the launch before anything is bundled or sent, and
//   a batch the service took that the store could not remove is remembered in the persisted state
//   and removed at the next start before anything is sent.
// - An orderly end: stopUploadsAndSettle waits for the reply in flight, so that a batch the
//   service took leaves the store.
//
// The engine makes one with its network, persisted state and worker queue, hands it the stores once
// they are open (attach, then setFetcher) and ends it with stop.
//
// Thread: the engine's worker queue, except where an operation says otherwise. Network replies,
// the alarm and reachability changes arrive on the worker queue.

#include "platform/core/Value.h"
#include "platform/foundation/FileLock.h"
#include "platform/net/HTTPURLResponse.h"
#include "services/core/ZVRNetwork.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "services/measurement/config/ZVRARemoteConfigFetcher.h"
#include "services/measurement/engine/ZVRAAlarm.h"
#include "services/measurement/engine/ZVRAIdentity.h"
#include "services/measurement/engine/ZVRAScheduler.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/upload/ZVRAAcceptedBatchRecord.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"
#include "services/measurement/upload/ZVRABundler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kZVRAUploadEndpointKey = "measurement.upload";
inline constexpr const char* kZVRAUploadDefaultAddress = "https://app-measurement.ze-weather.example/a";

class ZVRAUploader : public std::enable_shared_from_this<ZVRAUploader>, public zvr::ZVRNetworkReachabilityDelegate {
public:
    // Runs a block on the public interface's serial queue (which hands it on to the worker queue
    // after the events logged before it).
    using SerialQueueDispatcher = std::function<void(std::function<void()>)>;

    // Any thread. `network` may be missing: the engine then never starts, and nothing is sent.
    static std::shared_ptr<ZVRAUploader> make(std::shared_ptr<ZVRAScheduler> scheduler, std::shared_ptr<zvr::ZVRNetwork> network,
        std::shared_ptr<ZVRAPersistedConfig> persistedConfig, SerialQueueDispatcher dispatchOnSerialQueue);
    ~ZVRAUploader() override;

    // The stores uploads read and write, once the engine opened them; detach() lets them go again
    // (a start that failed half way).
    void attach(std::shared_ptr<ZVRADatabase> database, std::shared_ptr<ZVRARemoteConfig> remoteConfig,
        std::shared_ptr<ZVRAIdentity> identity, std::shared_ptr<ZVRABundler> bundler);
    void detach();
    // The configuration fetch, started when nothing is queued and the configuration expired.
    void setFetcher(std::shared_ptr<ZVRARemoteConfigFetcher> fetcher);
    // The end of the engine: the alarm, the reachability watch and the background task end, and the
    // store is let go. A reply that arrives later finds no store and leaves its batch queued.
    void stop();
    // Whether uploads may run: a disabled engine sends nothing (set with the engine's switch).
    void setIsEnabled(bool enabled) { isEnabled_ = enabled; }

    bool hasDataToUpload();
    // Seconds since 1970 of the next upload, 0 for none.
    double nextUploadingTime();
    void updateSchedule();
    void uploadDataOrRegisterAlarm();
    void uploadData();
    bool isNetworkReadyForRequest();
    // The leading run of `bundles` that may travel in one batch (same app id, one device identifier).
    static std::vector<ZVRABundleRowIDPair> filteredBundlesWithCompatibleAppID(const std::vector<ZVRABundleRowIDPair>& bundles);
    void networkUploadCompletionHandler(const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error);
    // After an upload or configuration fetch failed: the alarm follows the retry steps from now.
    void rescheduleAfterFailedRequest();
    // Fetches the configuration when no request is in flight and uploads have not stopped.
    void fetchConfiguration();
    // At start: removes the batch an earlier launch could not (see removeAcceptedBundles); false
    // when the store still cannot, and uploads stop for this launch too.
    bool removeBundlesAcceptedEarlier();

    const std::shared_ptr<ZVRAAlarm>& alarm() const { return alarm_; }
    // Any thread.
    bool isNetworkRequestPending() const { return isNetworkRequestPending_; }
    // Whether an upload or a configuration fetch waits for its reply.
    bool hasRequestInFlight() const;
    // Whether uploads stopped for the rest of this launch (the ending began, or the store could
    // not write).
    bool areUploadsStopped() const { return uploadsStopped_; }

    // The first step of an orderly end (any thread): no upload or configuration fetch starts any
    // more, and it waits up to `seconds` for the upload in flight to be answered. Replies arrive
    // through the main run loop, which it runs while it waits when called on the main thread.
    // Whether no upload was left unanswered.
    bool stopUploadsAndSettle(double seconds);

    // Life cycle (any thread): resigning starts a background upload, returning ends it.
    void handleAppWillResignActiveEvent();
    void handleAppWillEnterForegroundNotification();
    // Worker queue: while internal events are blacklisted, a configuration a week old is fetched again.
    void handleAppDidBecomeActiveEvent();

    // Network delegate (any thread): the upload schedule is made again on the worker queue.
    void reachabilityDidChange() override;

private:
    ZVRAUploader(std::shared_ptr<ZVRAScheduler> scheduler, std::shared_ptr<zvr::ZVRNetwork> network,
        std::shared_ptr<ZVRAPersistedConfig> persistedConfig, SerialQueueDispatcher dispatchOnSerialQueue);
    bool setUploadInProgressWithBundleIDs(const std::vector<std::int64_t>& bundleIDs);
    void swapBackgroundTask(std::uint64_t newTaskID);
    // Ends the background task when the next upload is `delay` seconds away, beyond the background time.
    void endBackgroundTaskUnlessDueWithin(double delay);
    // Sets the alarm that starts an upload on the worker queue after `delay` seconds.
    void armUploadAlarm(double delay);
    // Ends the background task unless a request is in flight or the upload resigning asked for has
    // not run yet.
    void releaseBackgroundTaskUnlessUploading();
    // No upload or fetch starts for the rest of this launch; the alarm and the background task end.
    void stopUploadsOnWorkerQueue();
    // Whether the store can write the removal of a batch the service may take; when it cannot,
    // uploads stop for this launch with one line saying why. A batch sent by a store that cannot
    // remove it would be sent again and again.
    bool storeCanRecordUpload();
    // Stops uploads for this launch because the store failed to write, saying so once.
    void stopUploadsForFailedStore(const platform::Error& error);
    // After the service took the batch in flight: removes it. When that fails, uploads stop, and the
    // batch is remembered in the persisted state for the next launch to remove before it sends.
    void removeAcceptedBundles();

    const std::shared_ptr<ZVRAScheduler> scheduler_;
    const std::shared_ptr<zvr::ZVRNetwork> network_;
    const std::shared_ptr<ZVRAPersistedConfig> persistedConfig_;
    const SerialQueueDispatcher dispatchOnSerialQueue_;
    const std::shared_ptr<ZVRAAlarm> alarm_;

    // Worker queue.
    bool isEnabled_ = false;
    std::shared_ptr<ZVRADatabase> database_;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig_;
    std::shared_ptr<ZVRAIdentity> identity_;
    std::shared_ptr<ZVRABundler> bundler_;
    std::shared_ptr<ZVRARemoteConfigFetcher> fetcher_;
    // Also read by stopUploadsAndSettle's wait on another thread.
    std::atomic<bool> isNetworkRequestPending_ = false;
    bool uploadsStopped_ = false;
    // Set as resigning begins the background task (main thread), cleared as the upload it asked
    // for starts (worker queue).
    std::atomic<bool> uploadAfterResigningPending_ = false;
    std::vector<std::int64_t> uploadingBundleIDs_;
    // The events of the bundles on their way, counted as sent once their removal commits.
    std::int64_t uploadingEventCount_ = 0;
    // The same bundles with their end times, for remembering them across launches.
    std::vector<ZVRAQueuedBundleKey> uploadingBundleKeys_;
    // Held from reading the bundles of an upload until its reply is handled: processes sharing the
    // store send each bundle once. A file beside the database.
    std::optional<platform::FileClaim> uploadClaim_;
    static constexpr const char* kUploadClaimSuffix = "-upload";
    // The record of a batch the service took that the store could not remove (a file beside the
    // database whose room is made before each batch is sent; see ZVRAAcceptedBatchRecord).
    static constexpr const char* kAcceptedRecordSuffix = "-accepted";
    ZVRAAcceptedBatchRecord acceptedRecord() const;
    // How soon a process that found the claim taken looks again; its holder's reply comes sooner.
    static constexpr double kUploadClaimRetrySeconds = 15;

    std::mutex backgroundTaskMutex_;
    std::uint64_t backgroundTask_ = 0; // 0: none
};
