// ZVRADatabase: the audience tables (filter definitions and per-audience results).

#include "services/measurement/store/ZVRADatabase.h"

#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <limits>

using platform::Result;
using platform::Value;

namespace {

// These names serve the writes and deletes. The SELECT texts below spell the same tables out, so a
// rename has to change both.
constexpr const char* kEventFilters = "event_filters";
constexpr const char* kPropertyFilters = "property_filters";
constexpr const char* kFilterResults = "audience_filter_values";

platform::Error invalidArgument(std::string_view description)
{
    return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, description);
}

// Reads a 64-bit column as a 32-bit id. A missing column, a non-integer and an out-of-range number
// all give nothing, and the callers decide whether that drops the row or fails the query.
std::optional<std::int32_t> idIn(const ZVRARecord& record, std::string_view column)
{
    const Value* value = record.find(column);
    std::optional<std::int64_t> id = value ? value->asInteger() : std::nullopt;
    // The range is tested before the cast, because narrowing would turn 4294967297 into 1 and
    // attach the row to another audience.
    if (!id || *id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*id);
}

// Copies the text, so the result does not depend on the record's lifetime. Empty text counts as
// present here, unlike an empty blob in bytesIn.
std::optional<std::string> textIn(const ZVRARecord& record, std::string_view column)
{
    const Value* value = record.find(column);
    const std::string* text = value ? value->asString() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A blob column counts only when it holds bytes: NULL and empty read as absent.
std::optional<std::string> bytesIn(const ZVRARecord& record, std::string_view column)
{
    const Value* value = record.find(column);
    const platform::Data* data = value ? value->asData() : nullptr;
    if (!data || data->empty())
        return std::nullopt;
    // The range constructor copies by length, so zero bytes inside the blob survive.
    return std::string(data->begin(), data->end());
}

// The inverse of bytesIn: the string is wrapped as platform data, the kind bytesIn asks for when
// the row is read again.
Value blob(const std::string& bytes)
{
    return Value(platform::Data(bytes.begin(), bytes.end()));
}

// Serves both filter types. The braces fill audience id, filter id, name and data by position, so
// both structs must keep that field order. If one of the four columns is unusable, the row is
// reported with the caller's message and dropped.
template <typename Filter>
std::optional<Filter> filterFromDictionary(const ZVRARecord& record, const char* nameColumn, std::string_view emptyMessage)
{
    std::optional<std::int32_t> audience = idIn(record, "audience_id"), filter = idIn(record, "filter_id");
    std::optional<std::string> name = textIn(record, nameColumn), data = bytesIn(record, "data");
    if (!audience || !filter || !name || !data) {
        ZVRAReport(4, emptyMessage);
        return std::nullopt;
    }
    return Filter{*audience, *filter, *name, *data};
}

// The audience id and the current results are required. Previous results are optional: NULL or an
// empty blob there still gives a valid result, with that field unset.
std::optional<ZVRAFilterResult> filterResultFromDictionary(const ZVRARecord& record)
{
    std::optional<std::int32_t> audience = idIn(record, "audience_id");
    std::optional<std::string> current = bytesIn(record, "current_results");
    if (!audience || !current) {
        ZVRAReport(4, "Received empty dictionary for getting filter result");
        return std::nullopt;
    }
    return ZVRAFilterResult{*audience, *current, bytesIn(record, "previous_results")};
}

// Writes each row in turn; a row that cannot be formed is refused before anything is written.
template <typename Item>
Result<void> upsertAll(ZVRASqliteStore& store, const char* table, const std::vector<Item>& items, std::string_view emptyMessage,
    const std::function<std::optional<ZVRARecord>(const Item&)>& toRecord)
{
    // An empty batch is an error and not a no-op, so callers with nothing to write must not call.
    if (items.empty())
        return invalidArgument(emptyMessage);
    std::vector<ZVRARecord> records;
    for (const Item& item : items) {
        std::optional<ZVRARecord> record = toRecord(item);
        if (!record)
            return invalidArgument("Received unknown data type to update");
        records.push_back(std::move(*record));
    }
    // The first failing upsert ends the loop and its error is returned. No transaction is opened
    // here, so this function does not undo the rows written before it.
    for (const ZVRARecord& record : records)
        ZE_TRY(store.upsertRecord(record, table));
    return {};
}

} // namespace

// Unreadable rows are skipped after a report, so the list can be shorter than the number of
// matching rows. No match is a success with an empty list; only an empty name or a store failure
// is an error.
Result<std::vector<ZVRAEventFilter>> ZVRADatabase::eventFiltersForEventName(const std::string& name)
{
    if (name.empty())
        return invalidArgument("Received empty event name for getting event filters");
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery("SELECT * FROM event_filters WHERE event_name = ?", {name}));
    std::vector<ZVRAEventFilter> filters;
    for (const ZVRARecord& row : rows) {
        if (auto filter = filterFromDictionary<ZVRAEventFilter>(row, "event_name", "Received empty dictionary for getting event filter"))
            filters.push_back(std::move(*filter));
    }
    return filters;
}

// Works as eventFiltersForEventName does, on the property table and its name column.
Result<std::vector<ZVRAPropertyFilter>> ZVRADatabase::propertyFiltersForPropertyName(const std::string& name)
{
    if (name.empty())
        return invalidArgument("Received empty property name for getting property filters");
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery("SELECT * FROM property_filters WHERE property_name = ?", {name}));
    std::vector<ZVRAPropertyFilter> filters;
    for (const ZVRARecord& row : rows) {
        if (auto filter = filterFromDictionary<ZVRAPropertyFilter>(row, "property_name", "Received empty dictionary for getting property filter"))
            filters.push_back(std::move(*filter));
    }
    return filters;
}

Result<std::optional<ZVRAFilterResult>> ZVRADatabase::filterResultForAudienceID(std::int32_t audienceID)
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery(
        "SELECT * FROM audience_filter_values WHERE audience_id = ? LIMIT 1", {std::int64_t(audienceID)}));
    if (rows.empty())
        return std::optional<ZVRAFilterResult>();
    // An unreadable row also comes back as a success holding nothing, as a missing row does; only
    // the report tells the two apart.
    return filterResultFromDictionary(rows.front());
}

Result<std::map<std::int32_t, ZVRAFilterResult>> ZVRADatabase::allFilterResults()
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery("SELECT * FROM audience_filter_values", {}));
    std::map<std::int32_t, ZVRAFilterResult> results;
    for (const ZVRARecord& row : rows) {
        // Rows are keyed by the audience id they carry. emplace keeps the entry already present,
        // so if an id came up twice the first row read would win.
        if (std::optional<ZVRAFilterResult> result = filterResultFromDictionary(row))
            results.emplace(result->audienceID, std::move(*result));
    }
    return results;
}

Result<std::map<std::int32_t, ZVRAFilterResult>> ZVRADatabase::filterResultsForAudienceIDs(const std::set<std::int32_t>& audienceIDs)
{
    std::map<std::int32_t, ZVRAFilterResult> results;
    // With no ids to look up, the answer is an empty map and the store is not queried.
    if (audienceIDs.empty())
        return results;
    std::string placeholders;
    platform::Array values;
    // Builds one placeholder per id and binds the ids in the same order: the set {3, 8} gives
    // "?,?" with the values 3 and 8. Only question marks and commas enter the SQL text. Ids
    // without a readable row are simply absent from the result.
    for (std::int32_t id : audienceIDs) {
        placeholders += placeholders.empty() ? "?" : ",?";
        values.emplace_back(std::int64_t(id));
    }
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery("SELECT * FROM audience_filter_values WHERE audience_id IN (" + placeholders + ")", values));
    for (const ZVRARecord& row : rows) {
        if (std::optional<ZVRAFilterResult> result = filterResultFromDictionary(row))
            results.emplace(result->audienceID, std::move(*result));
    }
    return results;
}

// UNION removes duplicates, so an audience with both event and property filters is listed once.
// Audiences that have only stored results do not appear, as that table is not consulted.
Result<std::set<std::int32_t>> ZVRADatabase::allAudienceIDs()
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery(
        "SELECT audience_id FROM event_filters UNION SELECT audience_id FROM property_filters", {}));
    std::set<std::int32_t> ids;
    for (const ZVRARecord& row : rows) {
        std::optional<std::int32_t> id = idIn(row, "audience_id");
        // One unreadable id fails the whole query, whereas the filter readers skip such a row; the
        // caller never gets a silently shortened set.
        if (!id)
            return invalidArgument("Received nil audience ID for querying all audience IDs");
        ids.insert(*id);
    }
    return ids;
}

Result<void> ZVRADatabase::updateEventFilters(const std::vector<ZVRAEventFilter>& filters)
{
    // The converter returns nothing for an empty name or empty data, which makes upsertAll refuse
    // the batch. Empty data must not be stored, because bytesIn would read it as absent and the
    // row could not be loaded again.
    return upsertAll<ZVRAEventFilter>(*store_, kEventFilters, filters, "Received empty event filters to update",
        [](const ZVRAEventFilter& filter) -> std::optional<ZVRARecord> {
            if (filter.eventName.empty()) {
                ZVRAReport(4, "Received event filter with empty event name for getting dictionary representation");
                return std::nullopt;
            }
            if (filter.data.empty()) {
                ZVRAReport(4, "Received event filter with empty data for getting dictionary representation");
                return std::nullopt;
            }
            return ZVRARecord{{"audience_id", std::int64_t(filter.audienceID)}, {"filter_id", std::int64_t(filter.filterID)},
                {"event_name", filter.eventName}, {"data", blob(filter.data)}};
        });
}

Result<void> ZVRADatabase::updatePropertyFilters(const std::vector<ZVRAPropertyFilter>& filters)
{
    // Applies the same two tests as updateEventFilters, so one bad property filter keeps the other
    // filters in the list from being written too.
    return upsertAll<ZVRAPropertyFilter>(*store_, kPropertyFilters, filters, "Received empty property filters to update",
        [](const ZVRAPropertyFilter& filter) -> std::optional<ZVRARecord> {
            if (filter.propertyName.empty()) {
                ZVRAReport(4, "Received property filter with empty property name for getting dictionary representation");
                return std::nullopt;
            }
            if (filter.data.empty()) {
                ZVRAReport(4, "Received property filter with empty data for getting dictionary representation");
                return std::nullopt;
            }
            return ZVRARecord{{"audience_id", std::int64_t(filter.audienceID)}, {"filter_id", std::int64_t(filter.filterID)},
                {"property_name", filter.propertyName}, {"data", blob(filter.data)}};
        });
}

Result<void> ZVRADatabase::updateFilterResults(const std::vector<ZVRAFilterResult>& results)
{
    return upsertAll<ZVRAFilterResult>(*store_, kFilterResults, results, "Received empty filter results to update",
        [](const ZVRAFilterResult& result) -> std::optional<ZVRARecord> {
            // Current results are required on reading, so a row without them is stopped before it
            // is stored.
            if (result.currentResults.empty()) {
                ZVRAReport(4, "Received filter result with empty data for getting dictionary representation");
                return std::nullopt;
            }
            // Absent and empty previous results are both written as NULL, which bytesIn reads as
            // absent. An empty string therefore comes back as no value.
            Value previous = result.previousResults && !result.previousResults->empty() ? blob(*result.previousResults) : Value(nullptr);
            return ZVRARecord{{"audience_id", std::int64_t(result.audienceID)}, {"current_results", blob(result.currentResults)},
                {"previous_results", previous}};
        });
}

// Only the audience ids of the passed results matter; their result bytes are not compared with
// what is stored. An empty list is an error here, while filterResultsForAudienceIDs accepts an
// empty set.
Result<void> ZVRADatabase::deleteFilterResults(const std::vector<ZVRAFilterResult>& results)
{
    if (results.empty())
        return invalidArgument("Received empty filter results to delete");
    // The set drops repeated ids before the placeholders are built: results for audiences 7, 7 and
    // 9 give "?,?" with the values 7 and 9.
    std::set<std::int32_t> ids;
    for (const ZVRAFilterResult& result : results)
        ids.insert(result.audienceID);
    std::string placeholders;
    platform::Array values;
    for (std::int32_t id : ids) {
        placeholders += placeholders.empty() ? "?" : ",?";
        values.emplace_back(std::int64_t(id));
    }
    ZE_TRY(store_->deleteRecords(kFilterResults, "audience_id IN (" + placeholders + ")", values));
    return {};
}

// Asks the store to clear the event filter definitions only; property filters and audience results
// are separate tables.
Result<void> ZVRADatabase::deleteAllEventFilters()
{
    return store_->deleteAllRecords(kEventFilters);
}

// Once this succeeds, allAudienceIDs finds only the audiences that still have event filters.
Result<void> ZVRADatabase::deleteAllPropertyFilters()
{
    return store_->deleteAllRecords(kPropertyFilters);
}
