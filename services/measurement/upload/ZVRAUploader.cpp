#include "services/measurement/upload/ZVRAUploader.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/net/Backoff.h"
#include "platform/net/RetryPolicy.h"
#include "platform/net/UploadOutcome.h"
#include "platform/ui/application/Application.h"
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/diagnostics/ZVRAErrorEvents.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/measurement/config/ZVRARemoteConfigFetcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

using platform::Value;

namespace {

bool isUploadDebugMode()
{
    return ZVRAMonitor::current()->isDebugModeEnabled();
}

// The measurement service's statuses. Anything else, a transport failure included, keeps the batch
// for the next scheduled attempt: other client errors (a wrong key, a moved or missing endpoint) say
// nothing against the data.
constexpr platform::UploadStatusRule kUploadStatusRules[] = {
    {200, 200, platform::UploadResult::Sent},
    {204, 204, platform::UploadResult::Sent},
    // A malformed (400) or oversized (413) batch can never be accepted: kept, it would block every
    // newer bundle behind it until it goes stale.
    {400, 400, platform::UploadResult::Refused},
    {413, 413, platform::UploadResult::Refused},
};
// Retries after a failed upload wait the configuration's retry interval, doubled for each one, as
// many times as the configuration's retry count: only the growth is fixed here.
constexpr platform::RetryPolicy<platform::UploadResult> kUploadRetryPolicy{
    .statusRules = kUploadStatusRules,
    .otherwise = platform::UploadResult::RetryLater,
    .backoff = {.factor = 2.0},
};

// Busy answers: besides the retry, the next attempt waits out the configuration's back-off interval.
constexpr int kBusyStatuses[] = {429, 503};

platform::UploadOutcome uploadOutcome(const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error)
{
    // A reply whose status came whole is judged by it, though its body was cut short
    // (platform::failureOfAnswer); one that failed otherwise (over its size cap, timed out) counts as
    // no response, so the batch stays queued.
    const std::optional<platform::Error> failure = platform::failureOfAnswer(response, error);
    const int status = response && !failure ? response->statusCode() : 0;
    return {kUploadRetryPolicy.valueForStatus(status), status, std::nullopt, failure};
}

} // namespace

// ---- Life ----

std::shared_ptr<ZVRAUploader> ZVRAUploader::make(std::shared_ptr<ZVRAScheduler> scheduler, std::shared_ptr<zvr::ZVRNetwork> network,
    std::shared_ptr<ZVRAPersistedConfig> persistedConfig, SerialQueueDispatcher dispatchOnSerialQueue)
{
    return std::shared_ptr<ZVRAUploader>(
        new ZVRAUploader(std::move(scheduler), std::move(network), std::move(persistedConfig), std::move(dispatchOnSerialQueue)));
}

ZVRAUploader::ZVRAUploader(std::shared_ptr<ZVRAScheduler> scheduler, std::shared_ptr<zvr::ZVRNetwork> network,
    std::shared_ptr<ZVRAPersistedConfig> persistedConfig, SerialQueueDispatcher dispatchOnSerialQueue)
    : scheduler_(std::move(scheduler)), network_(std::move(network)), persistedConfig_(std::move(persistedConfig)),
      dispatchOnSerialQueue_(std::move(dispatchOnSerialQueue)), alarm_(ZVRAAlarm::initWithDispatchQueue(scheduler_->workerQueue()))
{
}

ZVRAUploader::~ZVRAUploader() = default;

void ZVRAUploader::attach(std::shared_ptr<ZVRADatabase> database, std::shared_ptr<ZVRARemoteConfig> remoteConfig,
    std::shared_ptr<ZVRAIdentity> identity, std::shared_ptr<ZVRABundler> bundler)
{
    database_ = std::move(database);
    remoteConfig_ = std::move(remoteConfig);
    identity_ = std::move(identity);
    bundler_ = std::move(bundler);
}

void ZVRAUploader::detach()
{
    bundler_.reset();
    identity_.reset();
    remoteConfig_.reset();
    database_.reset();
}

void ZVRAUploader::setFetcher(std::shared_ptr<ZVRARemoteConfigFetcher> fetcher)
{
    fetcher_ = std::move(fetcher);
}

void ZVRAUploader::stop()
{
    if (alarm_)
        alarm_->cancel();
    if (network_)
        network_->setReachabilityDelegate({});
    swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
    // The store must close within the engine's ending, so nothing here keeps it. The configuration
    // stays, as it does in the engine: the life-cycle handlers may still read it on the main thread.
    fetcher_.reset();
    bundler_.reset();
    database_.reset();
}

bool ZVRAUploader::hasDataToUpload()
{
    return database_ && bundler_ && bundler_->hasDataToUpload();
}

// ---- Schedule ----

double ZVRAUploader::nextUploadingTime()
{
    const double lastSuccess = persistedConfig_->lastSuccessfulUploadTimestamp();
    const double lastFailure = persistedConfig_->lastFailedUploadTimestamp();
    auto latestRaw = database_->queryLatestRawEventTime();
    if (!latestRaw)
        ZVRAReport(4, "Failed to query latest raw event time. Error", {latestRaw.error()});
    auto latestBundle = database_->queryLatestBundleTime();
    if (!latestBundle)
        ZVRAReport(4, "Failed to query latest bundle time. Error", {latestBundle.error()});
    const double latest = std::max(latestRaw ? latestRaw->value_or(0.0) : 0.0, latestBundle ? latestBundle->value_or(0.0) : 0.0);
    if (latest == 0)
        return 0;

    bool realtime = isUploadDebugMode();
    if (!realtime) {
        auto bundles = database_->containsRealtimeBundles();
        if (!bundles)
            ZVRAReport(4, "Failed to query for real-time bundle indicator. Error", {bundles.error()});
        realtime = bundles && *bundles;
    }
    if (!realtime) {
        auto raw = database_->containsRealtimeRawEvents();
        if (!raw)
            ZVRAReport(4, "Failed to query for real-time raw event indicator. Error", {raw.error()});
        realtime = raw && *raw;
    }
    const double interval = realtime ? remoteConfig_->uploadingRealTimeInterval() : remoteConfig_->uploadingInterval();
    const double current = platform::Clock::secondsSince1970();
    const double dataTime = current - std::fabs(latest - current);
    double next = std::fabs(current - lastSuccess) < interval ? lastSuccess + interval : dataTime + remoteConfig_->uploadingInitialDelayInterval();
    if (isUploadDebugMode())
        return std::min(next, dataTime + interval);
    if (lastFailure >= dataTime) {
        // The retries after a failed upload: the retry interval, doubled for each one.
        platform::BackoffPolicy growth = kUploadRetryPolicy.backoff;
        growth.initialDelay = remoteConfig_->uploadingRetryInterval();
        const platform::Backoff retries(growth);
        for (int k = 0; k < remoteConfig_->uploadingRetryCount(); ++k) {
            next += retries.delayForExponent(k);
            if (next > lastFailure)
                return next;
        }
        return 0;
    }
    return next;
}

void ZVRAUploader::updateSchedule()
{
    if (!database_ || !alarm_)
        return;
    if (uploadsStopped_) {
        alarm_->cancel();
        swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
        return;
    }
    auto idle = [&](std::string_view message) {
        ZVRAReport(7, message);
        alarm_->cancel();
        releaseBackgroundTaskUnlessUploading();
    };
    if (!hasDataToUpload()) {
        idle("No data to upload. Upload task will not be scheduled");
        network_->setReachabilityDelegate({});
        return;
    }
    double next = nextUploadingTime();
    if (next == 0) {
        idle("No next uploading time. Upload task will not be scheduled");
        network_->setReachabilityDelegate({});
        return;
    }
    if (!network_->isNetworkConnected()) {
        network_->setReachabilityDelegate(std::static_pointer_cast<zvr::ZVRNetworkReachabilityDelegate>(shared_from_this()));
        idle("No network. Upload task will not be scheduled");
        return;
    }
    network_->setReachabilityDelegate({});
    const double backoff = persistedConfig_->lastBackoffTimestamp();
    const double current = platform::Clock::secondsSince1970();
    const bool backingOff = backoff != 0 && current - backoff < remoteConfig_->uploadingBackoffInterval();
    const double backoffEnd = backoff + remoteConfig_->uploadingBackoffInterval();
    if (backingOff)
        next = std::max(next, backoffEnd);
    // An alarm set before the back-off began (for data logged meanwhile) must not cut it short.
    if (auto scheduled = alarm_->scheduledTimestamp();
        scheduled && scheduled->timeIntervalSince1970() <= next && !(backingOff && scheduled->timeIntervalSince1970() < backoffEnd)) {
        ZVRAReport(7, "Do not schedule an upload task. Task already exists");
        endBackgroundTaskUnlessDueWithin(scheduled->timeIntervalSince1970() - current);
        return;
    }
    double delay = next - current;
    if (delay <= 0)
        delay = 0.001;
    endBackgroundTaskUnlessDueWithin(delay);
    armUploadAlarm(delay);
}

void ZVRAUploader::armUploadAlarm(double delay)
{
    std::weak_ptr<ZVRAUploader> weak = weak_from_this();
    alarm_->runAfterDelay(delay, [weak] {
        if (auto uploader = weak.lock())
            uploader->scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:976", [weak] {
                if (auto strong = weak.lock())
                    strong->uploadData();
            });
    });
    ZVRAReport(7, "Upload task scheduled to be executed in approx. (s)", {Value(delay)});
}

// The background task lets an upload finish in the background; an upload due after the most time
// the background can give (a retry half an hour on, a back-off) never runs under it, so holding it
// only keeps the application from ending. The data stays queued for that upload.
//
// While a request is in flight the task stays: it is what keeps the application (and the main run
// loop that delivers the reply) going until the reply has been handled. Ended before, the
// application would end with the batch taken by the service and still in the store, and the next
// launch would send it again. The reply's handler schedules again, which ends the task then.
//
// The same holds from the moment resigning begins the task until the upload it asked for has run:
// an event stored meanwhile (the session's engagement, logged as the application resigns)
// reschedules before that upload even starts.
void ZVRAUploader::endBackgroundTaskUnlessDueWithin(double delay)
{
    if (delay > platform::Application::kBackgroundTimeAllowance)
        releaseBackgroundTaskUnlessUploading();
}

void ZVRAUploader::releaseBackgroundTaskUnlessUploading()
{
    if (!hasRequestInFlight() && !uploadAfterResigningPending_)
        swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
}

bool ZVRAUploader::hasRequestInFlight() const
{
    return isNetworkRequestPending_ || (fetcher_ && fetcher_->isNetworkRequestPending());
}

void ZVRAUploader::stopUploadsOnWorkerQueue()
{
    uploadsStopped_ = true;
    if (alarm_)
        alarm_->cancel();
    if (network_)
        network_->setReachabilityDelegate({});
    if (!hasRequestInFlight())
        swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
}

bool ZVRAUploader::stopUploadsAndSettle(double seconds)
{
    std::weak_ptr<ZVRAUploader> weak = weak_from_this();
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:ending", [weak] {
        if (auto uploader = weak.lock())
            uploader->stopUploadsOnWorkerQueue();
    });
    scheduler_->drain();
    // The flag drops in the reply's block on the worker queue, before the handler removes the
    // batch; the removal still runs before anything the caller queues after this returns.
    auto answered = [this] { return !isNetworkRequestPending_.load(); };
    if (platform::RunLoop::isMainThread())
        return platform::RunLoop::main().runUntil(answered, seconds);
    // Elsewhere the main thread delivers the reply by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!answered() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return answered();
}

void ZVRAUploader::stopUploadsForFailedStore(const platform::Error& error)
{
    if (uploadsStopped_)
        return;
    // A disk that refused the write was said once for the store, and that line says it all.
    if (!platform::StoreFaults::hasFailed(kZVRAStoreName))
        ZVRAReport(1, "The measurement store cannot write: uploads stop until the next launch, so that no batch the service took "
                      "is sent again. What is stored waits for that launch. Error",
            {error});
    stopUploadsOnWorkerQueue();
}

bool ZVRAUploader::storeCanRecordUpload()
{
    platform::Result<void> writable = database_->checkWritable();
    if (!writable.ok())
        stopUploadsForFailedStore(writable.error());
    return writable.ok();
}

void ZVRAUploader::removeAcceptedBundles()
{
    platform::Array ids;
    for (std::int64_t id : uploadingBundleIDs_)
        ids.emplace_back(id);
    platform::Error failure = zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, "The transaction removing the batch did not commit");
    bool removed = database_->performTransaction([&] {
        if (auto deleted = database_->deleteBundlesWithRowIDs(ids); !deleted) {
            ZVRAReport(1, "Failed to delete bundles from database. Error", {deleted.error()});
            failure = deleted.error();
            return false;
        }
        if (auto counted = database_->countEventsSent(uploadingEventCount_); !counted) {
            failure = counted.error();
            return false;
        }
        return true;
    });
    uploadingBundleIDs_.clear();
    std::vector<ZVRAQueuedBundleKey> keys = std::exchange(uploadingBundleKeys_, {});
    if (removed)
        return;
    // The service has the batch: sent again it would be counted twice, and a store that could not
    // remove it cannot be trusted to remove the next one either. The persisted state is a file of
    // its own, small enough to be written where the database could not grow.
    if (!platform::StoreFaults::hasFailed(kZVRAStoreName))
        ZVRAReport(1, "Unable to delete uploaded bundles");
    // First into the room made before the batch went, which takes it whatever the disk has left;
    // then, as before, into the persisted state.
    if (platform::Result<void> recorded = acceptedRecord().write(keys); !recorded.ok())
        ZVRAReport(1, "Unable to record the uploaded bundles. Error", {recorded.error()});
    std::string remembered = persistedConfig_->acceptedBundles().value_or("");
    for (const ZVRAQueuedBundleKey& key : keys)
        remembered += platform::strCat(remembered.empty() ? "" : ",", key.rowID, ":", key.endTimestampMillis);
    persistedConfig_->setAcceptedBundles(remembered);
    persistedConfig_->synchronizeToDisk();
    stopUploadsForFailedStore(failure);
}

ZVRAAcceptedBatchRecord ZVRAUploader::acceptedRecord() const
{
    return ZVRAAcceptedBatchRecord(database_->store().databasePath() + kAcceptedRecordSuffix);
}

bool ZVRAUploader::removeBundlesAcceptedEarlier()
{
    ZVRAAcceptedBatchRecord record = acceptedRecord();
    bool damaged = false;
    // A damaged record is set aside by the read, with its line naming the file.
    std::vector<ZVRAQueuedBundleKey> keys = record.read(damaged);
    const bool recorded = !keys.empty() || damaged;
    const std::optional<std::string> remembered = persistedConfig_->acceptedBundles();
    if (!recorded && (!remembered || remembered->empty()))
        return true;
    const std::string rememberedKeys = remembered.value_or("");
    for (std::string_view rest = rememberedKeys; !rest.empty();) {
        const std::size_t comma = rest.find(',');
        const std::string_view pair = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::size_t colon = pair.find(':');
        std::optional<std::int64_t> rowID = platform::parseInt64(pair.substr(0, colon));
        std::optional<std::int64_t> end = colon == std::string_view::npos ? std::nullopt : platform::parseInt64(pair.substr(colon + 1));
        if (rowID && end)
            keys.push_back({*rowID, *end});
    }
    platform::Error failure = zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, "The transaction removing the batch did not commit");
    bool removed = keys.empty() || database_->performTransaction([&] {
        if (auto deleted = database_->deleteBundlesWithKeys(keys); !deleted) {
            failure = deleted.error();
            return false;
        }
        return true;
    });
    if (!removed) {
        if (!platform::StoreFaults::hasFailed(kZVRAStoreName))
            ZVRAReport(1, "Unable to delete uploaded bundles");
        stopUploadsForFailedStore(failure);
        return false;
    }
    if (recorded) {
        // A damaged record may have lost its room too: made again, then cleared.
        platform::Result<void> cleared = record.reserve();
        if (cleared.ok())
            cleared = record.clear();
        if (!cleared.ok())
            ZVRAReport(1, "Unable to clear the record of the uploaded bundles. Error", {cleared.error()});
    }
    persistedConfig_->setAcceptedBundles(std::nullopt);
    return true;
}

void ZVRAUploader::rescheduleAfterFailedRequest()
{
    // The alarm still armed was set for the data before this failure; the retry steps now decide
    // the next attempt, and an earlier alarm would cut them short.
    if (alarm_)
        alarm_->cancel();
    updateSchedule();
}

void ZVRAUploader::uploadDataOrRegisterAlarm()
{
    if (network_ && network_->isNetworkConnected() && hasDataToUpload())
        uploadData();
    else
        updateSchedule();
}

bool ZVRAUploader::isNetworkReadyForRequest()
{
    bool fetching = fetcher_ && fetcher_->isNetworkRequestPending();
    if (!isNetworkRequestPending_ && !fetching)
        return !network_->hasUploadInProgress();
    if (!network_->hasUploadInProgress())
        ZVRAReport(1, "Zevurivi is uploading but network is not uploading");
    return false;
}

// ---- Upload ----

std::vector<ZVRABundleRowIDPair> ZVRAUploader::filteredBundlesWithCompatibleAppID(const std::vector<ZVRABundleRowIDPair>& bundles)
{
    std::vector<ZVRABundleRowIDPair> run;
    if (bundles.empty())
        return run;
    const std::string appID = bundles.front().first.app_id();
    bool advertising = false;
    std::optional<std::string> identifier;
    for (const auto& [bundle, rowID] : bundles) {
        if (bundle.has_resettable_device_id()) {
            advertising = true;
            identifier = bundle.resettable_device_id();
            break;
        }
        if (bundle.has_vendor_device_id()) {
            identifier = bundle.vendor_device_id();
            break;
        }
    }
    for (const auto& entry : bundles) {
        const measurement::ACPMeasurementBundle& bundle = entry.first;
        if (bundle.app_id() != appID)
            break;
        if (identifier) {
            bool has = advertising ? bundle.has_resettable_device_id() : bundle.has_vendor_device_id();
            const std::string& value = advertising ? bundle.resettable_device_id() : bundle.vendor_device_id();
            if (has && value != *identifier)
                break;
        }
        run.push_back(entry);
    }
    return run;
}

bool ZVRAUploader::setUploadInProgressWithBundleIDs(const std::vector<std::int64_t>& bundleIDs)
{
    if (bundleIDs.empty()) {
        ZVRAReport(1, "Bundle list is empty. Cancelling upload");
        return false;
    }
    if (!uploadingBundleIDs_.empty()) {
        ZVRAReport(1, "Set uploading progress before finishing the previous upload");
        return false;
    }
    uploadingBundleIDs_ = bundleIDs;
    return true;
}

void ZVRAUploader::uploadData()
{
    uploadAfterResigningPending_ = false;
    // Stopped for this launch: said once when it stopped, not at every alarm.
    if (uploadsStopped_) {
        swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
        return;
    }
    ZVRAReport(7, "Starting data upload");
    if (!database_ || !network_ || !isEnabled_)
        return;
    if (!isNetworkReadyForRequest()) {
        ZVRAReport(7, "Network operation is pending. Ignoring upload request");
        return;
    }
    if (!network_->isNetworkConnected()) {
        ZVRAReport(7, "Network not connected, ignoring upload request");
        updateSchedule();
        return;
    }
    // A store that cannot write can neither bundle nor keep a fetched configuration: going on would
    // fetch, fail to store, find nothing bundled and fetch again, for the whole launch, holding the
    // background task all along.
    if (!storeCanRecordUpload())
        return;
    if (!remoteConfig_->isExpired()) {
        for (std::int32_t i = 0; i < remoteConfig_->maxBundlesCreatedPerIteration() && bundler_->bundleRawEvents(); ++i) {
        }
    }
    // Another process on the same store would send the bundles read here too: they are read, sent
    // and removed under the claim, and a process that finds it taken leaves them to its holder.
    std::optional<platform::FileClaim> claim = platform::FileClaim::tryClaim(database_->store().databasePath() + kUploadClaimSuffix);
    if (!claim) {
        ZVRAReport(7, "Another process is uploading the stored bundles. Trying again in (s)", {Value(kUploadClaimRetrySeconds)});
        releaseBackgroundTaskUnlessUploading();
        armUploadAlarm(kUploadClaimRetrySeconds);
        return;
    }
    auto bundles = database_->queryBundlesWithCountLimit(remoteConfig_->uploadMaxBundlesLimit(), remoteConfig_->uploadMaxSizeLimitBytes());
    if (!bundles) {
        ZVRAReport(1, "Failed to query bundles. Error", {bundles.error()});
        swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
        return;
    }
    if (bundles->empty()) {
        ZVRAReport(7, "No data to upload");
        if (remoteConfig_->isExpired())
            fetchConfiguration();
        else
            updateSchedule();
        return;
    }
    if (double lastSuccess = persistedConfig_->lastSuccessfulUploadTimestamp(); lastSuccess != 0)
        ZVRAReport(7, "Uploading events. Elapsed time since last successful upload (s)", {Value(platform::Clock::secondsSince1970() - lastSuccess)});

    std::vector<ZVRABundleRowIDPair> compatible = filteredBundlesWithCompatibleAppID(*bundles);
    measurement::ACPMeasurementBatch batch;
    std::vector<std::int64_t> rowIDs;
    std::vector<ZVRAQueuedBundleKey> keys;
    const std::int64_t uploadTime = zvra_millisecondsFromSeconds(platform::Clock::secondsSince1970());
    for (auto& [bundle, rowID] : compatible) {
        measurement::ACPMeasurementBundle* stamped = batch.add_bundles();
        *stamped = bundle;
        stamped->set_upload_timestamp_millis(uploadTime);
        stamped->set_uploading_vav_version(identity_->libraryVersionFromVAV());
        rowIDs.push_back(rowID);
        keys.push_back({rowID, bundle.end_timestamp_millis()});
    }
    // Again: bundling may have taken the last of the space.
    if (!storeCanRecordUpload())
        return;
    // The room to record that the service took the batch, should the disk fill before its answer
    // comes and the store then cannot remove it: without it, the next launch would send it again.
    if (platform::Result<void> reserved = acceptedRecord().reserve(); !reserved.ok()) {
        stopUploadsForFailedStore(reserved.error());
        return;
    }
    ZVRAReport(7, "Measurement data sent to network. Timestamp (ms), data", {Value(uploadTime), Value(std::int64_t(batch.bundles_size()))});
    if (!setUploadInProgressWithBundleIDs(rowIDs))
        return;
    uploadingBundleKeys_ = std::move(keys);
    uploadingEventCount_ = 0;
    for (const measurement::ACPMeasurementBundle& sent : batch.bundles())
        uploadingEventCount_ += sent.events_size();
    uploadClaim_ = std::move(claim);
    persistedConfig_->setLastFailedUploadTimestamp(platform::Clock::secondsSince1970());
    isNetworkRequestPending_ = true;
    network_->setTimeoutInterval(remoteConfig_->networkTimeout());
    std::string bytes = batch.SerializeAsString();
    std::weak_ptr<ZVRAUploader> weak = weak_from_this();
    std::optional<std::string> session = network_->postURL(platform::ServiceEndpoints::address(kZVRAUploadEndpointKey, kZVRAUploadDefaultAddress),
        platform::Data(bytes.begin(), bytes.end()), scheduler_->workerQueue(), remoteConfig_->isNetworkBackgroundSessionEnabled(),
        [weak](const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Data>&,
            const std::optional<platform::Error>& error) {
            if (auto uploader = weak.lock()) {
                uploader->isNetworkRequestPending_ = false;
                uploader->networkUploadCompletionHandler(response, error);
            }
        });
    if (!session) {
        ZVRAReport(1, "Unable to create network session.");
        uploadingBundleIDs_.clear();
        uploadingBundleKeys_.clear();
        uploadClaim_.reset();
    }
}

void ZVRAUploader::networkUploadCompletionHandler(const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error)
{
    // A reply that comes after the engine stopped finds no store: the batch stays for the next launch.
    if (!database_)
        return;
    const platform::UploadOutcome outcome = uploadOutcome(response, error);
    const int status = outcome.status;
    if (!outcome.sent()) {
        persistedConfig_->setLastFailedUploadTimestamp(platform::Clock::secondsSince1970());
        if (std::ranges::find(kBusyStatuses, status) != std::end(kBusyStatuses))
            persistedConfig_->setLastBackoffTimestamp(platform::Clock::secondsSince1970());
        ZVRAReport(7, "Network upload failed. Will retry later. Code, error",
            {Value(std::int64_t(status)), outcome.error ? ZVRAMonitorContextValue(*outcome.error) : ZVRAMonitorContextValue()});
        uploadingBundleKeys_.clear();
        if (outcome.refused()) {
            platform::Array ids;
            for (std::int64_t id : uploadingBundleIDs_)
                ids.emplace_back(id);
            ZVRAReport(1, "The service refused the batch for good. Dropping its bundles. Code", {Value(std::int64_t(status))});
            database_->performTransaction([&] { return static_cast<bool>(database_->deleteBundlesWithRowIDs(ids)); });
        }
        uploadingBundleIDs_.clear();
        uploadClaim_.reset();
        rescheduleAfterFailedRequest();
        return;
    }
    ZVRAReport(7, "Successful upload. Got network response. Code, size", {Value(std::int64_t(status))});
    persistedConfig_->setLastSuccessfulUploadTimestamp(platform::Clock::secondsSince1970());
    persistedConfig_->setLastFailedUploadTimestamp(0);
    // The batch goes before the schedule is made again: the schedule then sees what is really left,
    // and the background task is not let go while more is sent at once below.
    removeAcceptedBundles();
    uploadClaim_.reset();
    if (uploadsStopped_) {
        updateSchedule();
        return;
    }
    if (network_->isNetworkConnected() && hasDataToUpload())
        uploadData();
    else if (!remoteConfig_->isExpired())
        updateSchedule();
    else
        uploadData();
}

void ZVRAUploader::fetchConfiguration()
{
    if (fetcher_ && !uploadsStopped_ && isNetworkReadyForRequest())
        fetcher_->fetchRemoteConfig();
}

// ---- Life cycle and delegates ----

void ZVRAUploader::swapBackgroundTask(std::uint64_t newTaskID)
{
    std::uint64_t old;
    {
        std::lock_guard lock(backgroundTaskMutex_);
        old = backgroundTask_;
        backgroundTask_ = newTaskID;
    }
    if (old == platform::Application::kBackgroundTaskInvalid)
        return;
    ZVRAReport(7, "Cancelling background upload task. Task ID ", {Value(static_cast<std::int64_t>(old))});
    if (platform::Application* application = platform::Application::shared())
        application->endBackgroundTask(old);
}

void ZVRAUploader::handleAppWillResignActiveEvent()
{
    if (!remoteConfig_ || !remoteConfig_->uploadWhenAppInBackgroundEnabled())
        return;
    ZVRAReport(7, "App will resign active state. Scheduling data upload");
    uploadAfterResigningPending_ = true;
    if (platform::Application* application = platform::Application::shared()) {
        std::weak_ptr<ZVRAUploader> weak = weak_from_this();
        std::uint64_t task = application->beginBackgroundTask("measurement upload", [weak] {
            if (auto uploader = weak.lock())
                uploader->swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
        });
        swapBackgroundTask(task);
        ZVRAReport(7, "Background task started. Task ID", {Value(static_cast<std::int64_t>(task))});
    }
    std::weak_ptr<ZVRAUploader> weak = weak_from_this();
    dispatchOnSerialQueue_([weak] {
        if (auto uploader = weak.lock())
            uploader->scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:2777", [weak] {
                if (auto strong = weak.lock())
                    strong->uploadData();
            });
    });
}

void ZVRAUploader::handleAppWillEnterForegroundNotification()
{
    swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
}

void ZVRAUploader::reachabilityDidChange()
{
    std::weak_ptr<ZVRAUploader> weak = weak_from_this();
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:618", [weak] {
        if (auto uploader = weak.lock())
            uploader->updateSchedule();
    });
}

void ZVRAUploader::handleAppDidBecomeActiveEvent()
{
    if (!remoteConfig_ || !remoteConfig_->blacklistInternal())
        return;
    if (platform::Clock::secondsSince1970() - remoteConfig_->lastRemoteConfigUpdateTimestamp() < 604800)
        return;
    if (isNetworkReadyForRequest())
        fetchConfiguration();
    else
        ZVRAReport(7, "Network operation is pending. Ignoring request to fetch configuration");
}
