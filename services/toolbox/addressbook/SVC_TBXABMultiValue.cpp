/*
 * Gives read access to a shared list of labelled values, by position or by identifier. Identifier
 * lookups first find the current index and then go through the index methods, which do the range
 * checks. Copies come in two kinds: copy() shares the list, mutableCopy() duplicates it for
 * editing. The enumerators hold on to this object while they walk it.
 */
#include "services/toolbox/addressbook/SVC_TBXABMultiValue.h"

#include "services/toolbox/addressbook/SVC_TBXABMultiValueEnumerator.h"
#include "services/toolbox/addressbook/SVC_TBXABMutableMultiValue.h"

#include <functional>

using platform::Value;

std::shared_ptr<SVC_TBXABMultiValue> SVC_TBXABMultiValue::multiValueWithMultiValue(ABMultiValueRef multiValue)
{
    // Null is stopped here because the constructor stores the reference unchecked and the other
    // methods dereference it.
    return multiValue ? std::make_shared<SVC_TBXABMultiValue>(std::move(multiValue)) : nullptr;
}

SVC_TBXABMultiValue::SVC_TBXABMultiValue(ABMultiValueRef multiValue) : multiValueRef_(std::move(multiValue)) {}

std::shared_ptr<SVC_TBXABMultiValue> SVC_TBXABMultiValue::copy() const
{
    // Sharing is enough for a list that does not change; the mutable subclass overrides this to
    // duplicate its list.
    return std::make_shared<SVC_TBXABMultiValue>(multiValueRef_);
}

std::shared_ptr<SVC_TBXABMutableMultiValue> SVC_TBXABMultiValue::mutableCopy() const
{
    // The new object gets its own list, so edits to it do not show up here.
    return SVC_TBXABMutableMultiValue::mutableMultiValueWithMultiValue(*this);
}

std::optional<Value> SVC_TBXABMultiValue::valueAtIndex(std::size_t index) const
{
    // The subscript below needs an existing entry, so an index equal to count() already gives
    // nothing.
    if (index >= count())
        return std::nullopt;
    return multiValueRef_->entries()[index].value;
}

std::optional<std::string> SVC_TBXABMultiValue::labelAtIndex(std::size_t index) const
{
    if (index >= count())
        return std::nullopt;
    return multiValueRef_->entries()[index].label;
}

ABMultiValueIdentifier SVC_TBXABMultiValue::identifierAtIndex(std::size_t index) const
{
    return index < count() ? multiValueRef_->entries()[index].identifier : kABMultiValueInvalidIdentifier;
}

std::optional<std::size_t> SVC_TBXABMultiValue::indexForIdentifier(ABMultiValueIdentifier identifier) const
{
    // The index holds only until the list next changes, for an insertion or removal before it
    // shifts the entry. Keep the identifier, not the index, across changes.
    return multiValueRef_->indexForIdentifier(identifier);
}

std::optional<Value> SVC_TBXABMultiValue::valueForIdentifier(ABMultiValueIdentifier identifier) const
{
    std::optional<std::size_t> index = indexForIdentifier(identifier);
    return index ? valueAtIndex(*index) : std::nullopt;
}

std::optional<std::string> SVC_TBXABMultiValue::labelForIdentifier(ABMultiValueIdentifier identifier) const
{
    std::optional<std::size_t> index = indexForIdentifier(identifier);
    return index ? labelAtIndex(*index) : std::nullopt;
}

SVC_TBXABMultiValueEnumerator SVC_TBXABMultiValue::valueEnumerator() const
{
    // shared_from_this() needs this object to be owned by a shared_ptr, as the factories arrange;
    // on one made on the stack it throws std::bad_weak_ptr.
    return SVC_TBXABMultiValueEnumerator(shared_from_this(), false);
}

SVC_TBXABMultiValueEnumerator SVC_TBXABMultiValue::labelEnumerator() const
{
    return SVC_TBXABMultiValueEnumerator(shared_from_this(), true);
}

std::size_t SVC_TBXABMultiValue::hash() const
{
    std::size_t sum = 0;
    // Identifiers are left out because isEqual ignores them, and equal lists must hash alike.
    // Adding makes the order irrelevant, so lists with the same entries in another order share a
    // hash though isEqual tells them apart.
    for (const ABMultiValue::Entry& e : multiValueRef_->entries())
        sum += std::hash<std::string>()(e.label) + std::hash<std::string>()(e.value.debugDescription());
    return sum;
}

bool SVC_TBXABMultiValue::isEqual(const SVC_TBXABMultiValue* other) const
{
    if (!other)
        return false;
    // Two wrappers of one list are equal without comparing entries.
    if (other->multiValueRef_ == multiValueRef_)
        return true;
    const auto& mine = multiValueRef_->entries();
    const auto& theirs = other->multiValueRef_->entries();
    // Equal sizes let the loop below index both lists with one counter.
    if (mine.size() != theirs.size())
        return false;
    // Order matters, while identifiers and property types are not compared.
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (mine[i].label != theirs[i].label || !(mine[i].value == theirs[i].value))
            return false;
    return true;
}
