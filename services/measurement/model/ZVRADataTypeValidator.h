#pragma once
// ZVRADataTypeValidator: every rule a name or value must meet before it enters the measurement
// engine. Each test answers yes or no, fills the failure code when asked, and reports its own line
// to the monitor. Lengths count UTF-16 code units; letters are the Unicode letters (not the
// combining marks, so a name cannot start with an accent), and names hold letters, decimal digits
// and "_".
//
// Public names are those the application chooses; they must start with a letter and may not use
// the reserved tables or the "zevurivi_" prefix, which belong to the engine's own events.
//
// Thread: any (class operations; the tables are built once and never change).

#include "platform/core/Value.h"
#include "services/measurement/model/ZVRAValue.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

enum ZVRAValidationFailure : int {
    ZVRAValidationFailureNone = 0,
    ZVRAValidationFailureMissing = 1,
    ZVRAValidationFailureTooLong = 2,
    ZVRAValidationFailureBadCharacters = 3,
    ZVRAValidationFailureReserved = 4,
    ZVRAValidationFailureWrongType = 5,
    ZVRAValidationFailureNotForwarded = 6,
    ZVRAValidationFailureTooShort = 7,
};

// Which thing is checked: chooses the label of the messages and their level.
enum ZVRAValidationKind : int {
    ZVRAValidationKindEventName = 0,
    ZVRAValidationKindEventOrigin = 1,
    ZVRAValidationKindEventParameterName = 2,
    ZVRAValidationKindEventParameterValue = 3,
    ZVRAValidationKindUserPropertyName = 4,
    ZVRAValidationKindUserPropertyValue = 5,
};

inline constexpr std::string_view kZVRAReservedPrefix = "zevurivi_";
inline constexpr std::string_view kZVRAForwardedOriginSuffix = "+tms";

class ZVRADataTypeValidator {
public:
    ZVRADataTypeValidator() = delete;

    // Public name → internal name of the engine's automatic events, parameters and user properties.
    static const std::map<std::string, std::string, std::less<>>& reservedEventNames();
    static const std::map<std::string, std::string, std::less<>>& reservedParameterNames();
    static const std::map<std::string, std::string, std::less<>>& reservedUserPropertyNames();

    // `object` null is "missing", any non-string "wrong type".
    static bool isValidString(const platform::Value& object, int minLength, int maxLength, int kind, int* failureCode = nullptr);
    static bool isValidInternalName(const platform::Value& name, int maxLength, int kind, int* failureCode = nullptr);
    static bool isValidPublicName(const platform::Value& name, int maxLength, int kind, int* failureCode = nullptr);
    static bool isValidValue(const std::optional<ZVRAValue>& value, int minLength, int maxLength, int kind, int* failureCode = nullptr);

    static bool isValidPublicEventName(std::string_view name, int* failureCode = nullptr);
    static bool isValidInternalEventName(std::string_view name, int* failureCode = nullptr);
    static bool isValidInternalEventOrigin(std::string_view origin, int* failureCode = nullptr);
    static bool isValidForwardedEventOrigin(std::string_view origin, int* failureCode = nullptr);
    static bool isValidPublicEventParameterName(std::string_view name, int* failureCode = nullptr);
    static bool isValidInternalEventParameterName(std::string_view name, int* failureCode = nullptr);
    static bool isValidPublicEventParameterValue(const std::optional<ZVRAValue>& value, int* failureCode = nullptr);
    static bool isValidInternalEventParameterValue(const std::optional<ZVRAValue>& value, int* failureCode = nullptr);
    static bool isValidPublicUserAttributeName(std::string_view name, int* failureCode = nullptr);
    static bool isValidInternalUserAttributeName(std::string_view name, int* failureCode = nullptr);
    static bool isValidPublicUserAttributeValue(const std::optional<ZVRAValue>& value, int* failureCode = nullptr);
    static bool isValidInternalUserAttributeValue(const std::optional<ZVRAValue>& value, int* failureCode = nullptr);
};
