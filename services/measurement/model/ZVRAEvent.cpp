/*
 * Builds measurement events from an origin, a name and parameters, and converts them to their
 * protobuf form. A bad origin or name yields no event, while a bad parameter is dropped and the
 * event survives, in many cases with an error code among its parameters. New events and copies
 * pass through normalizedParametersForParameters; stored ones skip it. Both routes end in
 * withCheckedParts, which relies on its callers having checked origin and name and adds the origin
 * as "_o".
 */
#include "services/measurement/model/ZVRAEvent.h"

#include "platform/core/Log.h"
#include "platform/core/TypeName.h"
#include "platform/foundation/StringUtils.h"
#include "services/measurement/model/ZVRADataTypeValidator.h"
#include "services/measurement/diagnostics/ZVRAErrorEvents.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

using platform::Value;

namespace {

// Equal to the limit the validator applies to parameter names; normalizing uses it to tell whether
// a refused name was too long.
constexpr int kParameterNameLimit = 24;
constexpr std::size_t kInternalErrorValueLimit = 256;

// Names the type for the message about an unsupported parameter value. The results are literals,
// so the returned view stays valid.
std::string_view typeNameOf(const Value& value)
{
    switch (value.type()) {
    case Value::Type::Null: return "(nil)";
    case Value::Type::Bool: return "NSNumber";
    case Value::Type::Integer: return "NSNumber";
    case Value::Type::Double: return "NSNumber";
    case Value::Type::String: return "NSString";
    case Value::Type::Data: return "NSData";
    case Value::Type::Date: return "NSDate";
    case Value::Type::Array: return "NSArray";
    case Value::Type::Dictionary: return "NSDictionary";
    }
    return "?";
}

// The internal "_ev" parameter carries a name or value cut to 256 characters plus "...": one that
// already has that form (259 characters ending in "...") is left alone, a longer one is cut.
bool isAcceptableErrorValue(const std::string& text)
{
    std::size_t length = platform::utf16Length(text);
    return length <= kInternalErrorValueLimit || (length == kInternalErrorValueLimit + 3 && text.ends_with("..."));
}

// Keeps the first problem only: once an error code is recorded, later ones leave it and its error
// value alone.
void recordTooLongValue(ZVRAParameters& recorded, const std::string& name, const ZVRAValue& value)
{
    if (recorded.contains(kZVRAErrorCodeParameter))
        return;
    zvra_addErrorCode(recorded, ZVRAErrorEventParameterValueTooLong);
    zvra_addErrorValue(recorded, name, kParameterNameLimit, value);
}

} // namespace

// Drops fractions toward zero, so 1.9996 gives 1999 and -1.5 gives -1500. NaN becomes 0 and values
// out of range go to the nearest limit, because casting them to an integer would be undefined.
std::int64_t zvra_millisecondsFromSeconds(double seconds)
{
    double milliseconds = std::trunc(seconds * 1000.0);
    if (std::isnan(milliseconds))
        return 0;
    // As a double this literal rounds up to 2^63, one more than the largest int64, so equality
    // must be caught as well.
    if (milliseconds >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (milliseconds <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(milliseconds);
}

// Sorts the input into what is kept and what is recorded about refused entries, joins the two,
// then limits the number of public names. Public events follow the stricter name and value rules,
// internal ones the wider ones.
ZVRAParameters ZVRAEvent::normalizedParametersForParameters(const platform::Dictionary& parameters, bool isPublicEvent)
{
    ZVRAParameters kept;
    ZVRAParameters recorded;
    for (const auto& [name, object] : parameters) {
        int failure = ZVRAValidationFailureNone;
        bool validName = isPublicEvent
            ? ZVRADataTypeValidator::isValidPublicEventParameterName(name, &failure)
                && ZVRADataTypeValidator::isValidInternalEventParameterName(name, &failure)
            : ZVRADataTypeValidator::isValidInternalEventParameterName(name, &failure);
        if (!validName) {
            if (failure != ZVRAValidationFailureNone && !recorded.contains(kZVRAErrorCodeParameter)) {
                zvra_addErrorCode(recorded,
                    failure == ZVRAValidationFailureReserved ? ZVRAErrorEventReservedParameterPrefix : ZVRAErrorEventInvalidParameterName);
                bool longName = platform::utf16Length(name) > static_cast<std::size_t>(kParameterNameLimit);
                // The full name is handed over only when it exceeds 24 units; for a reserved
                // prefix or a bad character in a short name there is no value to give.
                zvra_addErrorValue(recorded, name, kParameterNameLimit, longName ? std::optional<ZVRAValue>(ZVRAValue(name)) : std::nullopt);
            }
            continue;
        }
        std::optional<ZVRAValue> value = ZVRAValue::valueFromObject(object);
        if (!value) {
            ZVRAReport(4, "Event parameter value must be of type NSString or NSNumber. Type", {Value(typeNameOf(object))});
            continue;
        }
        if (isPublicEvent) {
            if (!ZVRADataTypeValidator::isValidPublicEventParameterValue(value, &failure)) {
                // Only excess length leaves an error code; the parameter itself is dropped
                // whatever the failure was.
                if (failure == ZVRAValidationFailureTooLong)
                    recordTooLongValue(recorded, name, *value);
                continue;
            }
        } else if (name == kZVRAErrorValueParameter && value->isString()) {
            const std::string& text = *value->stringValue();
            if (!isAcceptableErrorValue(text)) {
                // Saves the length before the cut: a text of 300 units gives "_el" 300 and a value
                // of 259 units. The input is searched rather than kept, so a length given by the
                // caller wins in whatever order the entries come.
                if (!parameters.contains(kZVRAErrorLengthParameter))
                    kept.insert_or_assign(kZVRAErrorLengthParameter, ZVRAValue(static_cast<std::int64_t>(platform::utf16Length(text))));
                value = ZVRAValue(platform::substringToUTF16Index(text, kInternalErrorValueLimit) + "...");
            }
        } else if (!ZVRADataTypeValidator::isValidInternalEventParameterValue(value, &failure)) {
            if (failure == ZVRAValidationFailureTooLong)
                recordTooLongValue(recorded, name, *value);
            continue;
        }
        kept.insert_or_assign(name, std::move(*value));
    }
    // What was recorded joins the parameters without replacing one the caller passed.
    for (auto& [name, value] : recorded)
        kept.emplace(name, std::move(value));

    // The names are copied because entries are erased from the map below. Internal names are not
    // counted.
    std::vector<std::string> publicNames;
    for (const auto& entry : kept) {
        if (zvra_isPublicName(entry.first))
            publicNames.push_back(entry.first); // ascending already: the map is in name order
    }
    if (publicNames.size() > static_cast<std::size_t>(kZVRAMaxPublicEventParameters)) {
        // The names that sort last are the ones removed, whatever order the caller gave them in.
        for (std::size_t i = kZVRAMaxPublicEventParameters; i < publicNames.size(); ++i)
            kept.erase(publicNames[i]);
        zvra_addErrorCode(kept, ZVRAErrorEventTooManyParameters);
        ZVRAReport(1, platform::strCat("Event cannot contain more than ", kZVRAMaxPublicEventParameters, " parameters"));
    }
    return kept;
}

// A plain origin such as "app" fails the first test as "not forwarded" and gets a second chance
// under the internal rules. Any other failure is final: "a b+tms" has the suffix but a bad
// character before it.
bool ZVRAEvent::isValidOriginAndName(const std::string& origin, bool isPublic, const std::string& name)
{
    int failure = ZVRAValidationFailureNone;
    if (!ZVRADataTypeValidator::isValidForwardedEventOrigin(origin, &failure)
        && !(failure == ZVRAValidationFailureNotForwarded && ZVRADataTypeValidator::isValidInternalEventOrigin(origin)))
        return false;
    if (isPublic && !ZVRADataTypeValidator::isValidPublicEventName(name))
        return false;
    return ZVRADataTypeValidator::isValidInternalEventName(name);
}

ZVRAEvent ZVRAEvent::withCheckedParts(const std::string& origin, std::string name, double timestamp, double previousTimestamp,
    ZVRAParameters parameters)
{
    // Timestamps in the wrong order are reported, but the event is still created with them.
    if (previousTimestamp > timestamp)
        ZVRAReport(4, "Event created with previous timestamp after current timestamp");
    ZVRAEvent event;
    event.origin_ = origin;
    event.name_ = std::move(name);
    event.timestamp_ = timestamp;
    event.previousTimestamp_ = previousTimestamp;
    event.parameters_ = std::move(parameters);
    // Replaces any "_o" among the parameters, so that parameter always agrees with origin_. It is
    // added after normalizing and so escapes the limits there.
    event.parameters_.insert_or_assign("_o", ZVRAValue(origin));
    return event;
}

std::optional<ZVRAEvent> ZVRAEvent::initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
    double timestamp, double previousTimestamp, const platform::Dictionary& parameters)
{
    if (!isValidOriginAndName(origin, isPublic, name))
        return std::nullopt;
    return withCheckedParts(origin, name, timestamp, previousTimestamp, normalizedParametersForParameters(parameters, isPublic));
}

std::optional<ZVRAEvent> ZVRAEvent::initWithOrigin(const std::string& origin, bool isPublic, const std::string& name,
    double timestamp, double previousTimestamp, const ZVRAParameters& parameters)
{
    // Turns the values back into plain objects so that both overloads share one path of checks.
    platform::Dictionary objects;
    for (const auto& [key, value] : parameters)
        objects.set(key, value.object());
    return initWithOrigin(origin, isPublic, name, timestamp, previousTimestamp, objects);
}

// Applies the internal name rules, since a stored event may be one of the engine's own, such as
// "_s". The parameters are taken as they are, without normalizing.
std::optional<ZVRAEvent> ZVRAEvent::initWithStoredParameters(const std::string& origin, std::string name, double timestamp,
    double previousTimestamp, ZVRAParameters parameters)
{
    if (!isValidOriginAndName(origin, false, name))
        return std::nullopt;
    return withCheckedParts(origin, std::move(name), timestamp, previousTimestamp, std::move(parameters));
}

std::optional<ZVRAEvent> ZVRAEvent::copyWithPreviousTimestamp(double previousTimestamp) const
{
    // Copies are made as internal even if the event began as public: "_o" and other names with a
    // leading underscore would fail the public rules and be lost. Origin and name are tested
    // again, so the result is optional.
    return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp, parameters_);
}

std::optional<ZVRAEvent> ZVRAEvent::copyWithParameters(const ZVRAParameters& parameters) const
{
    return initWithOrigin(origin_, false, name_, timestamp_, previousTimestamp_, parameters);
}

// Set means equal to the integer 1; a missing parameter or a 0 reads as not set.
bool ZVRAEvent::hasFlag(const char* name) const
{
    auto it = parameters_.find(name);
    return it != parameters_.end() && it->second == ZVRAValue(std::int64_t(1));
}

void ZVRAEvent::setFlag(const char* name, bool set)
{
    if (set)
        parameters_.insert_or_assign(name, ZVRAValue(std::int64_t(1)));
    else
        parameters_.erase(name);
}

// Keeps "_c" and its error code in step. Setting the flag withdraws the "flag removed" code but
// leaves a different error in place. Clearing adds that code only if "_c" was there, so a second
// clear changes nothing.
void ZVRAEvent::setIsConversion(bool isConversion)
{
    if (isConversion) {
        setFlag("_c", true);
        auto error = parameters_.find(kZVRAErrorCodeParameter);
        if (error != parameters_.end() && error->second == ZVRAValue(std::int64_t(ZVRAErrorEventConversionFlagRemoved)))
            parameters_.erase(error);
        return;
    }
    if (parameters_.erase("_c") > 0)
        zvra_addErrorCode(parameters_, ZVRAErrorEventConversionFlagRemoved);
}

measurement::ACPEvent ZVRAEvent::protoEvent() const
{
    measurement::ACPEvent event;
    event.set_name(name_);
    // A previous time of zero or less means there is none, and the field stays unset instead of
    // being sent as 0.
    if (previousTimestamp_ > DBL_EPSILON)
        event.set_previous_timestamp_millis(zvra_millisecondsFromSeconds(previousTimestamp_));
    event.set_timestamp_millis(zvra_millisecondsFromSeconds(timestamp_));
    // Each parameter fills the one value field that matches its type. The origin travels here as
    // well, as "_o".
    for (const auto& [name, value] : parameters_) {
        measurement::ACPEventParam* param = event.add_params();
        param->set_name(name);
        switch (value.valueType()) {
        case ZVRAValue::Double:
            param->set_double_value(value.doubleValue());
            break;
        case ZVRAValue::Int64:
            param->set_int_value(value.int64Value());
            break;
        case ZVRAValue::String:
            param->set_string_value(*value.stringValue());
            break;
        }
    }
    return event;
}
