/*
 * Turns raw events stored in the database into bundles in the upload queue, at most one bundle for
 * each bundleRawEvents call, with one transaction around the whole pass. The pass starts from a
 * group's stored metadata, adds the events and the numbers that depend on them, queues the result
 * and then deletes the rows it read. Daily counts, event aggregates and app metadata are read from
 * the database and written back as the pass goes, so each event builds on the ones before it. A
 * step that fails reports its error and makes the pass return false.
 */
#include "services/measurement/upload/ZVRABundler.h"

#include "platform/core/Clock.h"
#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/diagnostics/ZVRAErrorEvents.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"
#include "services/measurement/engine/ZVRAEnvironmentInfo.h"

#include <algorithm>
#include <limits>

using platform::Value;

ZVRABundler::ZVRABundler(std::shared_ptr<ZVRADatabase> database, std::shared_ptr<ZVRARemoteConfig> remoteConfig,
    std::shared_ptr<ZVRAAudience> audience, std::shared_ptr<ZVRAIdentity> identity,
    std::shared_ptr<ZVRAPersistedConfig> persistedConfig, std::function<std::string()> osVersion)
    : database_(std::move(database)), remoteConfig_(std::move(remoteConfig)), audience_(std::move(audience)),
      identity_(std::move(identity)), persistedConfig_(std::move(persistedConfig)), osVersion_(std::move(osVersion))
{
}

// Fills in only what describes the app, the device and the user. Events, time span and sequence
// index are absent here; a bundling pass sets them on the metadata it reads from the database.
measurement::ACPMeasurementBundle ZVRABundler::createRawEventMetadataWithUserAttributes(const std::vector<ZVRAUserAttribute>& attributes) const
{
    measurement::ACPMeasurementBundle bundle;
    bundle.set_platform("ios");
    bundle.set_protocol_version(1);
    bundle.set_app_id(identity_->appID());
    bundle.set_app_instance_id(identity_->appInstanceID());
    bundle.set_app_version(identity_->appVersion());
    if (auto vavAppID = identity_->appIDFromVAV())
        bundle.set_vav_app_id(*vavAppID);
    bundle.set_vav_version(identity_->libraryVersionFromVAV());
    if (auto instance = identity_->zevuriviInstanceID())
        bundle.set_zevurivi_instance_id(*instance);
    if (auto major = identity_->appVersionMajor())
        bundle.set_app_version_major(static_cast<std::int32_t>(*major));
    if (auto minor = identity_->appVersionMinor())
        bundle.set_app_version_minor(static_cast<std::int32_t>(*minor));
    if (auto release = identity_->appVersionRelease())
        bundle.set_app_version_release(static_cast<std::int32_t>(*release));
    // A bundle carries the resettable device id or the vendor id, not both. The vendor id is used
    // when the tracking setting is unknown or there is no resettable id, and the tracking flag is
    // then left unset as well.
    std::optional<std::string> advertising = identity_->hasLimitedAdTracking() ? identity_->resettableDeviceID() : std::nullopt;
    if (advertising) {
        bundle.set_limited_ad_tracking(identity_->limitedAdTracking());
        bundle.set_resettable_device_id(*advertising);
    } else if (auto vendor = identity_->identifierForVendor()) {
        bundle.set_vendor_device_id(*vendor);
    }
    auto environment = ZVRAEnvironmentInfo::sharedInstance();
    bundle.set_device_model(environment->deviceModel());
    // A supplied osVersion function takes precedence over the environment's value; an empty
    // function selects the environment.
    bundle.set_os_version(osVersion_ ? osVersion_() : environment->deviceOSVersion());
    bundle.set_time_zone_offset_minutes(environment->timeZoneOffsetMinutes());
    if (auto language = environment->userDefaultLanguage())
        bundle.set_user_default_language(*language);
    for (const ZVRAUserAttribute& attribute : attributes)
        *bundle.add_user_attributes() = attribute.protoUserAttribute();
    return bundle;
}

// ---- Bundling ----

bool ZVRABundler::bundleRawEvents()
{
    // The caller gets false for an empty store, for a group rejected whole by the blacklist and
    // for a failure alike.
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
bool ZVRABundler::bundleRawEventsInTransaction(bool& bundled)
{
    // The pass gives two answers: the return value says whether its work may be committed, and
    // bundled says whether another pass is worth making. Clearing it here lets the early returns
    // leave it alone.
    bundled = false;
    auto next = database_->nextMetadataFingerprintToProcess();
    if (!next) {
        ZVRAReport(1, "Unable to fetch next event metadata. Error", {next.error()});
        return false;
    }
    // No group waiting is a success with nothing bundled, not an error.
    if (!*next)
        return true;
    const std::int64_t fingerprint = **next;

    std::optional<std::vector<ZVRARawEventData>> rows = rawEventsForBundle(fingerprint);
    if (!rows)
        return false;
    // Only an SQLite failure ends the pass with the group left in place. Other errors, and a
    // header that is not there, go on to the removal below.
    auto metadata = database_->queryRawEventsMetadataWithFingerprint(fingerprint);
    if (!metadata && metadata.error().code() == ZVRAErrorCodeSQLiteFailure) {
        ZVRAReport(1, "Unable to fetch event metadata. Metadata fingerprint, error", {Value(fingerprint), metadata.error()});
        return false;
    }
    // The group's header is gone (lost with a damaged page) or no longer reads: its events can never
    // be bundled, and left in place they would stop every later group until stale-data removal.
    if (!metadata || !*metadata)
        return dropEventsWithoutMetadata(fingerprint, bundled);
    // Every row read was undecodable and is gone: nothing to bundle, but the next group (or the
    // rest of this one) is free now, so another pass may follow.
    if (rows->empty()) {
        // With no rows there is no last row id, so this call deletes no events; it removes the
        // header if the group has no rows left. A failed check leaves both bundled and the return
        // value false.
        bundled = deleteBundledRawEvents(fingerprint, std::nullopt);
        return bundled;
    }
    measurement::ACPMeasurementBundle bundle = **metadata;
    // Taken from the rows as read, before the blacklist, so rejected events are deleted along with
    // the bundled ones. Deletion goes up to this id, which relies on the rows being in ascending
    // row id order.
    const std::int64_t maxRowID = rows->back().rowID();

    std::vector<ZVRAEvent> events = eventsNotBlacklisted(*rows);
    if (events.empty()) {
        // The rejected rows must go even though no bundle is made, or the next pass would read the
        // same group again.
        if (!deleteBundledRawEvents(fingerprint, maxRowID))
            return false;
        ZVRAReport(4, "Rejected all events. Contact Zevurivi Support for more information.");
        return true;
    }

    // Row order need not be time order, so the span is searched for: times 50, 40, 45 give start
    // 40 and end 50. The list is not empty here, which makes the dereference valid.
    const double start = std::ranges::min_element(events, {}, &ZVRAEvent::timestamp)->timestamp();
    const double end = std::ranges::max_element(events, {}, &ZVRAEvent::timestamp)->timestamp();
    bundle.set_start_timestamp_millis(zvra_millisecondsFromSeconds(start));
    bundle.set_end_timestamp_millis(zvra_millisecondsFromSeconds(end));

    bool realtime = false;
    // Read once, so that all events of the bundle are counted against the same day even if
    // midnight passes meanwhile.
    const std::int32_t day = database_->currentDay();
    for (ZVRAEvent& event : events) {
        // The order matters: the limits settle the conversion and real-time marks, counting then
        // adds the previous timestamp and runs the audiences on the settled event, and only after
        // both is the event copied into the bundle.
        if (!applyDailyLimitsForBundle(event, day) || !countEventForBundle(event))
            return false;
        *bundle.add_events() = event.protoEvent();
        // One real-time event makes the whole bundle real-time.
        realtime = realtime || event.isRealtime();
    }

    // Both calls change the bundle, so they must come before it is queued.
    if (!stampBundleSequence(bundle, start, end) || !addBundleReports(bundle))
        return false;
    if (auto inserted = database_->insertBundle(bundle, realtime); !inserted) {
        ZVRAReport(1, "Unable to insert bundle. Error", {inserted.error()});
        return false;
    }
    ZVRAReport(7, "Bundle added to the upload queue. BundleID, timestamp (ms)",
        {Value(std::int64_t(bundle.bundle_sequential_index())), Value(bundle.end_timestamp_millis())});
    // Rows of the group beyond the limits stay, with their header, for a later pass.
    if (!deleteBundledRawEvents(fingerprint, maxRowID))
        return false;
    bundled = true;
    return true;
}

bool ZVRABundler::dropEventsWithoutMetadata(std::int64_t fingerprint, bool& bundled)
{
    // A header that does not read goes with its group; then every group without a header at all.
    if (auto removed = database_->deleteRawEventMetadataWithMetadataFingerprint(fingerprint); !removed) {
        ZVRAReport(1, "Unable to delete raw event metadata. Metadata, error", {Value(fingerprint), removed.error()});
        return false;
    }
    // This group's header was removed just above, so its events now count as having none and are
    // deleted here together with those of other such groups.
    auto dropped = database_->deleteRawEventsWithoutMetadata();
    if (!dropped) {
        ZVRAReport(1, "Unable to delete raw events without metadata. Error", {dropped.error()});
        return false;
    }
    ZVRAReport(1, "Dropped raw events whose metadata was lost: they cannot be bundled. Metadata fingerprint, events dropped",
        {Value(fingerprint), Value(*dropped)});
    // If nothing was dropped the store is no further on, and true would ask for another pass with
    // nothing gained.
    bundled = *dropped > 0;
    return true;
}

std::optional<std::vector<ZVRARawEventData>> ZVRABundler::rawEventsForBundle(std::int64_t fingerprint)
{
    const std::int64_t maxEvents = remoteConfig_->uploadMaxEventsPerBundle();
    const std::int64_t maxSize = remoteConfig_->uploadMaxSizeLimitBytes();
    // Both values carry over from row to row, so the filter must be called once for each row, in
    // order, beginning with i = 0.
    std::int64_t hour = 0;
    std::int64_t size = 0;
    // Rows of one group, one clock hour, within the count and size limits. The first row is always
    // taken, whatever its size: refusing it would block its whole group (and every later group)
    // until stale-data removal, losing them all.
    auto filter = [&](std::size_t i, const ZVRARawEventData& data) {
        // With a limit of 100, i from 0 to 99 passes and 100 is refused. A limit of 0 still lets
        // the first row through.
        if (i > 0 && static_cast<std::int64_t>(i) >= maxEvents)
            return false;
        const double timestamp = data.rawEvent().timestamp();
        const std::int64_t eventSize = static_cast<std::int64_t>(data.rawEvent().protoEvent().ByteSizeLong());
        // Whole hours are counted from time zero, not from the first event: 7199 s is hour 1 and
        // 7200 s is hour 2, so events a second apart can land in different bundles.
        std::int64_t eventHour = static_cast<std::int64_t>(timestamp) / 3600;
        if (i == 0)
            hour = eventHour;
        else if (eventHour != hour)
            return false;
        // Reaching the limit exactly is already too much: with 600 of 1000 bytes used, an event of
        // 399 fits and one of 400 does not. Only the serialized events are added up, not the
        // bundle's header.
        if (i > 0 && size + eventSize >= maxSize)
            return false;
        size += eventSize;
        return true;
    };
    auto rows = database_->rawEventsWithMetadataFingerprint(fingerprint, filter);
    // Nothing means that the read failed; an empty list is a valid answer, which the caller
    // handles separately.
    if (!rows) {
        ZVRAReport(1, "Inconsistent state, raw event is expected. Error", {rows.error()});
        return std::nullopt;
    }
    return std::move(*rows);
}

std::vector<ZVRAEvent> ZVRABundler::eventsNotBlacklisted(const std::vector<ZVRARawEventData>& rows)
{
    std::vector<ZVRAEvent> events;
    for (const ZVRARawEventData& row : rows) {
        if (remoteConfig_->isEventBlacklisted(row.rawEvent().name())) {
            ZVRAReport(4, "Rejected event. Contact Zevurivi Support for more information. Event name", {Value(row.rawEvent().name())});
            continue;
        }
        // Only the event is kept, not its row id, so the caller must take the last row id from the
        // rows themselves.
        events.push_back(row.rawEvent());
    }
    return events;
}

bool ZVRABundler::applyDailyLimitsForBundle(ZVRAEvent& event, std::int32_t day)
{
    // The configuration can add the conversion mark but does not take it away; an event already
    // marked stays so unless the daily limit below removes it.
    if (remoteConfig_->isEventCustomConversion(event.name()))
        event.setIsConversion(true);
    auto counts = database_->dailyCounts();
    if (!counts) {
        ZVRAReport(1, "Failed to query daily event counts. Error", {counts.error()});
        return false;
    }
    bool countsChanged = false;
    bool realtime = event.isRealtime();
    // Names that zvra_isPublicName refuses skip this limit: they keep their mark and use none of
    // the day's conversions. For the others, a limit of 5 lets a count of 4 through and turns a
    // count of 5 away.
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
    // Checked after the conversion limit, so an event that has just lost its mark takes no
    // real-time place either.
    if (event.isConversion()) {
        // Debug mode and the events "_iap" and "_f" become real-time without using up the daily
        // count. A limited event that finds the count full is not raised, but keeps a real-time
        // mark it came with.
        bool limited = !ZVRAMonitor::current()->isDebugModeEnabled() && event.name() != "_iap" && event.name() != "_f";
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
    // Written before the next event is handled, because that event queries the counts afresh and
    // must see what this one used.
    if (countsChanged) {
        if (auto updated = database_->updateDailyCounts(*counts); !updated) {
            ZVRAReport(1, "Failed to update daily event counts. Name, error", {Value(event.name()), updated.error()});
            return false;
        }
    }
    return true;
}

bool ZVRABundler::countEventForBundle(ZVRAEvent& event)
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
        // The previous time has to be read before the aggregates take this event's own: if the
        // last one fired at 100 and this one at 160, the event gets 100 and the aggregates then
        // move to 160.
        if (std::optional<ZVRAEvent> withPrevious = event.copyWithPreviousTimestamp(updated->lastFireTimestamp())) {
            // The event is replaced by the copy, so the three marks are saved and set again; the
            // limits decided earlier then hold whatever the copy carries.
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
        // The first event of its name starts with both counts at 1 and gets no previous timestamp.
        updated = ZVRAEventAggregates::initWithName(event.name(), 1, 1, event.timestamp());
    }
    // The audiences are skipped as well, since their filters are evaluated against the aggregates.
    if (!updated)
        return true;
    if (auto written = database_->updateEventAggregates(*updated); !written) {
        ZVRAReport(1, "Failed to update event aggregates. Error", {written.error()});
        return false;
    }
    // The aggregates passed on already include this event. A false from the audiences fails the
    // whole pass.
    return audience_->evaluateFiltersForEvent(event, *updated);
}

bool ZVRABundler::stampBundleSequence(measurement::ACPMeasurementBundle& bundle, double start, double end)
{
    auto appMetadata = database_->queryAppMetadata();
    if (!appMetadata) {
        ZVRAReport(1, "Unable to fetch app metadata for bundling events. Error", {appMetadata.error()});
        return false;
    }
    // Zero stands for no earlier bundle, and the field is then left unset. A known end without a
    // start serves for both: start 0 and end 500 give a previous start and end of 500 s.
    if (appMetadata->lastBundleEndTimestamp != 0)
        bundle.set_previous_bundle_end_timestamp_millis(zvra_millisecondsFromSeconds(appMetadata->lastBundleEndTimestamp));
    if (appMetadata->lastBundleStartTimestamp != 0)
        bundle.set_previous_bundle_start_timestamp_millis(zvra_millisecondsFromSeconds(appMetadata->lastBundleStartTimestamp));
    else if (appMetadata->lastBundleEndTimestamp != 0)
        bundle.set_previous_bundle_start_timestamp_millis(zvra_millisecondsFromSeconds(appMetadata->lastBundleEndTimestamp));
    // The previous times were copied out above, before being overwritten here. The bundle carries
    // the index after the increment, the same one that is stored.
    appMetadata->incrementLastBundleIndex();
    appMetadata->lastBundleStartTimestamp = start;
    appMetadata->lastBundleEndTimestamp = end;
    bundle.set_bundle_sequential_index(appMetadata->lastBundleIndex);
    // The update belongs to the caller's transaction, so a bundle that is rolled back does not use
    // up a sequence index.
    if (auto updated = database_->updateAppMetadata(*appMetadata); !updated) {
        ZVRAReport(1, "Unable to update the app metadata. Error", {updated.error()});
        return false;
    }
    return true;
}

bool ZVRABundler::addBundleReports(measurement::ACPMeasurementBundle& bundle)
{
    // Read after all events went through the filters. Nothing means failure and stops the pass,
    // while an empty list just adds no results.
    std::optional<std::vector<measurement::ACPAudienceLeafFilterResult>> audienceResults = audience_->resultsForBundling();
    if (!audienceResults) {
        ZVRAReport(1, "Unable to read audience evaluation results");
        return false;
    }
    for (measurement::ACPAudienceLeafFilterResult& result : *audienceResults)
        *bundle.add_audience_evaluation_results() = std::move(result);

    // The sampling time moves on only when a sample was put into the bundle; with none, or an
    // empty one, the next bundle asks again with the old time.
    if (std::optional<std::string> sample = ZVRAMonitor::current()->monitoringDataForDispatch(
            remoteConfig_->monitoringSamplePeriod(), persistedConfig_->lastMonitorDataSampledTimestamp());
        sample && !sample->empty()) {
        bundle.set_health_monitor(*sample);
        persistedConfig_->setLastMonitorDataSampledTimestamp(platform::Clock::secondsSince1970());
    }
    // Version 0 is valid; a negative one means no version is known, and the bundle is queued
    // without it.
    if (remoteConfig_->version() >= 0)
        bundle.set_config_version(remoteConfig_->version());
    else
        ZVRAReport(4, "Did not find measurement config or missing version info");
    return true;
}

bool ZVRABundler::deleteBundledRawEvents(std::int64_t fingerprint, std::optional<std::int64_t> maxRowID)
{
    if (maxRowID) {
        if (auto deleted = database_->deleteRawEventsWithMaxRowID(*maxRowID, fingerprint); !deleted) {
            ZVRAReport(1, "Unable to delete raw events. RowID, error", {Value(*maxRowID), deleted.error()});
            return false;
        }
    }
    // The header may go only with the group's last row. If rows 10 to 14 exist and the bundle took
    // up to 12, rows 13 and 14 still need it.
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

double ZVRABundler::firstOpenTimestamp()
{
    // Internal attributes are included in the search. A result of 0 means that the time is
    // unknown.
    auto attributes = database_->userAttributesIncludingInternal(true);
    if (!attributes) {
        ZVRAReport(1, "Unable to query current user properties. Error", {attributes.error()});
        return 0;
    }
    if (attributes->empty()) {
        ZVRAReport(1, "Unable to extract first open timestamp. Empty user properties");
        return 0;
    }
    double earliest = std::numeric_limits<double>::max();
    for (const ZVRAUserAttribute& attribute : *attributes) {
        // "_fot" wins even over an earlier time: with others set at 200 and 300 and "_fot" at 250
        // the answer is 250, and without it 200. The list is not empty, so the starting maximum is
        // not what comes back.
        if (attribute.name() == "_fot")
            return attribute.lastSetTimestamp();
        earliest = std::min(earliest, attribute.lastSetTimestamp());
    }
    return earliest;
}

bool ZVRABundler::hasDataToUpload()
{
    // A queued bundle settles the answer, so the raw events are looked at only when the queue is
    // empty. A query that fails counts as no data.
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
