#pragma once
// The measurement engine's errors: one domain, a few codes, and an optional monitor context (a short
// text such as "upsert record,10,A,3") that the health sample carries instead of the message.
//
// Thread: any (pure functions).

#include "platform/core/Error.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* kZVRAErrorDomain = "org.zeweather.measurement";
inline constexpr const char* kZVRAMonitorContextKey = "ZVRAMonitorContext";
// What the engine's store is called in the one line a launch says when its file cannot be written
// (platform::StoreFaults).
inline constexpr const char* kZVRAStoreName = "ZVRASqliteStore";

enum ZVRAErrorCode : std::int64_t {
    ZVRAErrorCodeInvalidArgument = 1, // bad argument or malformed input
    ZVRAErrorCodeFailedPrecondition = 2, // database not open, table invalid, data inconsistent, table full
    ZVRAErrorCodeSQLiteFailure = 3,
    ZVRAErrorCodeInvalidAudience = 9, // an audience definition's own defect
    ZVRAErrorCodeInvalidEventFilter = 10,
    ZVRAErrorCodeInvalidPropertyFilter = 11,
};

// An engine error; the description and the monitor context go into the user info only when not empty.
platform::Error zvra_errorWithCode(std::int64_t code, std::string_view description, std::string_view monitorContext = {});
// `error` carrying the system cause of `cause` (a full disk, a read-only or forbidden file) under
// kUnderlyingErrorKey, as platform::StoreFaults reads it; `error` as it is when `cause` has none.
platform::Error zvra_withStorageCause(const platform::Error& error, const platform::Error& cause);
// The monitor context of an engine error, "" for any other error.
std::string zvra_monitorContext(const platform::Error& error);
