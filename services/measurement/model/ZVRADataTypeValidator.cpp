/*
 * Tests names and values in layers, stopping at the first rule broken. The entry points at the end
 * pick a kind, a length limit and the public or internal rules, then call the shared tests:
 * isValidPublicName builds on isValidInternalName, which builds on isValidString. Presence, type
 * and length are therefore settled before characters, first letter and reserved names, and the
 * later layers rely on this when they use the string without testing it again. The failure code
 * passes through the layers, and the last one reached decides its value.
 */
#include "services/measurement/model/ZVRADataTypeValidator.h"

#include "platform/core/Log.h"
#include "platform/foundation/StringUtils.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

std::string label(int kind)
{
    switch (kind) {
    case ZVRAValidationKindEventName:
        return "Event name";
    case ZVRAValidationKindEventOrigin:
        return "Event origin";
    case ZVRAValidationKindEventParameterName:
        return "Event parameter name";
    case ZVRAValidationKindEventParameterValue:
        return "Event parameter value";
    case ZVRAValidationKindUserPropertyName:
        return "User property name";
    case ZVRAValidationKindUserPropertyValue:
        return "User property value";
    default:
        return "Object";
    }
}

// Values are reported at level 4 and names at level 1, and an empty value is not reported;
// isValidString asks here for both decisions.
bool isValueKind(int kind)
{
    return kind == ZVRAValidationKindEventParameterValue || kind == ZVRAValidationKindUserPropertyValue;
}

// Returns false in every case, so a test can store its code and leave in one statement. A null
// pointer means the caller does not want the code.
bool fail(int* failureCode, int code)
{
    if (failureCode)
        *failureCode = code;
    return false;
}

// Writes "none" on success, so a variable reused over several tests does not keep the code of an
// earlier failure.
bool pass(int* failureCode)
{
    if (failureCode)
        *failureCode = ZVRAValidationFailureNone;
    return true;
}

// These five general categories are the Unicode letters; combining marks, digits and symbols fall
// to the default.
bool isLetter(UChar32 c)
{
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
        return true;
    default:
        return false;
    }
}

// Decimal digits of any script pass, but other numeric characters do not: "²" belongs to a
// different category and is refused.
bool isNameCharacter(UChar32 c)
{
    return c == '_' || isLetter(c) || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

// Whether every code point is a name character; ill-formed UTF-8 is not.
bool hasOnlyNameCharacters(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    // U8_NEXT moves i past a whole code point and sets c negative when the bytes are ill-formed.
    // Empty text would pass here; isValidInternalName has already refused it.
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !isNameCharacter(c))
            return false;
    }
    return true;
}

// Needs non-empty text, because U8_NEXT reads a byte before it looks at the length.
// isValidPublicName guarantees this by running the internal name test first.
bool startsWithLetter(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
    return c >= 0 && isLetter(c);
}

// substr stops at the end of a shorter name, so no length test is needed. The comparison is
// case-sensitive.
bool hasReservedPrefix(std::string_view name)
{
    return name.substr(0, kZVRAReservedPrefix.size()) == kZVRAReservedPrefix;
}

// Looks in the table first, so "zevurivi_campaign", which matches both rules, gets the table's
// message; the failure code is the same either way. A null table skips the lookup and leaves only
// the prefix rule, as parameter names do.
bool reservedCheck(std::string_view name, const Table* table, std::string_view tableMessage, std::string_view prefixMessage, int* failureCode)
{
    if (table && table->count(name)) {
        ZVRAReport(1, std::string(tableMessage), {platform::Value(name)});
        return fail(failureCode, ZVRAValidationFailureReserved);
    }
    if (hasReservedPrefix(name)) {
        ZVRAReport(1, std::string(prefixMessage), {platform::Value(name)});
        return fail(failureCode, ZVRAValidationFailureReserved);
    }
    return pass(failureCode);
}

} // namespace

// The keys are what isValidPublicEventName refuses. The internal names on the right need no entry
// of their own, since their leading underscore already fails the rule that a public name starts
// with a letter.
const Table& ZVRADataTypeValidator::reservedEventNames()
{
    static const Table table = {
        {"app_clear_data", "_cd"},
        {"app_exception", "_ae"},
        {"app_remove", "_ui"},
        {"app_update", "_au"},
        {"error", "_err"},
        {"zevurivi_campaign", "_cmp"},
        {"first_open", "_f"},
        {"in_app_purchase", "_iap"},
        {"notification_dismiss", "_nd"},
        {"notification_foreground", "_nf"},
        {"notification_open", "_no"},
        {"notification_receive", "_nr"},
        {"os_update", "_ou"},
        {"session_start", "_s"},
        {"user_engagement", "_e"},
    };
    return table;
}

const Table& ZVRADataTypeValidator::reservedParameterNames()
{
    static const Table table = {
        {"debug", "_dbg"},
        {"engagement_time_msec", "_et"},
        {"zevurivi_conversion", "_c"},
        {"zevurivi_error", "_err"},
        {"zevurivi_error_length", "_el"},
        {"zevurivi_error_value", "_ev"},
        {"zevurivi_event_origin", "_o"},
        {"message_id", "_nmid"},
        {"message_name", "_nmn"},
        {"message_time", "_nmt"},
        {"message_device_time", "_ndt"},
        {"previous_app_version", "_pv"},
        {"previous_first_open_count", "_pfo"},
        {"previous_vav_app_id", "_papp"},
        {"previous_os_version", "_po"},
        {"realtime", "_r"},
        {"topic", "_nt"},
        {"update_with_analytics", "_uwa"},
    };
    return table;
}

const Table& ZVRADataTypeValidator::reservedUserPropertyNames()
{
    static const Table table = {
        {"zevurivi_last_notification", "_ln"},
        {"first_open_time", "_fot"},
        {"last_deep_link_referrer", "_ldl"},
        {"user_id", "_id"},
    };
    return table;
}

// Tests in a fixed order: null, type, empty, too long, too short. Length is counted in UTF-16
// units, so an emoji outside the basic plane counts as 2. With a minimum of 1 an empty string is
// "missing", which leaves "too short" to minimums of 2 or more.
bool ZVRADataTypeValidator::isValidString(const platform::Value& object, int minLength, int maxLength, int kind, int* failureCode)
{
    const int level = isValueKind(kind) ? 4 : 1;
    if (object.isNull()) {
        ZVRAReport(level, label(kind) + " is required and can't be nil");
        return fail(failureCode, ZVRAValidationFailureMissing);
    }
    const std::string* text = object.asString();
    if (!text) {
        ZVRAReport(level, label(kind) + " must be of type NSString", {object});
        return fail(failureCode, ZVRAValidationFailureWrongType);
    }
    if (minLength >= 1 && text->empty()) {
        // An empty value is dropped quietly: callers treat it as "nothing to record".
        if (!isValueKind(kind))
            ZVRAReport(level, label(kind) + " is required and can't be empty");
        return fail(failureCode, ZVRAValidationFailureMissing);
    }
    const std::size_t length = platform::utf16Length(*text);
    // maxLength must not be negative, since the conversion to an unsigned type would turn it into
    // a huge limit.
    if (length > static_cast<std::size_t>(maxLength)) {
        ZVRAReport(level, platform::strCat(label(kind), " is too long. The maximum supported length is ", maxLength), {object});
        return fail(failureCode, ZVRAValidationFailureTooLong);
    }
    // The clamp keeps a negative minimum from becoming a huge unsigned number that every string
    // would fall short of.
    if (length < static_cast<std::size_t>(std::max(minLength, 0))) {
        ZVRAReport(level, platform::strCat(label(kind), " is too short. The minimum supported length is ", minLength), {object});
        return fail(failureCode, ZVRAValidationFailureTooShort);
    }
    return pass(failureCode);
}

// The minimum of 1 ensures that the string dereferenced below exists and is not empty. A leading
// underscore or digit is allowed, so the engine's own "_s" passes.
bool ZVRADataTypeValidator::isValidInternalName(const platform::Value& name, int maxLength, int kind, int* failureCode)
{
    if (!isValidString(name, 1, maxLength, kind, failureCode))
        return false;
    if (!hasOnlyNameCharacters(*name.asString())) {
        ZVRAReport(1, label(kind) + " must contain only letters, numbers, or underscores", {name});
        return fail(failureCode, ZVRAValidationFailureBadCharacters);
    }
    return pass(failureCode);
}

// Adds the first-letter rule to the internal ones: "_s" and "9lives" pass the internal test and
// fail here, with the same code as a forbidden character.
bool ZVRADataTypeValidator::isValidPublicName(const platform::Value& name, int maxLength, int kind, int* failureCode)
{
    if (!isValidInternalName(name, maxLength, kind, failureCode))
        return false;
    if (!startsWithLetter(*name.asString())) {
        ZVRAReport(1, label(kind) + " must start with a letter", {name});
        return fail(failureCode, ZVRAValidationFailureBadCharacters);
    }
    return pass(failureCode);
}

// The length limits concern strings only; a value of another type passes once it is present.
bool ZVRADataTypeValidator::isValidValue(const std::optional<ZVRAValue>& value, int minLength, int maxLength, int kind, int* failureCode)
{
    if (!value) {
        ZVRAReport(3, label(kind) + " cannot be nil");
        return fail(failureCode, ZVRAValidationFailureMissing);
    }
    if (value->isString())
        return isValidString(value->object(), minLength, maxLength, kind, failureCode);
    return pass(failureCode);
}

bool ZVRADataTypeValidator::isValidPublicEventName(std::string_view name, int* failureCode)
{
    if (!isValidPublicName(platform::Value(name), 32, ZVRAValidationKindEventName, failureCode))
        return false;
    // Runs after the shape tests, so "session_start" is well formed and is refused only at this
    // point.
    return reservedCheck(name, &reservedEventNames(), "Event name is reserved. Ignoring event",
        "Event name uses reserved prefix. Ignoring event", failureCode);
}

bool ZVRADataTypeValidator::isValidInternalEventName(std::string_view name, int* failureCode)
{
    return isValidInternalName(platform::Value(name), 32, ZVRAValidationKindEventName, failureCode);
}

bool ZVRADataTypeValidator::isValidInternalEventOrigin(std::string_view origin, int* failureCode)
{
    return isValidInternalName(platform::Value(origin), 32, ZVRAValidationKindEventOrigin, failureCode);
}

// Accepts an origin that ends in "+tms" and tests what stands before it: "app+tms" is checked as
// "app". The suffix has to come off first, because "+" is not a name character, and the limit of
// 32 therefore applies to the rest alone. A bare "+tms" leaves an empty rest and fails as missing.
bool ZVRADataTypeValidator::isValidForwardedEventOrigin(std::string_view origin, int* failureCode)
{
    if (origin.empty())
        return fail(failureCode, ZVRAValidationFailureMissing);
    if (origin.size() < kZVRAForwardedOriginSuffix.size()
        || origin.substr(origin.size() - kZVRAForwardedOriginSuffix.size()) != kZVRAForwardedOriginSuffix)
        return fail(failureCode, ZVRAValidationFailureNotForwarded);
    return isValidInternalEventOrigin(origin.substr(0, origin.size() - kZVRAForwardedOriginSuffix.size()), failureCode);
}

bool ZVRADataTypeValidator::isValidPublicEventParameterName(std::string_view name, int* failureCode)
{
    if (!isValidPublicName(platform::Value(name), 24, ZVRAValidationKindEventParameterName, failureCode))
        return false;
    return reservedCheck(name, nullptr, {}, "Parameter name uses reserved prefix. Ignoring parameter", failureCode);
}

bool ZVRADataTypeValidator::isValidInternalEventParameterName(std::string_view name, int* failureCode)
{
    return isValidInternalName(platform::Value(name), 24, ZVRAValidationKindEventParameterName, failureCode);
}

// The minimum of 0 lets an empty string through as a parameter value.
bool ZVRADataTypeValidator::isValidPublicEventParameterValue(const std::optional<ZVRAValue>& value, int* failureCode)
{
    return isValidValue(value, 0, 36, ZVRAValidationKindEventParameterValue, failureCode);
}

// Internal strings may have 256 units where public ones have 36, so the same text can pass here
// and fail the public test.
bool ZVRADataTypeValidator::isValidInternalEventParameterValue(const std::optional<ZVRAValue>& value, int* failureCode)
{
    return isValidValue(value, 0, 256, ZVRAValidationKindEventParameterValue, failureCode);
}

bool ZVRADataTypeValidator::isValidPublicUserAttributeName(std::string_view name, int* failureCode)
{
    if (!isValidPublicName(platform::Value(name), 24, ZVRAValidationKindUserPropertyName, failureCode))
        return false;
    return reservedCheck(name, &reservedUserPropertyNames(), "User property name is reserved. Ignoring user property",
        "User property name uses reserved prefix. Ignoring user property", failureCode);
}

bool ZVRADataTypeValidator::isValidInternalUserAttributeName(std::string_view name, int* failureCode)
{
    return isValidInternalName(platform::Value(name), 24, ZVRAValidationKindUserPropertyName, failureCode);
}

// Unlike a parameter value, an empty string is refused here: the minimum of 1 makes it "missing",
// without a report.
bool ZVRADataTypeValidator::isValidPublicUserAttributeValue(const std::optional<ZVRAValue>& value, int* failureCode)
{
    return isValidValue(value, 1, 36, ZVRAValidationKindUserPropertyValue, failureCode);
}

bool ZVRADataTypeValidator::isValidInternalUserAttributeValue(const std::optional<ZVRAValue>& value, int* failureCode)
{
    return isValidValue(value, 1, 36, ZVRAValidationKindUserPropertyValue, failureCode);
}
