// ZVRADatabase: the per-name event aggregates and the user attributes.

#include "services/measurement/store/ZVRADatabase.h"

#include "services/measurement/diagnostics/Error+ZVRAAdditions.h"
#include "services/measurement/model/ZVRADataTypeValidator.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <limits>

using platform::Result;
using platform::Value;

namespace {

constexpr const char* kEvents = "events";
constexpr const char* kUserAttributes = "user_attributes";

// A missing or non-integer count gives nothing and not 0, so the caller can drop the row instead
// of starting the event's count afresh.
std::optional<std::int64_t> countIn(const ZVRARecord& record, std::string_view column)
{
    const Value* value = record.find(column);
    return value ? value->asInteger() : std::nullopt;
}

// More lenient than countIn: a missing or non-numeric time reads as 0 and does not cost the row.
double timestampIn(const ZVRARecord& record, std::string_view column)
{
    const Value* value = record.find(column);
    return value ? value->asNumber().value_or(0) : 0;
}

// Rebuilds the aggregates from a row, through the same factory that checks new ones. A missing
// name or count gives nothing without a report from here.
std::optional<ZVRAEventAggregates> eventAggregatesFromDictionary(const ZVRARecord& record)
{
    const Value* name = record.find("name");
    std::optional<std::int64_t> lifetime = countIn(record, "lifetime_count");
    std::optional<std::int64_t> bundle = countIn(record, "current_bundle_count");
    if (!name || !name->asString() || !lifetime || !bundle)
        return std::nullopt;
    // Fits the stored 64-bit counts into 32 bits without wrapping: 3000000000 becomes 2147483647,
    // while a plain cast of 4294967296 would give 0. The lower bound is -1 and not 0 so that a
    // negative count stays negative and initWithName still refuses the row.
    auto clamp = [](std::int64_t count) {
        return static_cast<std::int32_t>(std::clamp<std::int64_t>(count, -1, std::numeric_limits<std::int32_t>::max()));
    };
    return ZVRAEventAggregates::initWithName(*name->asString(), clamp(*lifetime), clamp(*bundle), timestampIn(record, "last_fire_timestamp"));
}

// Public names only: no "_" or reserved prefix, and none of the reserved user-property names.
bool isReportedPublicly(const ZVRAUserAttribute& attribute)
{
    const std::string& name = attribute.name();
    return !name.starts_with('_') && !name.starts_with(kZVRAReservedPrefix)
        && !ZVRADataTypeValidator::reservedUserPropertyNames().contains(name);
}

} // namespace

std::optional<ZVRAEventAggregates> ZVRAEventAggregates::initWithName(const std::string& name, std::int32_t lifetimeCount,
    std::int32_t currentBundleCount, double lastFireTimestamp)
{
    if (!ZVRADataTypeValidator::isValidInternalEventName(name))
        return std::nullopt;
    // Zero is allowed for both counts. Together with the resets in the increment methods, this
    // test keeps the counts from going below zero.
    if (lifetimeCount < 0 || currentBundleCount < 0) {
        ZVRAReport(4, "Failed to create event aggregates object. Received negative count.");
        return std::nullopt;
    }
    return ZVRAEventAggregates(name, lifetimeCount, currentBundleCount, lastFireTimestamp);
}

void ZVRAEventAggregates::incrementLifetimeCount()
{
    // The limit is tested before adding because signed overflow is undefined in C++. At 2147483647
    // the next call stores 0, and that event itself is not counted.
    if (lifetimeCount_ == std::numeric_limits<std::int32_t>::max()) {
        lifetimeCount_ = 0;
        ZVRAReport(4, "Lifetime count overflow. Lifetime count reset to 0.");
        return;
    }
    ++lifetimeCount_;
}

void ZVRAEventAggregates::incrementCurrentBundleCount()
{
    // Follows the same rule as the lifetime count; the two counters reset independently of each
    // other.
    if (currentBundleCount_ == std::numeric_limits<std::int32_t>::max()) {
        currentBundleCount_ = 0;
        ZVRAReport(4, "Bundle count overflow. Bundle count reset to 0.");
        return;
    }
    ++currentBundleCount_;
}

// ---- Event aggregates ----

Result<std::int64_t> ZVRADatabase::publicEventCount()
{
    // "_" is a wildcard in LIKE, so "!" is declared as the escape and "!_%" means a literal
    // underscore followed by anything. "_ab" is left out and "ab" is counted. A result that is not
    // an integer reads as 0.
    Value count = ZE_TRY(store_->numberForQuery("SELECT count(1) FROM events WHERE name NOT LIKE '!_%' ESCAPE '!'"));
    return count.asInteger().value_or(0);
}

Result<std::optional<ZVRAEventAggregates>> ZVRADatabase::eventAggregatesWithName(const std::string& name)
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery("SELECT rowid, * FROM events WHERE name = ?", {name}));
    if (rows.empty())
        return std::optional<ZVRAEventAggregates>();
    // A row that cannot be rebuilt gives a success holding nothing, the same answer as when no row
    // has the name.
    return eventAggregatesFromDictionary(rows.front());
}

Result<void> ZVRADatabase::updateEventAggregates(const ZVRAEventAggregates& aggregates)
{
    if (aggregates.name().empty()) {
        ZVRAReport(4, "Received event aggregates object with empty name for getting dictionary representation");
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to insert/update unknown data type");
    }
    // Counts are widened to 64 bits, the type countIn reads back. The name is passed both as a
    // column and as the key, and the two must match; the last argument is the table's row limit.
    return upsertRecord({{"name", aggregates.name()}, {"lifetime_count", std::int64_t(aggregates.lifetimeCount())},
                            {"current_bundle_count", std::int64_t(aggregates.currentBundleCount())},
                            {"last_fire_timestamp", aggregates.lastFireTimestamp()}},
        kEvents, "name", aggregates.name(), kZVRAMaxEventAggregatesCount);
}

// Rows come in rowid order, and the limit applies in SQL before unreadable rows are dropped. A bad
// row therefore uses up a place, and the list can be shorter than the limit even when more rows
// exist.
Result<std::vector<ZVRAEventAggregates>> ZVRADatabase::allEventAggregates()
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery("SELECT rowid, * FROM events ORDER BY rowid LIMIT ?", {kZVRAMaxEventAggregatesCount}));
    std::vector<ZVRAEventAggregates> all;
    for (const ZVRARecord& row : rows) {
        if (std::optional<ZVRAEventAggregates> aggregates = eventAggregatesFromDictionary(row))
            all.push_back(std::move(*aggregates));
    }
    return all;
}

// ---- User attributes ----

std::optional<ZVRAUserAttribute> ZVRADatabase::userAttributeFromDictionary(const ZVRARecord& record)
{
    const Value* name = record.find("name");
    const Value* stored = record.find("value");
    if (!name || !name->asString() || !stored)
        return std::nullopt;
    // The stored value's own kind decides the type, tried as text, then integer, then double. A
    // value that is none of these leaves this empty and the row is dropped.
    std::optional<ZVRAValue> value;
    if (const std::string* text = stored->asString())
        value = ZVRAValue(*text);
    else if (std::optional<std::int64_t> integer = stored->asInteger())
        value = ZVRAValue(*integer);
    else if (stored->isDouble())
        value = ZVRAValue(*stored->asDouble());
    if (!value)
        return std::nullopt;
    // The name and value rules are applied again on reading, so a stored row that fails them gives
    // nothing. A missing set time reads as 0.
    return ZVRAUserAttribute::initWithName(*name->asString(), *value, timestampIn(record, "set_timestamp"));
}

Result<std::int64_t> ZVRADatabase::publicUserAttributeCount()
{
    // Tests only the leading underscore. isReportedPublicly also rejects the reserved prefix and
    // reserved names, so this count can exceed the number of attributes listed as public.
    Value count = ZE_TRY(store_->numberForQuery("SELECT count(1) FROM user_attributes WHERE name NOT LIKE '!_%' ESCAPE '!'"));
    return count.asInteger().value_or(0);
}

Result<bool> ZVRADatabase::containsUserAttributeWithName(const std::string& name)
{
    if (name.empty())
        return zvra_errorWithCode(ZVRAErrorCodeInvalidArgument, "Received empty user property name for exists query");
    // EXISTS yields 1 or 0, so an absent name is an ordinary false and not an error. This checks
    // for the row alone, without testing that its value can be read.
    Value exists = ZE_TRY(store_->numberForQuery("SELECT EXISTS (SELECT 1 FROM user_attributes WHERE name = ? LIMIT 1)", {name}));
    return exists.asInteger().value_or(0) != 0;
}

Result<std::optional<ZVRAUserAttribute>> ZVRADatabase::userAttributeWithName(const std::string& name)
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery("SELECT rowid, * FROM user_attributes WHERE name = ?", {name}));
    if (rows.empty())
        return std::optional<ZVRAUserAttribute>();
    return userAttributeFromDictionary(rows.front());
}

// The public filter runs after the SQL limit, so internal attributes take up places even when they
// are left out of the result.
Result<std::vector<ZVRAUserAttribute>> ZVRADatabase::userAttributesIncludingInternal(bool includingInternal)
{
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery(
        "SELECT rowid, * FROM user_attributes ORDER BY rowid LIMIT ?", {kZVRAMaxUserAttributesCount}));
    std::vector<ZVRAUserAttribute> attributes;
    for (const ZVRARecord& row : rows) {
        std::optional<ZVRAUserAttribute> attribute = userAttributeFromDictionary(row);
        if (attribute && (includingInternal || isReportedPublicly(*attribute)))
            attributes.push_back(std::move(*attribute));
    }
    return attributes;
}

// Returns the newest set time first and has no row limit. The 5 in substr must stay equal to the
// length of the prefix constant: with a longer prefix no name could match.
Result<std::vector<ZVRAUserAttribute>> ZVRADatabase::allLifetimeValueUserAttributes()
{
    // A literal prefix comparison: in a LIKE pattern "_" matches any character, which would take a
    // public property such as "altvx…" for a lifetime-value total.
    std::vector<ZVRARecord> rows = ZE_TRY(store_->recordsForQuery(
        "SELECT * FROM user_attributes WHERE substr(name, 1, 5) = ? ORDER BY set_timestamp DESC", {kZVRALifetimeValuePrefix}));
    std::vector<ZVRAUserAttribute> attributes;
    for (const ZVRARecord& row : rows) {
        if (std::optional<ZVRAUserAttribute> attribute = userAttributeFromDictionary(row))
            attributes.push_back(std::move(*attribute));
    }
    return attributes;
}

Result<void> ZVRADatabase::updateUserAttribute(const ZVRAUserAttribute& attribute)
{
    if (attribute.name().empty()) {
        ZVRAReport(4, "Received user property with empty name for getting dictionary representation");
        return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to insert/update unknown data type");
    }
    Value value;
    // The value is stored in its own type, because userAttributeFromDictionary chooses the type
    // from what the row holds.
    switch (attribute.value().valueType()) {
    case ZVRAValue::String:
        // Empty text is refused before the store is reached, so an existing row keeps its old
        // value. Clearing a property goes through deleteUserAttributeWithName.
        if (attribute.value().stringValue()->empty()) {
            ZVRAMonitor::current()->logWithLevel(1, "Received empty string value for user property");
            return zvra_errorWithCode(ZVRAErrorCodeFailedPrecondition, "Failed to insert/update unknown data type");
        }
        value = Value(*attribute.value().stringValue());
        break;
    case ZVRAValue::Double:
        value = Value(attribute.value().doubleValue());
        break;
    case ZVRAValue::Int64:
        value = Value(attribute.value().int64Value());
        break;
    }
    return upsertRecord({{"name", attribute.name()}, {"value", std::move(value)}, {"set_timestamp", attribute.lastSetTimestamp()}},
        kUserAttributes, "name", attribute.name(), kZVRAMaxUserAttributesCount);
}

// Passes the name on without the empty-name test that containsUserAttributeWithName makes, and
// returns the store's result unchanged.
Result<void> ZVRADatabase::deleteUserAttributeWithName(const std::string& name)
{
    return store_->deleteRecord(kUserAttributes, "name", name);
}
