#pragma once
// ZVRABundler: turns logged raw events into queued bundles. Raw events wait in the database grouped
// by the user-attribute snapshot they were logged under; one bundling pass makes the oldest group
// into one bundle (one clock hour, within the configuration's count and size limits), passing each
// event through the blacklist, the daily conversion and real-time limits, its aggregates and the
// audiences, adds the audience results and the health sample, queues the bundle and deletes the raw
// events it took, all in one transaction: a failed pass leaves everything as it was.
//
// It also builds the bundle header the events of a group share (the engine stores it with each
// group), and answers whether anything waits to be sent.
//
// The engine makes one when it starts, on the stores it opened, and drops it when it ends.
//
// Thread: the engine's worker queue.

#include "services/measurement/audience/ZVRAAudience.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "services/measurement/engine/ZVRAIdentity.h"
#include "services/measurement/model/ZVRAEvent.h"
#include "services/measurement/model/ZVRAUserAttribute.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZVRABundler {
public:
    // `osVersion`: the device's OS version for the header; null: the environment's.
    ZVRABundler(std::shared_ptr<ZVRADatabase> database, std::shared_ptr<ZVRARemoteConfig> remoteConfig,
        std::shared_ptr<ZVRAAudience> audience, std::shared_ptr<ZVRAIdentity> identity,
        std::shared_ptr<ZVRAPersistedConfig> persistedConfig, std::function<std::string()> osVersion);
    ZVRABundler(const ZVRABundler&) = delete;
    ZVRABundler& operator=(const ZVRABundler&) = delete;

    // One bundling pass in one transaction: whether it made way for another, by queueing a bundle
    // and removing its raw events, or by removing rows that can never be bundled.
    bool bundleRawEvents();
    // The bundle header for events logged while `attributes` are set.
    measurement::ACPMeasurementBundle createRawEventMetadataWithUserAttributes(const std::vector<ZVRAUserAttribute>& attributes) const;
    // Whether a queued bundle or a raw event waits; a failing query answers false.
    bool hasDataToUpload();
    // When the application was first opened, in seconds since 1970: the time the "_fot" user property
    // was set, else the earliest time any user property was set. 0 (logged) when there are none or
    // they cannot be read.
    double firstOpenTimestamp();

private:
    bool bundleRawEventsInTransaction(bool& bundled);
    // The steps of a bundling pass, in its order. Each reports its own failure and answers false
    // (nothing on a failed read), so that the caller rolls the transaction back.
    std::optional<std::vector<ZVRARawEventData>> rawEventsForBundle(std::int64_t fingerprint);
    // Drops the group `fingerprint`, whose metadata is gone or unreadable, with every other group
    // that has none, in one line; `bundled` tells whether that made way for another pass.
    bool dropEventsWithoutMetadata(std::int64_t fingerprint, bool& bundled);
    std::vector<ZVRAEvent> eventsNotBlacklisted(const std::vector<ZVRARawEventData>& rows);
    bool applyDailyLimitsForBundle(ZVRAEvent& event, std::int32_t day);
    bool countEventForBundle(ZVRAEvent& event);
    bool stampBundleSequence(measurement::ACPMeasurementBundle& bundle, double start, double end);
    bool addBundleReports(measurement::ACPMeasurementBundle& bundle);
    // Removes the group's rows up to `maxRowID` (none: no row), then its metadata once unused.
    bool deleteBundledRawEvents(std::int64_t fingerprint, std::optional<std::int64_t> maxRowID);

    const std::shared_ptr<ZVRADatabase> database_;
    const std::shared_ptr<ZVRARemoteConfig> remoteConfig_;
    const std::shared_ptr<ZVRAAudience> audience_;
    const std::shared_ptr<ZVRAIdentity> identity_;
    const std::shared_ptr<ZVRAPersistedConfig> persistedConfig_;
    const std::function<std::string()> osVersion_;
};
