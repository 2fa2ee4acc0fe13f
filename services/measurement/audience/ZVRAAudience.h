#pragma once
// ZVRAAudience: the audiences the measurement service defines in its configuration. It validates
// and stores their filters, evaluates them as events are bundled and user properties are set, keeps
// one result row per audience, and hands the results to each bundle.
//
// A result is two bit sets over the audience's filters (ACPResultData): "status" (filter n has been
// evaluated) and "results" (filter n evaluated true). Filter n owns bit n % 64 of word n / 64, so
// every filter id below the per-audience maximum (up to 100) has a bit of its own. A bit moves only
// from not evaluated to evaluated and from false to true; only removing the audience's row (stale
// clean-up) clears it.
//
// Saving definitions does not open a transaction of its own: the configuration step runs it inside
// the transaction that applies the whole configuration, so a failed save leaves the previous
// definitions as they were.
//
// Thread: the engine's worker queue only.

#include "platform/core/Result.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "services/measurement/proto/audience.pb.h"
#include "services/measurement/proto/upload.pb.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class ZVRAAudience {
public:
    // Limits come from `remoteConfig`; null: the default settings.
    ZVRAAudience(std::shared_ptr<ZVRADatabase> database, std::shared_ptr<ZVRARemoteConfig> remoteConfig);

    // Validates, translates to internal names and stores a new set of definitions, then evaluates
    // every stored user property against them. Too many audiences: nothing changes (logged), and
    // the answer is still success so the rest of the configuration applies.
    bool updateACPAudiences(const google::protobuf::RepeatedPtrField<measurement::ACPAudience>& audiences);
    // Whether the evaluation ran and its results (if any) were stored.
    bool evaluateFiltersForEvent(const ZVRAEvent& event, const ZVRAEventAggregates& aggregates);
    bool evaluateFiltersForUserProperty(const ZVRAUserAttribute& property);
    // When more result rows than allowed are stored, removes those of audiences neither stored nor
    // among `savedAudienceIDs`.
    bool maybeDeleteStaleFilterResults(const std::set<std::int32_t>& savedAudienceIDs);
    // The results to report in a bundle (nothing on failure); each reported row remembers what it
    // reported, so the next bundle can tell what changed.
    std::optional<std::vector<measurement::ACPAudienceLeafFilterResult>> resultsForBundling();

    // Error code 9 (audience), 10 (event filter) or 11 (property filter) with the defect.
    static platform::Result<void> isValidACPAudience(const measurement::ACPAudience& audience,
        const std::set<std::int32_t>& usedAudienceIDs, const ZVRARemoteConfig& limits);
    static bool isFilterResultTrueForFilterID(const std::optional<ZVRAFilterResult>& result, std::int32_t filterID);
    static ZVRAFilterResult updatedFilterResult(std::int32_t filterID, std::int32_t audienceID,
        const std::optional<ZVRAFilterResult>& current, bool newEvaluationResult);

private:
    template <typename Stored, typename Evaluate>
    bool evaluateStoredFilters(const std::vector<Stored>& filters, const Evaluate& evaluate, const std::string& name, bool isEvent);
    const ZVRARemoteConfig& limits() const;

    std::shared_ptr<ZVRADatabase> database_;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig_;
};
