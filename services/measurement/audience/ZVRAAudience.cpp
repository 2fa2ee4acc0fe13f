/*
 * Stores audience definitions and works out which of their filters a user has met. A new
 * configuration is validated, its names are translated, and its filters replace the stored ones.
 * Events and user properties then look up the filters for their name, and the answers are merged
 * into one row per audience, made of two bit sets: which filters were evaluated and which were
 * true. Reporting turns the rows into messages and records what was reported as the previous
 * results, so that later changes show. Definitions and results live in the database, so its
 * failures decide what the methods return.
 */
#include "services/measurement/audience/ZVRAAudience.h"

#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/audience/ZVRAAudienceFilters.h"
#include "services/measurement/model/ZVRADataTypeValidator.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <algorithm>
#include <map>

using measurement::ACPAudience;
using measurement::ACPAudienceLeafFilterResult;
using measurement::ACPEventFilter;
using measurement::ACPPropertyFilter;
using measurement::ACPResultData;
using platform::Result;
using platform::Value;

namespace {

// Matches the 64-bit words of the stored bit sets. Another value would look for the bits of
// existing rows in the wrong place.
constexpr int kBitsPerWord = 64;

platform::Error invalid(ZVRAErrorCode code, std::string_view description)
{
    return zvra_errorWithCode(code, description);
}

// The parsed result bit sets; nothing for absent or unparseable bytes.
std::optional<ACPResultData> parsedResultData(const std::string& bytes)
{
    ACPResultData data;
    if (bytes.empty() || !data.ParseFromString(bytes))
        return std::nullopt;
    return data;
}

// Names missing from the table stay as they are. The result refers to the table's entry or to the
// argument itself, so it must not outlive either.
const std::string& translated(const std::map<std::string, std::string, std::less<>>& table, const std::string& name)
{
    auto found = table.find(name);
    return found == table.end() ? name : found->second;
}

bool hasNonZeroWord(const google::protobuf::RepeatedField<std::uint64_t>& words)
{
    return std::any_of(words.begin(), words.end(), [](std::uint64_t word) { return word != 0; });
}

} // namespace

// The database is used without a null check and must be given. The remote configuration may be
// null; the limits then come from the default instance.
ZVRAAudience::ZVRAAudience(std::shared_ptr<ZVRADatabase> database, std::shared_ptr<ZVRARemoteConfig> remoteConfig)
    : database_(std::move(database)), remoteConfig_(std::move(remoteConfig))
{
}

const ZVRARemoteConfig& ZVRAAudience::limits() const
{
    return remoteConfig_ ? *remoteConfig_ : *ZVRARemoteConfig::defaultInstance();
}

// ---- Validation ----

Result<void> ZVRAAudience::isValidACPAudience(const ACPAudience& audience, const std::set<std::int32_t>& usedAudienceIDs,
    const ZVRARemoteConfig& limits)
{
    // Presence is tested apart from the value, because 0 is a valid ID while a field never set
    // would also read as 0.
    if (!audience.has_audience_id() || audience.audience_id() < 0)
        return invalid(ZVRAErrorCodeInvalidAudience, "Audience ID missing or negative");
    if (usedAudienceIDs.contains(audience.audience_id()))
        return invalid(ZVRAErrorCodeInvalidAudience, "Duplicate audience ID");
    // Event and property filters share one limit: with a limit of 10, six of one and five of the
    // other make 11 and the audience is refused.
    const int filterCount = audience.event_filters_size() + audience.property_filters_size();
    if (filterCount == 0)
        return invalid(ZVRAErrorCodeInvalidAudience, "Audience missing filters arrays");
    const std::int32_t maxFilters = limits.maxFiltersPerAudience();
    if (filterCount < 1 || filterCount > maxFilters)
        return invalid(ZVRAErrorCodeInvalidAudience, "Audience filter count out of range");

    // A test is either numeric or textual. Equal presence flags mean both or neither, and both
    // cases are refused. The returned text is the end of a sentence that the caller starts with
    // the kind of filter.
    auto validTest = [](const measurement::ACPFilter& test) -> std::optional<const char*> {
        if (test.has_number_filter() == test.has_string_filter())
            return "must have exactly one of number or string filter";
        if (test.has_number_filter() && !ZVRAIsValidNumberFilter(test.number_filter()))
            return "has invalid number filter";
        if (test.has_string_filter() && !ZVRAIsValidStringFilter(test.string_filter()))
            return "has invalid string filter";
        return std::nullopt;
    };

    // One set for both kinds of filter, because they share the bits of the audience's result row:
    // an event filter and a property filter with the same ID would overwrite each other's answer.
    std::set<std::int32_t> filterIDs;
    for (const ACPEventFilter& filter : audience.event_filters()) {
        auto error = [](std::string_view text) { return invalid(ZVRAErrorCodeInvalidEventFilter, text); };
        if (filter.event_name().empty())
            return error("Event filter missing event name");
        // The ID is also a bit position, so its upper bound keeps the rows small: with a limit of
        // 200, the highest ID is 199, which lies in word 199 / 64 = 3, so four words are enough.
        if (!filter.has_id() || filter.id() < 0 || filter.id() >= maxFilters)
            return error("Event filter ID missing or out of range");
        if (!filterIDs.insert(filter.id()).second)
            return error("Duplicate event filter ID");
        // The count filter is optional. Event counts are whole numbers, so a comparison as float
        // is refused before the general check of the number filter.
        if (filter.has_event_count_filter()) {
            if (filter.event_count_filter().match_as_float())
                return error("Event filter has float event count filter");
            if (!ZVRAIsValidNumberFilter(filter.event_count_filter()))
                return error("Event filter has invalid event count filter");
        }
        // Having no parameter filters is allowed, and so is having exactly the limit.
        if (filter.filters_size() > limits.maxParametersPerFilter())
            return error("Event filter parameters filters count out of range");
        for (const measurement::ACPFilter& test : filter.filters()) {
            if (test.param_name().empty())
                return error("Event filter missing parameter name");
            if (std::optional<const char*> defect = validTest(test))
                return error(std::string("Event filter ") + *defect);
        }
    }
    for (const ACPPropertyFilter& filter : audience.property_filters()) {
        auto error = [](std::string_view text) { return invalid(ZVRAErrorCodeInvalidPropertyFilter, text); };
        if (filter.property_name().empty())
            return error("Property filter missing property name");
        if (!filter.has_id() || filter.id() < 0 || filter.id() >= maxFilters)
            return error("Property filter ID missing or out of range");
        if (!filterIDs.insert(filter.id()).second)
            return error("Duplicate property filter ID");
        // Unlike an event filter with its list of tests, a property filter has a single test, and
        // it must be present.
        if (!filter.has_filter())
            return error("Property filter has no filter");
        if (std::optional<const char*> defect = validTest(filter.filter()))
            return error(std::string("Property filter ") + *defect);
    }
    return {};
}

// ---- Saving definitions ----

bool ZVRAAudience::updateACPAudiences(const google::protobuf::RepeatedPtrField<ACPAudience>& audiences)
{
    const ZVRARemoteConfig& config = limits();
    // Too many audiences count as handled, not as failed: the stored definitions stay untouched
    // and the result is true. A configuration exactly at the limit is accepted.
    if (audiences.size() > config.maxAudienceCount()) {
        ZVRAReport(1, "Configuration contains too many audiences. Audiences will not be saved. Audience count", {Value(std::int64_t(audiences.size()))});
        return true;
    }
    // Holds the IDs of accepted audiences. An invalid audience does not use up its ID, so a later
    // valid one with the same ID can still be saved.
    std::set<std::int32_t> used;
    std::vector<ZVRAEventFilter> eventFilters;
    std::vector<ZVRAPropertyFilter> propertyFilters;
    for (const ACPAudience& audience : audiences) {
        // One invalid audience is reported and skipped; the rest of the configuration is still
        // saved.
        if (Result<void> valid = isValidACPAudience(audience, used, config); !valid.ok()) {
            ZVRAReport(1, "Audience definition is invalid. Audience will not be saved. Audience, error",
                {Value(std::int64_t(audience.audience_id())), valid.error()});
            continue;
        }
        used.insert(audience.audience_id());
        // Filters name events, parameters and properties as the public interface does; the engine
        // stores its reserved ones under their internal names.
        for (ACPEventFilter filter : audience.event_filters()) {
            filter.set_event_name(translated(ZVRADataTypeValidator::reservedEventNames(), filter.event_name()));
            for (measurement::ACPFilter& test : *filter.mutable_filters())
                test.set_param_name(translated(ZVRADataTypeValidator::reservedParameterNames(), test.param_name()));
            // The name is stored beside the serialized filter so that the filters for one event
            // can be fetched by name. Both must carry the translated name, so serializing comes
            // after the renaming.
            eventFilters.push_back({audience.audience_id(), filter.id(), filter.event_name(), filter.SerializeAsString()});
        }
        for (ACPPropertyFilter filter : audience.property_filters()) {
            filter.set_property_name(translated(ZVRADataTypeValidator::reservedUserPropertyNames(), filter.property_name()));
            propertyFilters.push_back({audience.audience_id(), filter.id(), filter.property_name(), filter.SerializeAsString()});
        }
    }
    // Comes before the stored filters are deleted, so a failure here leaves the old definitions in
    // place.
    if (!maybeDeleteStaleFilterResults(used))
        return false;
    auto failed = [](std::string_view message, const platform::Error& error) {
        ZVRAReport(1, message, {error});
        return false;
    };
    // The old filters are cleared entirely, so those absent from the new configuration disappear.
    // Result rows are not touched by this, and an audience that returns with the same ID keeps its
    // earlier answers.
    if (auto deleted = database_->deleteAllEventFilters(); !deleted.ok())
        return failed("Unable to delete existing Audience event filters. Audiences will not be saved. Error", deleted.error());
    if (auto deleted = database_->deleteAllPropertyFilters(); !deleted.ok())
        return failed("Unable to delete existing Audience user property filters. Audiences will not be saved. Error", deleted.error());
    // An empty list is not sent to the database; a configuration without audiences therefore just
    // clears the stored filters.
    if (!eventFilters.empty()) {
        if (auto stored = database_->updateEventFilters(eventFilters); !stored.ok())
            return failed("Unable to save Audience event filters. Audiences will not be saved. Error", stored.error());
    }
    if (!propertyFilters.empty()) {
        if (auto stored = database_->updatePropertyFilters(propertyFilters); !stored.ok())
            return failed("Unable to save Audience user property filters. Audiences will not be saved. Error", stored.error());
    }
    // Properties already set are checked against the new filters right away, internal ones
    // included, because a filter may concern a property that does not change again.
    auto properties = database_->userAttributesIncludingInternal(true);
    if (!properties)
        return failed("Unable to query current user properties. Audiences will not be saved. Error", properties.error());
    for (const ZVRAUserAttribute& property : *properties) {
        if (!evaluateFiltersForUserProperty(property))
            return false;
    }
    return true;
}

// Frees result rows once there are more than the limit. A row goes if its audience is neither
// known to the database nor among those about to be saved; the others stay, even if their number
// is still above the limit. False means a database failure and stops the saving.
bool ZVRAAudience::maybeDeleteStaleFilterResults(const std::set<std::int32_t>& savedAudienceIDs)
{
    auto results = database_->allFilterResults();
    if (!results) {
        ZVRAReport(1, "Unable to query Audience filter results. Audiences will not be saved. Error", {results.error()});
        return false;
    }
    // Compared as a signed 64-bit number, so that neither the unsigned size nor the 32-bit limit
    // is converted in a way that changes its value.
    const std::int32_t maxResults = limits().maxFilterResultCount();
    if (static_cast<std::int64_t>(results->size()) <= maxResults)
        return true;
    ZVRAReport(3, "Too many Audience filter results. Deleting filter results for deleted Audiences. Filter result count, max filter result count",
        {Value(std::int64_t(results->size())), Value(std::int64_t(maxResults))});
    auto stored = database_->allAudienceIDs();
    if (!stored) {
        ZVRAReport(1, "Unable to query current Audience IDs. Audiences will not be saved. Error", {stored.error()});
        return false;
    }
    std::vector<ZVRAFilterResult> stale;
    for (const auto& [id, result] : *results) {
        if (!stored->contains(id) && !savedAudienceIDs.contains(id))
            stale.push_back(result);
    }
    // Nothing stale: every row belongs to a live audience. Asking for an empty delete would fail
    // and, with it, every later configuration.
    if (stale.empty())
        return true;
    if (auto deleted = database_->deleteFilterResults(stale); !deleted.ok()) {
        ZVRAReport(1, "Unable to delete stale Audience filter results. Audiences will not be saved. Error", {deleted.error()});
        return false;
    }
    return true;
}

// ---- Evaluation ----

bool ZVRAAudience::isFilterResultTrueForFilterID(const std::optional<ZVRAFilterResult>& result, std::int32_t filterID)
{
    // No row, an empty one or a negative ID means "not yet true" and is not worth a report, since
    // an audience has no row before its first evaluation.
    if (!result || result->currentResults.empty() || filterID < 0)
        return false;
    std::optional<ACPResultData> data = parsedResultData(result->currentResults);
    if (!data || data->status_size() == 0 || data->results_size() == 0) {
        ZVRAReport(2, "Audience filter result is non-nil and is missing status or results array. Audience result will not be bundled. Audience ID, result data",
            {Value(std::int64_t(result->audienceID))});
        return false;
    }
    // Filter 70 lies in word 70 / 64 = 1 at bit 70 % 64 = 6. The constant is widened to 64 bits
    // before the shift, as shifting a plain int that far would be undefined.
    const int word = filterID / kBitsPerWord;
    const std::uint64_t bit = std::uint64_t(1) << (filterID % kBitsPerWord);
    // A row holds as many words as its highest filter so far needed. A filter beyond them has not
    // been evaluated yet.
    if (word >= data->status_size() || word >= data->results_size())
        return false;
    // Both bits are needed: the status bit says the filter was evaluated, the results bit says the
    // answer was true.
    return (data->status(word) & bit) && (data->results(word) & bit);
}

// Returns a new row with one filter's answer entered and the other bits kept; nothing is written
// to the database here. Bytes that cannot be parsed count as an empty row.
ZVRAFilterResult ZVRAAudience::updatedFilterResult(std::int32_t filterID, std::int32_t audienceID,
    const std::optional<ZVRAFilterResult>& current, bool newEvaluationResult)
{
    std::vector<std::uint64_t> status, results;
    if (current) {
        if (std::optional<ACPResultData> data = parsedResultData(current->currentResults);
            data && data->status_size() > 0 && data->results_size() > 0) {
            status.assign(data->status().begin(), data->status().end());
            results.assign(data->results().begin(), data->results().end());
        }
    }
    const std::size_t word = static_cast<std::size_t>(std::max(filterID, 0) / kBitsPerWord);
    // Both sets are brought to the same length, at least long enough for this filter, and new
    // words start at 0. With status {5} and results {1}, a true answer for filter 66 (word 1, bit
    // value 4) gives status {5, 4} and results {1, 4}.
    const std::size_t words = std::max({status.size(), results.size(), word + 1});
    status.resize(words, 0);
    results.resize(words, 0);
    const std::uint64_t bit = std::uint64_t(1) << (std::max(filterID, 0) % kBitsPerWord);
    // A false answer clears the results bit, but the status bit is set either way, so "evaluated
    // and false" differs from "never evaluated".
    results[word] = newEvaluationResult ? results[word] | bit : results[word] & ~bit;
    status[word] |= bit;
    ACPResultData data;
    for (std::size_t i = 0; i < words; ++i) {
        data.add_status(status[i]);
        data.add_results(results[i]);
    }
    // The previous results are carried over unchanged; they move on in resultsForBundling, once
    // the current ones are reported.
    return {audienceID, data.SerializeAsString(), current ? current->previousResults : std::nullopt};
}

// Shared by events and user properties. Reads the rows needed in one query, merges the answers in
// memory and writes the changed rows in one update. `evaluate` returns nothing for a filter it
// cannot judge, which skips that filter alone; `isEvent` merely picks the wording of reports.
template <typename Stored, typename Evaluate>
bool ZVRAAudience::evaluateStoredFilters(const std::vector<Stored>& filters, const Evaluate& evaluate, const std::string& name, bool isEvent)
{
    std::map<std::int32_t, ZVRAFilterResult> updated;
    // The current result of every audience these filters belong to, read at once (an audience
    // without a row has none yet).
    std::set<std::int32_t> audienceIDs;
    for (const Stored& stored : filters)
        audienceIDs.insert(stored.audienceID);
    auto rows = database_->filterResultsForAudienceIDs(audienceIDs);
    if (!rows) {
        ZVRAReport(1, isEvent ? "Unable to query filter result for audience. Event will not be evaluated. Event name, error"
                          : "Unable to query filter result for audience. Property will not be evaluated. Property name, error",
            {Value(name), rows.error()});
        return false;
    }
    for (const Stored& stored : filters) {
        std::optional<ZVRAFilterResult> current;
        // The row already changed in this pass comes before the one read from the database. If
        // filters 0 and 1 of an audience both come out true, the first gives the word 1 and the
        // second builds on it to give 3; starting from the stored row again would lose the first
        // answer.
        if (auto found = updated.find(stored.audienceID); found != updated.end())
            current = found->second;
        else if (auto row = rows->find(stored.audienceID); row != rows->end())
            current = row->second;
        // Once true, a filter stays true.
        if (isFilterResultTrueForFilterID(current, stored.filterID))
            continue;
        std::optional<bool> answer = evaluate(stored);
        if (!answer)
            continue;
        ZVRAFilterResult result = updatedFilterResult(stored.filterID, stored.audienceID, current, *answer);
        // A filter evaluated false again changes nothing: rewriting the row would only cost time.
        if (current && result == *current)
            continue;
        updated.insert_or_assign(stored.audienceID, std::move(result));
    }
    // Without a change there is no write, which is also how a name without filters ends.
    if (updated.empty())
        return true;
    std::vector<ZVRAFilterResult> changed;
    // The rows are moved out, as the map is not used again; they come in order of audience ID.
    for (auto& [id, result] : updated)
        changed.push_back(std::move(result));
    if (auto stored = database_->updateFilterResults(changed); !stored.ok()) {
        ZVRAReport(1, isEvent ? "Unable to save updated Audience filter results. Event will not be evaluated. Event name, error"
                          : "Unable to save updated Audience filter results. User property will not be evaluated. User property name, error",
            {Value(name), stored.error()});
        return false;
    }
    return true;
}

// False means that the database failed. It does not mean that no filter matched: an evaluation
// with false answers still returns true.
bool ZVRAAudience::evaluateFiltersForEvent(const ZVRAEvent& event, const ZVRAEventAggregates& aggregates)
{
    auto filters = database_->eventFiltersForEventName(event.name());
    if (!filters) {
        ZVRAReport(1, "Unable to query event filters for event. Event will not be evaluated. Event name, error", {Value(event.name()), filters.error()});
        return false;
    }
    // Called while evaluateStoredFilters runs and not kept, so capturing the event and its
    // aggregates by reference is enough.
    return evaluateStoredFilters(*filters, [&](const ZVRAEventFilter& stored) -> std::optional<bool> {
        ACPEventFilter filter;
        if (stored.data.empty() || !filter.ParseFromString(stored.data)) {
            ZVRAReport(1, "Event filter contains no data. Event will not be evaluated. Event name, filter ID, audience ID",
                {Value(event.name()), Value(std::int64_t(stored.filterID)), Value(std::int64_t(stored.audienceID))});
            return std::nullopt;
        }
        return ZVRAEvaluateEventFilter(filter, event, aggregates);
    }, event.name(), true);
}

// Follows the same path as events, without aggregates. updateACPAudiences also calls it for the
// properties already stored.
bool ZVRAAudience::evaluateFiltersForUserProperty(const ZVRAUserAttribute& property)
{
    auto filters = database_->propertyFiltersForPropertyName(property.name());
    if (!filters) {
        ZVRAReport(1, "Unable to query property filters for property. Property will not be evaluated. Property name, error",
            {Value(property.name()), filters.error()});
        return false;
    }
    return evaluateStoredFilters(*filters, [&](const ZVRAPropertyFilter& stored) -> std::optional<bool> {
        ACPPropertyFilter filter;
        if (stored.data.empty() || !filter.ParseFromString(stored.data)) {
            ZVRAReport(1, "User property filter contains no data. User property will not be evaluated. User property name, filter ID, audience ID",
                {Value(property.name()), Value(std::int64_t(stored.filterID)), Value(std::int64_t(stored.audienceID))});
            return std::nullopt;
        }
        return ZVRAEvaluatePropertyFilter(filter, property);
    }, property.name(), false);
}

// ---- Reporting ----

std::optional<std::vector<ACPAudienceLeafFilterResult>> ZVRAAudience::resultsForBundling()
{
    // Builds a message per usable row and then marks those rows as reported. Nothing is returned
    // if the database fails, whereas an empty list means there was nothing to report.
    auto rows = database_->allFilterResults();
    if (!rows) {
        ZVRAReport(1, "Unable to query Audience filter results. Audience results will not be bundled. Error", {rows.error()});
        return std::nullopt;
    }
    std::vector<ACPAudienceLeafFilterResult> reported;
    std::vector<ZVRAFilterResult> rewritten;
    for (const auto& [id, row] : *rows) {
        std::optional<ACPResultData> current = parsedResultData(row.currentResults);
        if (!current) {
            ZVRAReport(1, "Current result data is nil. Audience result will not be bundled. Audience ID", {Value(std::int64_t(id))});
            continue;
        }
        // A status without a set bit means no filter of this audience was evaluated, so its
        // answers would say nothing. The row is skipped and keeps its previous results.
        if (!hasNonZeroWord(current->status())) {
            ZVRAReport(1, "Current result status is 0. Audience result will not be bundled. Audience ID", {Value(std::int64_t(id))});
            continue;
        }
        ACPAudienceLeafFilterResult result;
        result.set_audience_id(id);
        *result.mutable_current_data() = *current;
        // Previous results exist once a row has been reported. The first report marks the audience
        // as new; a second one without change says "not new" and carries no previous data; after a
        // change, the previous data holds what was last reported.
        if (row.previousResults) {
            result.set_new_audience(false);
            if (*row.previousResults != row.currentResults) {
                if (std::optional<ACPResultData> previous = parsedResultData(*row.previousResults))
                    *result.mutable_previous_data() = *previous;
            }
        } else {
            result.set_new_audience(true);
        }
        reported.push_back(std::move(result));
        // The current results become the previous ones, which makes this report the baseline for
        // the next comparison.
        rewritten.push_back({id, row.currentResults, row.currentResults});
    }
    if (!rewritten.empty()) {
        // Stored before the list is returned: if the write fails, nothing is reported, and the
        // next attempt still compares with the old baseline.
        if (auto stored = database_->updateFilterResults(rewritten); !stored.ok()) {
            ZVRAReport(1, "Unable to save updated Audience filter results. Audience results will not be bundled. Error", {stored.error()});
            return std::nullopt;
        }
    }
    return reported;
}
