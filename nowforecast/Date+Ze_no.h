#pragma once
// Strict date comparisons for the now-forecast rules: a moment equal to now is neither stale nor due,
// so "after" and "before" never include equality. The full time value is compared, fractions of a
// second included. A date that is not a number (NaN) is neither after nor before anything.

#include "platform/core/Date.h"

namespace nowforecast {

// Whether `receiver` lies strictly later than `other`.
inline bool isAfter(platform::Date receiver, platform::Date other) { return receiver > other; }

// Whether `receiver` lies strictly earlier than `other`.
inline bool isBefore(platform::Date receiver, platform::Date other) { return receiver < other; }

} // namespace nowforecast
