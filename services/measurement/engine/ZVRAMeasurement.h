#pragma once
// ZVRAMeasurement: the engine. One shared instance per process owns the database, the persisted
// state, the identity, the measurement configuration and the session reporter, and does all their
// work on its serial worker queue (ZVRAScheduler). It is made by RUZOzodidavo's start and reached
// only through it.
//
// Life: not created (no service app id) → created, disabled → created, enabled and started.
// Starting happens on the first enable and is tried again on a later enable when it failed.
// shutdownSharedInstance() ends it in order: the session timers stop, the persisted state is
// written, and the worker queue runs what it holds and refuses anything later.
//
// Thread: any for the public operations, which queue their work; "...OnWorkerQueue" operations on
// the worker queue only.

#include "platform/core/NotificationCenter.h"
#include "platform/core/Value.h"
#include "platform/foundation/FileLock.h"
#include "platform/net/HTTPURLResponse.h"
#include "services/core/ZVRNetwork.h"
#include "services/core/ZVROptions.h"
#include "services/measurement/engine/ZVRAAlarm.h"
#include "services/measurement/audience/ZVRAAudience.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/model/ZVRAEvent.h"
#include "services/measurement/engine/ZVRAIdentity.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "services/measurement/engine/ZVRAScheduler.h"
#include "services/measurement/engine/ZVRASessionReporter.h"
#include "services/measurement/model/ZVRAUserAttribute.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

inline constexpr const char* kZVRAMeasurementDatabaseName = "ravova-app-measurement.sql";
inline constexpr const char* kZVRAMeasurementWorkerQueueLabel = "org.zeweather.measurement.state.worker";
inline constexpr const char* kZVRAStoredDeepLinkKey = "/ravova/measurement/deep_link";
inline constexpr const char* kZVRAUploadEndpointKey = "measurement.upload";
inline constexpr const char* kZVRAUploadDefaultAddress = "https://app-measurement.ze-weather.example/a";

class ZVRARemoteConfigFetcher;

class ZVRAMeasurement : public std::enable_shared_from_this<ZVRAMeasurement>,
                        public zvr::ZVRNetworkReachabilityDelegate,
                        public zvr::ZVRNetworkLoggerDelegate {
public:
    // What the engine reads of its surroundings; each null member takes the real one.
    struct Environment {
        // Seconds since boot for the session reporter.
        std::function<double()> sessionClock;
        ZVRAIdentity::Environment identity;
        // Whether this install is a fresh one (container and library folders made together, recently).
        std::function<bool()> isFreshInstall;
        // The device's OS version.
        std::function<std::string()> osVersion;
        // The monitor every part reports to; null: one made with the library version.
        std::shared_ptr<class ZVRAMonitor> monitor;
        // The network client; null: one watching the measurement service's host.
        std::shared_ptr<zvr::ZVRNetwork> network;
        // Whether purchases on the default payment queue are reported ("_iap").
        bool reportPurchases = true;
    };

    // Once per process (until shutdownSharedInstance): nothing without a service app id.
    static void initializeSharedInstanceWithOptions(std::shared_ptr<zvr::ZVROptions> options, Environment environment);
    // The engine, or nothing (with a console line) before it was made.
    static std::shared_ptr<ZVRAMeasurement> sharedInstance();
    // The engine's configuration, or the default settings without an engine.
    static std::shared_ptr<ZVRARemoteConfig> currentRemoteConfig();
    // Ends the shared engine in order (see the class comment) and forgets it, so a later
    // initializeSharedInstanceWithOptions makes a new one. No engine work runs after it returns.
    static void shutdownSharedInstance();

    // The first step of an orderly end (any thread): no upload or configuration fetch starts any
    // more, and it waits up to `seconds` for the upload in flight to be answered, so that a batch
    // the service took leaves the store before the process ends (sent again at the next launch, it
    // would reach the service twice). Replies arrive through the main run loop, which it runs while
    // it waits when called on the main thread. Whether no upload was left unanswered.
    bool stopUploadsAndSettle(double seconds);

    ~ZVRAMeasurement();

    bool wasEnabledDuringInitialization() const { return wasEnabledDuringInitialization_; }
    static bool shouldEnableMeasurement(const zvr::ZVROptions& options);
    void setIsEnabled(bool enabled);
    void setMinimumSessionInterval(double seconds);
    void setSessionTimeoutInterval(double seconds);

    // Queue the work on the worker queue (see RUZOzodidavo for the validation before).
    void logEvent(const std::optional<ZVRAEvent>& event);
    void setUserAttribute(const std::optional<ZVRAUserAttribute>& attribute);
    void removeUserAttribute(const std::optional<ZVRAUserAttribute>& attribute);
    // The callback runs on a background global queue, never on the worker queue.
    void userAttributeWithName(const std::string& name, std::function<void(std::optional<ZVRAUserAttribute>)> callback);
    void userPropertiesIncludingInternal(bool includingInternal, std::function<void(platform::Dictionary)> callback);

    // Waits until the worker queue ran everything queued so far (tests, orderly ends).
    bool drainWorkerQueue() { return scheduler_->drain(); }
    const std::shared_ptr<ZVRAScheduler>& scheduler() const { return scheduler_; }

    static std::int64_t timestampMillisRoundedUpToNextHour(std::int64_t millis);

    // Worker queue.
    bool isEnabledOnWorkerQueue() const { return isEnabled_; }
    void logEventOnWorkerQueue(ZVRAEvent event);
    void setUserAttributeOnWorkerQueue(const ZVRAUserAttribute& attribute);
    void removeUserAttributeOnWorkerQueue(const ZVRAUserAttribute& attribute);
    std::shared_ptr<ZVRADatabase> database() const { return database_; }
    std::shared_ptr<ZVRAPersistedConfig> persistedConfig() const { return persistedConfig_; }
    std::shared_ptr<ZVRASessionReporter> sessionReporter() const { return sessionReporter_; }
    std::shared_ptr<ZVRAAudience> audience() const { return audience_; }
    std::optional<std::string> previousVAVAppID() const { return previousVAVAppID_; }
    // The bundle header for events logged while `attributes` are set.
    measurement::ACPMeasurementBundle createRawEventMetadataWithUserAttributes(const std::vector<ZVRAUserAttribute>& attributes);

    // ---- Bundling and upload (worker queue) ----
    // One bundling pass in one transaction: whether it made way for another, by queueing a bundle
    // and removing its raw events, or by removing rows that can never be bundled.
    bool bundleRawEvents();
    bool hasDataToUpload();
    // Seconds since 1970 of the next upload, 0 for none.
    double nextUploadingTime();
    void updateSchedule();
    void uploadDataOrRegisterAlarm();
    void uploadData();
    bool isNetworkReadyForRequest();
    // The leading run of `bundles` that may travel in one batch (same app id, one device identifier).
    static std::vector<std::pair<measurement::ACPMeasurementBundle, std::int64_t>> filteredBundlesWithCompatibleAppID(
        const std::vector<std::pair<measurement::ACPMeasurementBundle, std::int64_t>>& bundles);
    void networkUploadCompletionHandler(const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error);
    const std::shared_ptr<ZVRAAlarm>& alarm() const { return alarm_; }
    bool isNetworkRequestPending() const { return isNetworkRequestPending_; }
    // Whether an upload or a configuration fetch of the engine waits for its reply.
    bool hasRequestInFlight() const;
    // Whether an upload or a configuration fetch waits for its reply.
    // Whether uploads stopped for the rest of this launch (the ending began, or the store could
    // not write).
    bool areUploadsStopped() const { return uploadsStopped_; }

    // An opened link: a campaign link becomes "_cmp" (with "click_timestamp" when given). Any thread.
    void handleOpenURL(const std::string& url, std::optional<double> clickTimestamp = std::nullopt);

    // Life cycle (any thread): resigning starts a background upload, returning ends it.
    void handleAppWillResignActiveEvent();
    void handleAppWillEnterForegroundNotification();

    // Network delegates.
    void reachabilityDidChange() override;
    void zvrNetwork_logWithLevel(zvr::ZVRNetworkLogLevel level, std::string_view message, const std::vector<std::string>& contexts) override;

private:
    ZVRAMeasurement(std::shared_ptr<zvr::ZVROptions> options, Environment environment);
    void setIsEnabledOnWorkerQueue(bool enabled);
    bool startMeasurementOnWorkerQueue();
    bool startComponentsOnWorkerQueue();
    void reportFirstOpenOnWorkerQueue();
    void reportAppUpdateOnWorkerQueue();
    void reportOSUpdateOnWorkerQueue();
    void maybeReportStoredCampaignEvent();
    bool isAppUpdateWithAnalytics();
    // Whether the configuration lets `event` be logged (a refusal is logged, and reported as an
    // error event when only this name is refused).
    bool acceptsEvent(const ZVRAEvent& event);
    // In the caller's transaction: the day's counts and the raw row. False: the caller must roll
    // back; `stored` tells whether the row was written (an event over a daily limit only counts).
    bool storeEventInTransaction(ZVRAEvent& event, bool& stored);
    // After the commit that stored `event`: its lifetime value and the upload schedule.
    void didStoreEvent(const ZVRAEvent& event);
    // In the caller's transaction: the property and its audience results. False: roll back.
    bool storeUserAttributeInTransaction(const ZVRAUserAttribute& attribute);
    bool passesDailyLimits(ZVRAEvent& event, bool isPublic, bool& dropped, bool& realtime);
    bool storeRawEvent(const ZVRAEvent& event, bool isPublic, bool realtime);
    void stopOnWorkerQueue();
    bool bundleRawEventsInTransaction(bool& bundled);
    // The steps of a bundling pass, in its order. Each reports its own failure and answers false
    // (nothing on a failed read), so that the caller rolls the transaction back.
    std::optional<std::vector<ZVRARawEventData>> rawEventsForBundle(std::int64_t fingerprint);
    std::vector<ZVRAEvent> eventsNotBlacklisted(const std::vector<ZVRARawEventData>& rows);
    bool applyDailyLimitsForBundle(ZVRAEvent& event, std::int32_t day);
    bool countEventForBundle(ZVRAEvent& event);
    bool stampBundleSequence(measurement::ACPMeasurementBundle& bundle, double start, double end);
    bool addBundleReports(measurement::ACPMeasurementBundle& bundle);
    // Removes the group's rows up to `maxRowID` (none: no row), then its metadata once unused.
    bool deleteBundledRawEvents(std::int64_t fingerprint, std::optional<std::int64_t> maxRowID);
    bool setUploadInProgressWithBundleIDs(const std::vector<std::int64_t>& bundleIDs);
    void swapBackgroundTask(std::uint64_t newTaskID);
    // Ends the background task when the next upload is `delay` seconds away, beyond the background time.
    void endBackgroundTaskUnlessDueWithin(double delay);
    // Sets the alarm that starts an upload on the worker queue after `delay` seconds.
    void armUploadAlarm(double delay);
    // After an upload or configuration fetch failed: the alarm follows the retry steps from now.
    void rescheduleAfterFailedRequest();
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
    // At start: removes the batch an earlier launch could not (see above); false when the store
    // still cannot, and uploads stop for this launch too.
    bool removeBundlesAcceptedEarlier();
    void fetchConfiguration();
    std::string keychainAppID() const;

    const std::shared_ptr<zvr::ZVROptions> options_;
    Environment environment_;
    const double initTimestamp_;
    std::shared_ptr<ZVRAScheduler> scheduler_;
    std::shared_ptr<ZVRAPersistedConfig> persistedConfig_;
    bool wasEnabledDuringInitialization_ = false;

    // Worker queue.
    bool isEnabled_ = false;
    bool started_ = false;
    std::optional<std::string> previousVAVAppID_;
    std::shared_ptr<ZVRADatabase> database_;
    std::shared_ptr<ZVRAIdentity> identity_;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig_;
    std::shared_ptr<ZVRAAudience> audience_;
    std::shared_ptr<ZVRASessionReporter> sessionReporter_;
    std::shared_ptr<zvr::ZVRNetwork> network_;
    std::shared_ptr<ZVRAAlarm> alarm_;
    std::shared_ptr<ZVRARemoteConfigFetcher> fetcher_;
    // Also read by stopUploadsAndSettle's wait on another thread.
    std::atomic<bool> isNetworkRequestPending_ = false;
    bool uploadsStopped_ = false;
    // Set as resigning begins the background task (main thread), cleared as the upload it asked
    // for starts (worker queue).
    std::atomic<bool> uploadAfterResigningPending_ = false;
    std::vector<std::int64_t> uploadingBundleIDs_;
    // The same bundles with their end times, for remembering them across launches.
    std::vector<ZVRAQueuedBundleKey> uploadingBundleKeys_;
    // Held from reading the bundles of an upload until its reply is handled: processes sharing the
    // store send each bundle once. A file beside the database.
    std::optional<platform::FileClaim> uploadClaim_;
    static constexpr const char* kUploadClaimSuffix = "-upload";
    // How soon a process that found the claim taken looks again; its holder's reply comes sooner.
    static constexpr double kUploadClaimRetrySeconds = 15;
    std::vector<std::shared_ptr<platform::NotificationCenter::Token>> lifeCycleObservers_;

    std::mutex backgroundTaskMutex_;
    std::uint64_t backgroundTask_ = 0; // 0: none
};
