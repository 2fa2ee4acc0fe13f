/*
 * Adds editing to the multi-value wrapper. The object holds its list twice, as the base class's
 * read-only reference and as a mutable one, so inherited reads see every edit at once. Each edit
 * checks its arguments before touching the list, and a refused call therefore leaves the list and
 * its mutation counter as they were.
 */
#include "services/toolbox/addressbook/SVC_TBXABMutableMultiValue.h"

using platform::Value;

std::shared_ptr<SVC_TBXABMutableMultiValue> SVC_TBXABMutableMultiValue::valueWithPropertyType(ABPropertyType type)
{
    if (type == kABInvalidPropertyType)
        return nullptr;
    return std::make_shared<SVC_TBXABMutableMultiValue>(std::make_shared<ABMultiValue>(type));
}

std::shared_ptr<SVC_TBXABMutableMultiValue> SVC_TBXABMutableMultiValue::mutableMultiValueWithMultiValue(
    const SVC_TBXABMultiValue& multiValue)
{
    // Duplicates the list itself, not just the reference, which keeps the source unchanged by
    // later edits.
    return std::make_shared<SVC_TBXABMutableMultiValue>(std::make_shared<ABMultiValue>(*multiValue.multiValueRef()));
}

std::shared_ptr<SVC_TBXABMutableMultiValue> SVC_TBXABMutableMultiValue::mutableMultiValueWithMutableMultiValue(
    ABMutableMultiValueRef multiValue)
{
    // Here the list is shared, not duplicated: edits show through every wrapper of the same
    // reference.
    return multiValue ? std::make_shared<SVC_TBXABMutableMultiValue>(std::move(multiValue)) : nullptr;
}

SVC_TBXABMutableMultiValue::SVC_TBXABMutableMultiValue(ABMutableMultiValueRef multiValue)
    : SVC_TBXABMultiValue(multiValue), mutableRef_(std::move(multiValue))
{
}

std::shared_ptr<SVC_TBXABMultiValue> SVC_TBXABMutableMultiValue::copy() const
{
    // A snapshot: sharing the list as the base class does would let later edits change the
    // supposedly immutable copy.
    return std::make_shared<SVC_TBXABMultiValue>(std::make_shared<const ABMultiValue>(*mutableRef_));
}

ABMultiValueIdentifier SVC_TBXABMutableMultiValue::addValue(const Value& value, const std::optional<std::string>& label)
{
    return insertValue(value, label, count());
}

ABMultiValueIdentifier SVC_TBXABMutableMultiValue::insertValue(const Value& value,
    const std::optional<std::string>& label, std::size_t index)
{
    // An index equal to count() is allowed and appends, which addValue relies on. The list's type
    // may carry the multi-value bit, so it is cleared to check the value against the type of a
    // single entry. A missing label is refused, which allows the dereference below.
    if (!label || index > count() || !ABValueFitsSingleType(value, propertyType() & ~kABMultiValueMask))
        return kABMultiValueInvalidIdentifier;
    const ABMultiValueIdentifier identifier = mutableRef_->insert(value, *label, index);
    return identifier;
}

bool SVC_TBXABMutableMultiValue::removeValueAndLabelAtIndex(std::size_t index)
{
    if (index >= count())
        return false;
    mutableRef_->remove(index);
    return true;
}

bool SVC_TBXABMutableMultiValue::replaceValueAtIndex(std::size_t index, const Value& value)
{
    // Unlike insertion, the index must name an existing entry, so count() itself is refused. The
    // new value must fit the same single type as an inserted one.
    if (index >= count() || !ABValueFitsSingleType(value, propertyType() & ~kABMultiValueMask))
        return false;
    mutableRef_->replaceValue(index, value);
    return true;
}

bool SVC_TBXABMutableMultiValue::replaceLabelAtIndex(std::size_t index, const std::string& label)
{
    // Only the index needs checking, since labels are plain strings whatever the list's property
    // type.
    if (index >= count())
        return false;
    mutableRef_->replaceLabel(index, label);
    return true;
}
