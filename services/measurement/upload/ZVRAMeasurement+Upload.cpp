// Bundling raw events into queued bundles, the upload schedule, the upload itself and its reply.

#include "services/measurement/engine/ZVRAMeasurement.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/net/Backoff.h"
#include "platform/net/UploadOutcome.h"
#include "platform/ui/application/Application.h"
#include "services/measurement/api/RUZOzodidavo.h"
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

bool isDebugMode()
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

// Busy answers: besides the retry, the next attempt waits out the configuration's back-off interval.
constexpr int kBusyStatuses[] = {429, 503};

platform::UploadOutcome uploadOutcome(const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error)
{
    // A reply that failed after its head (cut off, or over its size cap) was not received: it counts
    // as no response, so the batch stays queued.
    const int status = response && !error ? response->statusCode() : 0;
    return {platform::resultForStatus(kUploadStatusRules, status, platform::UploadResult::RetryLater), status, std::nullopt, error};
}

} // namespace

// ---- Bundling ----

bool ZVRAMeasurement::bundleRawEvents()
{
    bool bundled = false;
    // Bundled only when it committed: a bundle rolled back (the disk full) left its raw events where
    // they were, and another pass would only make it again.
    const bool committed = database_->performTransaction([&] { return bundleRawEventsInTransaction(bundled); });
    return committed && bundled;
}

// One pass, in the caller's transaction: the oldest raw-event group becomes one queued bundle.
//   1. the next group;  2. its rows, as far as the bundle's limits take them;  3. its metadata, the
//   bundle's header;  4. the last row id read;  5. blacklisted events out;  6. the bundle's time span;
//   7. each event through the daily limits, its aggregates and the audiences;  8. the previous
//   bundle's times and the sequence index;  9-11. audience results, health sample, configuration
//   version;  12. the bundle queued, the group's rows deleted.
bool ZVRAMeasurement::bundleRawEventsInTransaction(bool& bundled)
{
    bundled = false;
    auto next = database_->nextMetadataFingerprintToProcess();
    if (!next) {
        ZVRAReport(1, "Unable to fetch next event metadata. Error", {next.error()});
        return false;
    }
    if (!*next)
        return true;
    const std::int64_t fingerprint = **next;

    std::optional<std::vector<ZVRARawEventData>> rows = rawEventsForBundle(fingerprint);
    if (!rows)
        return false;
    auto metadata = database_->queryRawEventsMetadataWithFingerprint(fingerprint);
    if (!metadata || !*metadata) {
        ZVRAReport(1, "Unable to fetch event metadata. Metadata fingerprint, error",
            {Value(fingerprint), metadata ? ZVRAMonitorContextValue() : ZVRAMonitorContextValue(metadata.error())});
        return false;
    }
    // Every row read was undecodable and is gone: nothing to bundle, but the next group (or the
    // rest of this one) is free now, so another pass may follow.
    if (rows->empty()) {
        bundled = deleteBundledRawEvents(fingerprint, std::nullopt);
        return bundled;
    }
    measurement::ACPMeasurementBundle bundle = **metadata;
    const std::int64_t maxRowID = rows->back().rowID();

    std::vector<ZVRAEvent> events = eventsNotBlacklisted(*rows);
    if (events.empty()) {
        if (!deleteBundledRawEvents(fingerprint, maxRowID))
            return false;
        ZVRAReport(4, "Rejected all events. Contact Zevurivi Support for more information.");
        return true;
    }

    const double start = std::ranges::min_element(events, {}, &ZVRAEvent::timestamp)->timestamp();
    const double end = std::ranges::max_element(events, {}, &ZVRAEvent::timestamp)->timestamp();
    bundle.set_start_timestamp_millis(zvra_millisecondsFromSeconds(start));
    bundle.set_end_timestamp_millis(zvra_millisecondsFromSeconds(end));

    bool realtime = false;
    const std::int32_t day = database_->currentDay();
    for (ZVRAEvent& event : events) {
        if (!applyDailyLimitsForBundle(event, day) || !countEventForBundle(event))
            return false;
        *bundle.add_events() = event.protoEvent();
        realtime = realtime || event.isRealtime();
    }

    if (!stampBundleSequence(bundle, start, end) || !addBundleReports(bundle))
        return false;
    if (auto inserted = database_->insertBundle(bundle, realtime); !inserted) {
        ZVRAReport(1, "Unable to insert bundle. Error", {inserted.error()});
        return false;
    }
    ZVRAReport(7, "Bundle added to the upload queue. BundleID, timestamp (ms)",
        {Value(std::int64_t(bundle.bundle_sequential_index())), Value(bundle.end_timestamp_millis())});
    if (!deleteBundledRawEvents(fingerprint, maxRowID))
        return false;
    bundled = true;
    return true;
}

std::optional<std::vector<ZVRARawEventData>> ZVRAMeasurement::rawEventsForBundle(std::int64_t fingerprint)
{
    const std::int64_t maxEvents = remoteConfig_->uploadMaxEventsPerBundle();
    const std::int64_t maxSize = remoteConfig_->uploadMaxSizeLimitBytes();
    std::int64_t hour = 0;
    std::int64_t size = 0;
    // Rows of one group, one clock hour, within the count and size limits. The first row is always
    // taken, whatever its size: refusing it would block its whole group (and every later group)
    // until stale-data removal, losing them all.
    auto filter = [&](std::size_t i, const ZVRARawEventData& data) {
        if (i > 0 && static_cast<std::int64_t>(i) >= maxEvents)
            return false;
        const double timestamp = data.rawEvent().timestamp();
        const std::int64_t eventSize = static_cast<std::int64_t>(data.rawEvent().protoEvent().ByteSizeLong());
        std::int64_t eventHour = static_cast<std::int64_t>(timestamp) / 3600;
        if (i == 0)
            hour = eventHour;
        else if (eventHour != hour)
            return false;
        if (i > 0 && size + eventSize >= maxSize)
            return false;
        size += eventSize;
        return true;
    };
    auto rows = database_->rawEventsWithMetadataFingerprint(fingerprint, filter);
    if (!rows) {
        ZVRAReport(1, "Inconsistent state, raw event is expected. Error", {rows.error()});
        return std::nullopt;
    }
    return std::move(*rows);
}

std::vector<ZVRAEvent> ZVRAMeasurement::eventsNotBlacklisted(const std::vector<ZVRARawEventData>& rows)
{
    std::vector<ZVRAEvent> events;
    for (const ZVRARawEventData& row : rows) {
        if (remoteConfig_->isEventBlacklisted(row.rawEvent().name())) {
            ZVRAReport(4, "Rejected event. Contact Zevurivi Support for more information. Event name", {Value(row.rawEvent().name())});
            continue;
        }
        events.push_back(row.rawEvent());
    }
    return events;
}

bool ZVRAMeasurement::applyDailyLimitsForBundle(ZVRAEvent& event, std::int32_t day)
{
    if (remoteConfig_->isEventCustomConversion(event.name()))
        event.setIsConversion(true);
    auto counts = database_->dailyCounts();
    if (!counts) {
        ZVRAReport(1, "Failed to query daily event counts. Error", {counts.error()});
        return false;
    }
    bool countsChanged = false;
    bool realtime = event.isRealtime();
    if (event.isConversion() && zvra_isPublicName(event.name())) {
        if (counts->conversionsCount >= remoteConfig_->maxConversionsPerDay()) {
            event.setIsConversion(false);
            ZVRAReport(4, "Too many conversion events. Not logging event as conversion. Name, limit",
                {Value(event.name()), Value(std::int64_t(remoteConfig_->maxConversionsPerDay()))});
        } else {
            // Only the conversions count: the event was counted among all events when it was
            // logged, and counting it again would spend the daily limit twice.
            counts->incrementCountsForCurrentDay(day, false, true);
            counts->decrementAllEventsCount();
            countsChanged = true;
        }
    }
    if (event.isConversion()) {
        bool limited = !isDebugMode() && event.name() != "_iap" && event.name() != "_f";
        if (!limited) {
            ZVRAReport(7, "Event is not subject to real-time event count daily limit. Marking an event as real-time. Event name, parameters",
                {Value(event.name())});
            realtime = true;
        } else if (counts->realtimeCount < remoteConfig_->maxRealtimeEventCountPerDay()) {
            ZVRAReport(7, "Event is under real-time event count daily limit. Marking the event as real-time. Event name, parameters",
                {Value(event.name())});
            realtime = true;
            counts->incrementRealtimeCountsForCurrentDay(day);
            countsChanged = true;
        }
    }
    event.setIsRealtime(realtime);
    if (countsChanged) {
        if (auto updated = database_->updateDailyCounts(*counts); !updated) {
            ZVRAReport(1, "Failed to update daily event counts. Name, error", {Value(event.name()), updated.error()});
            return false;
        }
    }
    return true;
}

bool ZVRAMeasurement::countEventForBundle(ZVRAEvent& event)
{
    auto aggregates = database_->eventAggregatesWithName(event.name());
    if (!aggregates) {
        ZVRAReport(1, "Failed to query event aggregates. Name, error", {Value(event.name()), aggregates.error()});
        return false;
    }
    // Nothing when the name makes no valid aggregates: the event goes into the bundle uncounted.
    std::optional<ZVRAEventAggregates> updated;
    if (*aggregates) {
        updated = **aggregates;
        if (std::optional<ZVRAEvent> withPrevious = event.copyWithPreviousTimestamp(updated->lastFireTimestamp())) {
            bool conversion = event.isConversion(), realtime = event.isRealtime(), debug = event.isDebug();
            event = *withPrevious;
            event.setIsConversion(conversion);
            event.setIsRealtime(realtime);
            event.setIsDebug(debug);
        }
        updated->incrementCurrentBundleCount();
        updated->incrementLifetimeCount();
        updated->setLastFireTimestamp(event.timestamp());
    } else {
        updated = ZVRAEventAggregates::initWithName(event.name(), 1, 1, event.timestamp());
    }
    if (!updated)
        return true;
    if (auto written = database_->updateEventAggregates(*updated); !written) {
        ZVRAReport(1, "Failed to update event aggregates. Error", {written.error()});
        return false;
    }
    return audience_->evaluateFiltersForEvent(event, *updated);
}

bool ZVRAMeasurement::stampBundleSequence(measurement::ACPMeasurementBundle& bundle, double start, double end)
{
    auto appMetadata = database_->queryAppMetadata();
    if (!appMetadata) {
        ZVRAReport(1, "Unable to fetch app metadata for bundling events. Error", {appMetadata.error()});
        return false;
    }
    if (appMetadata->lastBundleEndTimestamp != 0)
        bundle.set_previous_bundle_end_timestamp_millis(zvra_millisecondsFromSeconds(appMetadata->lastBundleEndTimestamp));
    if (appMetadata->lastBundleStartTimestamp != 0)
        bundle.set_previous_bundle_start_timestamp_millis(zvra_millisecondsFromSeconds(appMetadata->lastBundleStartTimestamp));
    else if (appMetadata->lastBundleEndTimestamp != 0)
        bundle.set_previous_bundle_start_timestamp_millis(zvra_millisecondsFromSeconds(appMetadata->lastBundleEndTimestamp));
    appMetadata->incrementLastBundleIndex();
    appMetadata->lastBundleStartTimestamp = start;
    appMetadata->lastBundleEndTimestamp = end;
    bundle.set_bundle_sequential_index(appMetadata->lastBundleIndex);
    if (auto updated = database_->updateAppMetadata(*appMetadata); !updated) {
        ZVRAReport(1, "Unable to update the app metadata. Error", {updated.error()});
        return false;
    }
    return true;
}

bool ZVRAMeasurement::addBundleReports(measurement::ACPMeasurementBundle& bundle)
{
    std::optional<std::vector<measurement::ACPAudienceLeafFilterResult>> audienceResults = audience_->resultsForBundling();
    if (!audienceResults) {
        ZVRAReport(1, "Unable to read audience evaluation results");
        return false;
    }
    for (measurement::ACPAudienceLeafFilterResult& result : *audienceResults)
        *bundle.add_audience_evaluation_results() = std::move(result);

    if (std::optional<std::string> sample = ZVRAMonitor::current()->monitoringDataForDispatch(
            remoteConfig_->monitoringSamplePeriod(), persistedConfig_->lastMonitorDataSampledTimestamp());
        sample && !sample->empty()) {
        bundle.set_health_monitor(*sample);
        persistedConfig_->setLastMonitorDataSampledTimestamp(platform::Clock::secondsSince1970());
    }
    if (remoteConfig_->version() >= 0)
        bundle.set_config_version(remoteConfig_->version());
    else
        ZVRAReport(4, "Did not find measurement config or missing version info");
    return true;
}

bool ZVRAMeasurement::deleteBundledRawEvents(std::int64_t fingerprint, std::optional<std::int64_t> maxRowID)
{
    if (maxRowID) {
        if (auto deleted = database_->deleteRawEventsWithMaxRowID(*maxRowID, fingerprint); !deleted) {
            ZVRAReport(1, "Unable to delete raw events. RowID, error", {Value(*maxRowID), deleted.error()});
            return false;
        }
    }
    auto left = database_->containsRawEventWithMetadataFingerprint(fingerprint);
    if (!left) {
        ZVRAReport(1, "Unable to query existence of raw event. Metadata, error", {Value(fingerprint), left.error()});
        return false;
    }
    if (!*left) {
        if (auto removed = database_->deleteRawEventMetadataWithMetadataFingerprint(fingerprint); !removed) {
            ZVRAReport(1, "Unable to delete raw event metadata. Metadata, error", {Value(fingerprint), removed.error()});
            return false;
        }
    }
    return true;
}

bool ZVRAMeasurement::hasDataToUpload()
{
    if (!database_)
        return false;
    auto queueEmpty = database_->isQueuedBundleTableEmpty();
    if (!queueEmpty) {
        ZVRAReport(1, "Failed to check if queue table is empty. Error", {queueEmpty.error()});
        return false;
    }
    if (!*queueEmpty)
        return true;
    auto rawEmpty = database_->isRawEventsTableEmpty();
    if (!rawEmpty) {
        ZVRAReport(1, "Failed to check if raw events table is empty. Error", {rawEmpty.error()});
        return false;
    }
    return !*rawEmpty;
}

// ---- Schedule ----

double ZVRAMeasurement::nextUploadingTime()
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

    bool realtime = isDebugMode();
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
    if (isDebugMode())
        return std::min(next, dataTime + interval);
    if (lastFailure >= dataTime) {
        // The retries after a failed upload: the retry interval, doubled for each one.
        const platform::Backoff retries({.initialDelay = remoteConfig_->uploadingRetryInterval(), .factor = 2.0});
        for (int k = 0; k < remoteConfig_->uploadingRetryCount(); ++k) {
            next += retries.delayForExponent(k);
            if (next > lastFailure)
                return next;
        }
        return 0;
    }
    return next;
}

void ZVRAMeasurement::updateSchedule()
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

void ZVRAMeasurement::armUploadAlarm(double delay)
{
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    alarm_->runAfterDelay(delay, [weak] {
        if (auto engine = weak.lock())
            engine->scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:976", [weak] {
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
void ZVRAMeasurement::endBackgroundTaskUnlessDueWithin(double delay)
{
    if (delay > platform::Application::kBackgroundTimeAllowance)
        releaseBackgroundTaskUnlessUploading();
}

void ZVRAMeasurement::releaseBackgroundTaskUnlessUploading()
{
    if (!hasRequestInFlight() && !uploadAfterResigningPending_)
        swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
}

bool ZVRAMeasurement::hasRequestInFlight() const
{
    return isNetworkRequestPending_ || (fetcher_ && fetcher_->isNetworkRequestPending());
}

void ZVRAMeasurement::stopUploadsOnWorkerQueue()
{
    uploadsStopped_ = true;
    if (alarm_)
        alarm_->cancel();
    if (network_)
        network_->setReachabilityDelegate({});
    if (!hasRequestInFlight())
        swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
}

bool ZVRAMeasurement::stopUploadsAndSettle(double seconds)
{
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:ending", [weak] {
        if (auto engine = weak.lock())
            engine->stopUploadsOnWorkerQueue();
    });
    drainWorkerQueue();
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

void ZVRAMeasurement::stopUploadsForFailedStore(const platform::Error& error)
{
    if (uploadsStopped_)
        return;
    ZVRAReport(1, "The measurement store cannot write: uploads stop until the next launch, so that no batch the service took "
                  "is sent again. What is stored waits for that launch. Error",
        {error});
    stopUploadsOnWorkerQueue();
}

bool ZVRAMeasurement::storeCanRecordUpload()
{
    platform::Result<void> writable = database_->checkWritable();
    if (!writable.ok())
        stopUploadsForFailedStore(writable.error());
    return writable.ok();
}

void ZVRAMeasurement::removeAcceptedBundles()
{
    platform::Array ids;
    for (std::int64_t id : uploadingBundleIDs_)
        ids.push_back(Value(id));
    platform::Error failure = zvra_errorWithCode(ZVRAErrorCodeSQLiteFailure, "The transaction removing the batch did not commit");
    bool removed = database_->performTransaction([&] {
        if (auto deleted = database_->deleteBundlesWithRowIDs(ids); !deleted) {
            ZVRAReport(1, "Failed to delete bundles from database. Error", {deleted.error()});
            failure = deleted.error();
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
    ZVRAReport(1, "Unable to delete uploaded bundles");
    std::string remembered = persistedConfig_->acceptedBundles().value_or("");
    for (const ZVRAQueuedBundleKey& key : keys)
        remembered += platform::strCat(remembered.empty() ? "" : ",", key.rowID, ":", key.endTimestampMillis);
    persistedConfig_->setAcceptedBundles(remembered);
    persistedConfig_->synchronizeToDisk();
    stopUploadsForFailedStore(failure);
}

bool ZVRAMeasurement::removeBundlesAcceptedEarlier()
{
    const std::optional<std::string> remembered = persistedConfig_->acceptedBundles();
    if (!remembered || remembered->empty())
        return true;
    std::vector<ZVRAQueuedBundleKey> keys;
    for (std::string_view rest = *remembered; !rest.empty();) {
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
        ZVRAReport(1, "Unable to delete uploaded bundles");
        stopUploadsForFailedStore(failure);
        return false;
    }
    persistedConfig_->setAcceptedBundles(std::nullopt);
    return true;
}

void ZVRAMeasurement::rescheduleAfterFailedRequest()
{
    // The alarm still armed was set for the data before this failure; the retry steps now decide
    // the next attempt, and an earlier alarm would cut them short.
    if (alarm_)
        alarm_->cancel();
    updateSchedule();
}

void ZVRAMeasurement::uploadDataOrRegisterAlarm()
{
    if (network_ && network_->isNetworkConnected() && hasDataToUpload())
        uploadData();
    else
        updateSchedule();
}

bool ZVRAMeasurement::isNetworkReadyForRequest()
{
    bool fetching = fetcher_ && fetcher_->isNetworkRequestPending();
    if (!isNetworkRequestPending_ && !fetching)
        return !network_->hasUploadInProgress();
    if (!network_->hasUploadInProgress())
        ZVRAReport(1, "Zevurivi is uploading but network is not uploading");
    return false;
}

// ---- Upload ----

std::vector<std::pair<measurement::ACPMeasurementBundle, std::int64_t>> ZVRAMeasurement::filteredBundlesWithCompatibleAppID(
    const std::vector<std::pair<measurement::ACPMeasurementBundle, std::int64_t>>& bundles)
{
    std::vector<std::pair<measurement::ACPMeasurementBundle, std::int64_t>> run;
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

bool ZVRAMeasurement::setUploadInProgressWithBundleIDs(const std::vector<std::int64_t>& bundleIDs)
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

void ZVRAMeasurement::uploadData()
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
        for (std::int32_t i = 0; i < remoteConfig_->maxBundlesCreatedPerIteration() && bundleRawEvents(); ++i) {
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
    ZVRAReport(7, "Measurement data sent to network. Timestamp (ms), data", {Value(uploadTime), Value(std::int64_t(batch.bundles_size()))});
    if (!setUploadInProgressWithBundleIDs(rowIDs))
        return;
    uploadingBundleKeys_ = std::move(keys);
    uploadClaim_ = std::move(claim);
    persistedConfig_->setLastFailedUploadTimestamp(platform::Clock::secondsSince1970());
    isNetworkRequestPending_ = true;
    network_->setTimeoutInterval(remoteConfig_->networkTimeout());
    std::string bytes = batch.SerializeAsString();
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    std::optional<std::string> session = network_->postURL(platform::ServiceEndpoints::address(kZVRAUploadEndpointKey, kZVRAUploadDefaultAddress),
        platform::Data(bytes.begin(), bytes.end()), scheduler_->workerQueue(), remoteConfig_->isNetworkBackgroundSessionEnabled(),
        [weak](const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Data>&,
            const std::optional<platform::Error>& error) {
            if (auto engine = weak.lock()) {
                engine->isNetworkRequestPending_ = false;
                engine->networkUploadCompletionHandler(response, error);
            }
        });
    if (!session) {
        ZVRAReport(1, "Unable to create network session.");
        uploadingBundleIDs_.clear();
        uploadingBundleKeys_.clear();
        uploadClaim_.reset();
    }
}

void ZVRAMeasurement::networkUploadCompletionHandler(const std::optional<platform::HTTPURLResponse>& response, const std::optional<platform::Error>& error)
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
                ids.push_back(Value(id));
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

void ZVRAMeasurement::fetchConfiguration()
{
    if (fetcher_ && !uploadsStopped_ && isNetworkReadyForRequest())
        fetcher_->fetchRemoteConfig();
}

// ---- Life cycle and delegates ----

void ZVRAMeasurement::swapBackgroundTask(std::uint64_t newTaskID)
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

void ZVRAMeasurement::handleAppWillResignActiveEvent()
{
    if (!remoteConfig_ || !remoteConfig_->uploadWhenAppInBackgroundEnabled())
        return;
    ZVRAReport(7, "App will resign active state. Scheduling data upload");
    uploadAfterResigningPending_ = true;
    if (platform::Application* application = platform::Application::shared()) {
        std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
        std::uint64_t task = application->beginBackgroundTask("measurement upload", [weak] {
            if (auto engine = weak.lock())
                engine->swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
        });
        swapBackgroundTask(task);
        ZVRAReport(7, "Background task started. Task ID", {Value(static_cast<std::int64_t>(task))});
    }
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    RUZOzodidavo::dispatchAsyncOnSerialQueue([weak] {
        if (auto engine = weak.lock())
            engine->scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:2777", [weak] {
                if (auto strong = weak.lock())
                    strong->uploadData();
            });
    });
}

void ZVRAMeasurement::handleAppWillEnterForegroundNotification()
{
    swapBackgroundTask(platform::Application::kBackgroundTaskInvalid);
}

void ZVRAMeasurement::reachabilityDidChange()
{
    std::weak_ptr<ZVRAMeasurement> weak = weak_from_this();
    scheduler_->scheduleOnWorkerQueueBlockID("ZVRAMeasurement:618", [weak] {
        if (auto engine = weak.lock())
            engine->updateSchedule();
    });
}

void ZVRAMeasurement::zvrNetwork_logWithLevel(zvr::ZVRNetworkLogLevel level, std::string_view message, const std::vector<std::string>& contexts)
{
    static constexpr int kLevels[] = {1, 4, 6, 7};
    int value = static_cast<int>(level);
    int mapped = value >= 0 && value <= 3 ? kLevels[value] : 3;
    std::vector<ZVRAMonitorContextValue> converted;
    for (const std::string& context : contexts)
        converted.emplace_back(Value(context));
    ZVRAReport(mapped, message, std::move(converted));
}
