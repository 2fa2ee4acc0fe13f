/*
 * Builds checked user attributes and read-back event rows, and turns an attribute into its upload
 * message. Both factories test their input before the private constructor runs and answer a
 * refusal with an empty optional, so the upload step does not check name or value again.
 */
#include "services/measurement/model/ZVRAUserAttribute.h"

#include "platform/foundation/FileManager.h"
#include "services/measurement/model/ZVRADataTypeValidator.h"
#include "services/measurement/diagnostics/ZVRAErrorEvents.h"
#include "services/measurement/model/ZVRAEvent.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

std::optional<ZVRAUserAttribute> ZVRAUserAttribute::initWithName(const std::string& name, const ZVRAValue& value, double lastSetTimestamp)
{
    if (!ZVRADataTypeValidator::isValidInternalUserAttributeName(name) || !ZVRADataTypeValidator::isValidInternalUserAttributeValue(value))
        return std::nullopt;
    return ZVRAUserAttribute(name, value, lastSetTimestamp);
}

bool ZVRAUserAttribute::isPublic() const
{
    return zvra_isPublicName(name_);
}

measurement::ACPUserAttribute ZVRAUserAttribute::protoUserAttribute() const
{
    measurement::ACPUserAttribute attribute;
    attribute.set_name(name_);
    // One value field is set per message, so the type travels as the choice of field: int64 5
    // fills the integer field, double 5.0 the double field. The string pointer can be dereferenced
    // because valueType() and stringValue() read the same variant.
    switch (value_.valueType()) {
    case ZVRAValue::Double:
        attribute.set_double_value(value_.doubleValue());
        break;
    case ZVRAValue::Int64:
        attribute.set_int_value(value_.int64Value());
        break;
    case ZVRAValue::String:
        attribute.set_string_value(*value_.stringValue());
        break;
    }
    // Seconds become whole milliseconds: 12.3456 is sent as 12345.
    attribute.set_set_timestamp_millis(zvra_millisecondsFromSeconds(lastSetTimestamp_));
    return attribute;
}

std::optional<ZVRARawEventData> ZVRARawEventData::initWithRawEvent(ZVRAEvent rawEvent, std::int64_t rowID, std::int64_t metadataFingerprint,
    std::size_t storedSize)
{
    // Row id 0 passes; -1 is the first value refused.
    if (rowID < 0) {
        ZVRAMonitor::current()->logWithLevel(4, "Failed to create raw event data. Received invalid row ID. Row ID", {platform::Value(rowID)});
        return std::nullopt;
    }
    return ZVRARawEventData(std::move(rawEvent), rowID, metadataFingerprint, storedSize);
}

platform::Result<void> zvra_excludeFromBackup(const std::string& path)
{
    return platform::FileManager::defaultManager()->setExcludedFromBackup(path, true);
}
