#pragma once
// The engine's error reporting through events. A failure found inside an event is recorded in its
// parameters ("_err" the code, "_ev" the offending text, "_el" its length); a failure found before
// any event exists (a rejected event name or user property, a limit reached) becomes a separate
// internal event "_err" of origin "auto", handed to the engine's internal-event logger.
//
// Recording never replaces what is there: the first error of an event wins.
//
// Thread: any. The logger is installed by the engine's public interface at start.

#include "platform/core/Value.h"
#include "services/measurement/model/ZVRAEvent.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

enum ZVRAErrorEventCode : int {
    ZVRAErrorEventInvalidEventName = 2,
    ZVRAErrorEventInvalidParameterName = 3,
    ZVRAErrorEventParameterValueTooLong = 4,
    ZVRAErrorEventTooManyParameters = 5,
    ZVRAErrorEventInvalidUserPropertyName = 6,
    ZVRAErrorEventUserPropertyValueTooLong = 7,
    ZVRAErrorEventTooManyPublicEventNames = 8,
    ZVRAErrorEventTooManyPublicUserProperties = 9,
    ZVRAErrorEventConversionFlagRemoved = 10,
    ZVRAErrorEventBlacklisted = 11,
    ZVRAErrorEventReservedEventName = 13,
    ZVRAErrorEventReservedParameterPrefix = 14,
    ZVRAErrorEventReservedUserPropertyName = 15,
    ZVRAErrorEventDailyPublicLimit = 16,
};

inline constexpr const char* kZVRAErrorEventName = "_err";
inline constexpr const char* kZVRAErrorCodeParameter = "_err";
inline constexpr const char* kZVRAErrorValueParameter = "_ev";
inline constexpr const char* kZVRAErrorLengthParameter = "_el";

// Takes (origin, name, parameters) of an internal event.
using ZVRAInternalEventLogger = std::function<void(const std::string&, const std::string&, const ZVRAParameters&)>;
// Installs the logger (nullptr: separate error events are dropped); returns the previous one.
ZVRAInternalEventLogger zvra_setInternalEventLogger(ZVRAInternalEventLogger logger);

// A separate "_err" event with the code alone; code 0 logs nothing.
void zvra_logErrorEvent(int code);
// A separate "_err" event whose "_ev" is `name` cut to `limit`; `value` (the offending value) gives
// "_el" when the code is 4 or 7 or its text is longer than `limit`.
void zvra_logErrorEvent(int code, std::string_view name, int limit, const std::optional<ZVRAValue>& value);

// "_err" = `code`, unless an "_err" is there.
void zvra_addErrorCode(ZVRAParameters& parameters, int code);
// "_ev" = `text` cut to `limit` (followed by "..." when cut) and, with `value`, "_el" = its UTF-16
// length (0 for a number); nothing when "_ev" or "_el" is there.
void zvra_addErrorValue(ZVRAParameters& parameters, std::string_view text, int limit, const std::optional<ZVRAValue>& value);

bool zvra_isErrorEvent(const ZVRAEvent& event);
// A non-empty name that does not begin with "_".
bool zvra_isPublicName(std::string_view name);
