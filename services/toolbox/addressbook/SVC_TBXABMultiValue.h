#pragma once
// SVC_TBXABMultiValue: an immutable list of labelled values of one property type (a person's phone
// numbers, addresses), each entry with an identifier that stays with it when others come and go.
//
// Wrappers share their reference: copy() of an immutable multi-value wraps the same list, and a
// mutable one (SVC_TBXABMutableMultiValue) gives a snapshot. Equality compares labels and values.
//
// Thread: one thread at a time.

#include "services/toolbox/addressbook/TBXABModel.h"

#include <memory>
#include <optional>
#include <string>

class SVC_TBXABMultiValueEnumerator;
class SVC_TBXABMutableMultiValue;

class SVC_TBXABMultiValue : public std::enable_shared_from_this<SVC_TBXABMultiValue> {
public:
    // Nothing for a null reference.
    static std::shared_ptr<SVC_TBXABMultiValue> multiValueWithMultiValue(ABMultiValueRef multiValue);
    // Requires: multiValue is not null.
    explicit SVC_TBXABMultiValue(ABMultiValueRef multiValue);
    virtual ~SVC_TBXABMultiValue() = default;

    const ABMultiValueRef& multiValueRef() const { return multiValueRef_; }
    virtual std::shared_ptr<SVC_TBXABMultiValue> copy() const;
    std::shared_ptr<SVC_TBXABMutableMultiValue> mutableCopy() const;

    std::size_t count() const { return multiValueRef_->entries().size(); }
    // Nothing past the end.
    std::optional<platform::Value> valueAtIndex(std::size_t index) const;
    std::optional<std::string> labelAtIndex(std::size_t index) const;
    // kABMultiValueInvalidIdentifier past the end.
    ABMultiValueIdentifier identifierAtIndex(std::size_t index) const;
    std::optional<std::size_t> indexForIdentifier(ABMultiValueIdentifier identifier) const;
    std::optional<platform::Value> valueForIdentifier(ABMultiValueIdentifier identifier) const;
    std::optional<std::string> labelForIdentifier(ABMultiValueIdentifier identifier) const;
    ABPropertyType propertyType() const { return multiValueRef_->propertyType(); }

    SVC_TBXABMultiValueEnumerator valueEnumerator() const;
    SVC_TBXABMultiValueEnumerator labelEnumerator() const;
    // Raised by every change to the list, through whichever wrapper; never changes for an
    // immutable list.
    unsigned long mutations() const { return multiValueRef_->mutations(); }
    // Where the counter lives, for enumerations that watch it (valid while this multi-value lives).
    const unsigned long* mutationsPointer() const { return multiValueRef_->mutationsPointer(); }

    // The sum of the hashes of every label and value.
    std::size_t hash() const;
    // The same reference, or the same count with equal labels and values at every index.
    bool isEqual(const SVC_TBXABMultiValue* other) const;

private:
    ABMultiValueRef multiValueRef_;
};
