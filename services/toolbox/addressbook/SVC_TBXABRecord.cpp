/*
 * Moves property values between callers and the shared record. Writes are checked against the type
 * the subclass reports, then stored as a plain value or a multi-value snapshot; reads wrap a
 * stored multi-value again.
 */
#include "services/toolbox/addressbook/SVC_TBXABRecord.h"

using platform::Value;

namespace {

bool valueFitsType(const TBXABPropertyValue& value, ABPropertyType type)
{
    // A null multi-value is refused here, which is what lets setValue dereference the pointer
    // unchecked.
    if (const auto* multi = std::get_if<std::shared_ptr<SVC_TBXABMultiValue>>(&value)) {
        switch (type) {
        case kABMultiStringPropertyType:
        case kABMultiRealPropertyType:
        case kABMultiDateTimePropertyType:
        case kABMultiDictionaryPropertyType: return *multi != nullptr;
        default: return false;
        }
    }
    return ABValueFitsSingleType(std::get<Value>(value), type);
}

} // namespace

std::optional<TBXABPropertyValue> SVC_TBXABRecord::valueForProperty(ABPropertyID property) const
{
    const ABRecordModel::Stored* stored = recordRef_->value(property);
    if (!stored)
        return std::nullopt;
    if (const auto* multi = std::get_if<ABMultiValueRef>(stored))
        return TBXABPropertyValue(SVC_TBXABMultiValue::multiValueWithMultiValue(*multi));
    return TBXABPropertyValue(std::get<Value>(*stored));
}

bool SVC_TBXABRecord::setValue(const TBXABPropertyValue& value, ABPropertyID property)
{
    // An unknown property reports kABInvalidPropertyType, which no value fits, so the call ends
    // before the record is touched.
    if (!valueFitsType(value, propertyTypeOf(property)))
        return false;
    if (const auto* multi = std::get_if<std::shared_ptr<SVC_TBXABMultiValue>>(&value)) {
        // The record keeps a snapshot, so later changes to a mutable multi-value stay out of it.
        recordRef_->setValue(property, (*multi)->copy()->multiValueRef());
    } else {
        recordRef_->setValue(property, std::get<Value>(value));
    }
    return true;
}

bool SVC_TBXABRecord::removeValueForProperty(ABPropertyID property)
{
    return recordRef_->removeValue(property);
}

std::optional<std::string> SVC_TBXABRecord::stringValue(ABPropertyID property) const
{
    const ABRecordModel::Stored* stored = recordRef_->value(property);
    // A missing property, a multi-value and a non-string value all end as null here, so callers
    // need not know the property's type.
    const Value* value = stored ? std::get_if<Value>(stored) : nullptr;
    const std::string* text = value ? value->asString() : nullptr;
    return text ? std::optional<std::string>(*text) : std::nullopt;
}
