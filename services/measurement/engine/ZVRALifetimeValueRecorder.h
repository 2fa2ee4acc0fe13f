#pragma once
// ZVRALifetimeValueRecorder: keeps, per currency, the running total of what this user spent, as
// the internal user property "_ltv_" + the currency code (int64 micro-units, the amount times one
// million). At most `maxTrackedCurrencies` totals exist; a new currency beyond that replaces the
// least recently updated one.
//
// The total is raised only for a purchase event that is being stored, inside the transaction that
// stores it: a purchase dropped by the daily limits must not count, and a failure to record the
// value never costs the purchase event itself.
//
// Thread: the engine's worker queue (it works on the engine's database).

#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/model/ZVRAEvent.h"

class ZVRALifetimeValueRecorder {
public:
    ZVRALifetimeValueRecorder() = delete;

    // "_iap" or "ecommerce_purchase".
    static bool isPurchaseEvent(const ZVRAEvent& event);
    // Adds the event's value to its currency's total, stamped `now`. True when the value was
    // recorded or the event carries nothing to record (logged); false when the store failed or the
    // amount or the total would leave the int64 range (logged).
    static bool recordLifetimeValueToDatabase(ZVRADatabase& database, const ZVRAEvent& event, std::int32_t maxTrackedCurrencies, double now);
};
