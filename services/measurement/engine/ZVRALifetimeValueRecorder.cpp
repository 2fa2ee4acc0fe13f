/*
 * Turns one purchase event into an amount in micro-units and adds it to the running total its
 * currency has in the database. The recorder checks the currency and value parameters first, then
 * converts the amount, then looks for an existing total; a new currency may push out older ones
 * before it is written. It keeps no state between calls. Its deletes and its final write are
 * separate database calls, so they hold together only inside a transaction opened by the caller.
 */
#include "services/measurement/engine/ZVRALifetimeValueRecorder.h"

#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

using platform::Value;

namespace {

// 2^63 as a double: the first value past the int64 range.
constexpr double kInt64Bound = 9223372036854775808.0;

// The two purchase events differ in unit: an ecommerce_purchase value is scaled by a million, so
// 1.99 gives 1990000, while an _iap value is taken as micro-units already and only loses its
// fraction. An empty result means the amount does not fit in an int64.
std::optional<std::int64_t> microUnits(const ZVRAEvent& event, const ZVRAValue& value)
{
    if (event.name() == "ecommerce_purchase") {
        double amount = value.isInt64() ? static_cast<double>(value.int64Value()) : value.doubleValue();
        double micros = std::round(amount * 1'000'000.0);
        // The lower bound is allowed and the upper one is not, because -2^63 fits in an int64 and
        // 2^63 does not. Casting a NaN or a double outside the range would be undefined behaviour.
        if (!std::isfinite(micros) || micros >= kInt64Bound || micros < -kInt64Bound)
            return std::nullopt;
        return static_cast<std::int64_t>(micros);
    }
    if (event.name() == "_iap") {
        if (value.isInt64())
            return value.int64Value();
        double micros = std::trunc(value.doubleValue());
        if (!std::isfinite(micros) || micros >= kInt64Bound || micros < -kInt64Bound)
            return std::nullopt;
        return static_cast<std::int64_t>(micros);
    }
    return 0;
}

} // namespace

bool ZVRALifetimeValueRecorder::isPurchaseEvent(const ZVRAEvent& event)
{
    return event.name() == "_iap" || event.name() == "ecommerce_purchase";
}

bool ZVRALifetimeValueRecorder::recordLifetimeValueToDatabase(
    ZVRADatabase& database, const ZVRAEvent& event, std::int32_t maxTrackedCurrencies, double now)
{
    auto currency = event.parameters().find("currency");
    if (currency == event.parameters().end() || !currency->second.stringValue() || currency->second.stringValue()->size() != 3) {
        ZVRAReport(1, "Cannot record transaction with invalid currency code");
        return true;
    }
    auto value = event.parameters().find("value");
    if (value == event.parameters().end() || value->second.isString()) {
        ZVRAReport(1, "Cannot record transaction with invalid transaction value");
        return true;
    }
    std::optional<std::int64_t> amount = microUnits(event, value->second);
    if (!amount) {
        ZVRAReport(1, "Cannot record transaction with value that is out of bounds");
        return false;
    }
    std::string code = *currency->second.stringValue();
    // Makes "usd" and "USD" share one total. The unsigned char parameter matters: toupper is
    // undefined for negative values other than EOF.
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::string name = kZVRALifetimeValuePrefix + code;

    auto totals = database.allLifetimeValueUserAttributes();
    if (!totals) {
        ZVRAReport(1, "Failed to query all Lifetime Value User properties. Error", {totals.error()});
        return false;
    }
    auto existing = std::find_if(totals->begin(), totals->end(), [&](const ZVRAUserAttribute& total) { return total.name() == name; });
    std::int64_t newTotal = *amount;
    if (existing != totals->end()) {
        // A checked sum: a total past the int64 range would wrap into nonsense.
        if (__builtin_add_overflow(existing->value().int64Value(), *amount, &newTotal)) {
            ZVRAReport(1, "Cannot record transaction with value that is out of bounds");
            return false;
        }
    } else {
        // Room is kept within the user-attribute table, which also holds the public properties and
        // the engine's own: were a new currency refused there, the purchase would be lost with it.
        constexpr std::int64_t kOtherAttributes = 25 + 10;
        // At least 1, so that a new currency can be stored even when the configured limit is zero
        // or negative.
        const std::int64_t room = std::max<std::int64_t>(1, std::min<std::int64_t>(maxTrackedCurrencies, kZVRAMaxUserAttributesCount - kOtherAttributes));
        // Walks from the back, which relies on the query listing the latest updated total first.
        // With 5 totals and room for 3, the distances 5, 4 and 3 each delete one, leaving 2 plus
        // the new one.
        for (auto oldest = totals->rbegin(); static_cast<std::int64_t>(std::distance(oldest, totals->rend())) >= room; ++oldest) {
            if (auto deleted = database.deleteUserAttributeWithName(oldest->name()); !deleted) {
                ZVRAReport(1, "Unable to delete Lifetime Value User property. Name, error", {Value(oldest->name()), deleted.error()});
                return false;
            }
        }
    }
    std::optional<ZVRAUserAttribute> total = ZVRAUserAttribute::initWithName(name, ZVRAValue(newTotal), now);
    if (!total) {
        ZVRAReport(1, "Unable to upsert Lifetime Value User Attribute in database. Name, error", {Value(name)});
        return false;
    }
    if (auto stored = database.updateUserAttribute(*total); !stored) {
        ZVRAReport(1, "Unable to upsert Lifetime Value User Attribute in database. Name, error", {Value(name), stored.error()});
        return false;
    }
    ZVRAReport(7, "Lifetime value has been updated in database");
    return true;
}
