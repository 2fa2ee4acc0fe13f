#pragma once
// SVC_TBXABMutableMultiValue: a multi-value that can change. Values must match the property type
// (strings for string types, numbers for integer and real types, dates, dictionaries); every
// successful change raises the mutation counter, which enumerators watch.
//
// Thread: one thread at a time.

#include "services/toolbox/addressbook/SVC_TBXABMultiValue.h"

class SVC_TBXABMutableMultiValue : public SVC_TBXABMultiValue {
public:
    // A new empty multi-value; nothing for kABInvalidPropertyType.
    static std::shared_ptr<SVC_TBXABMutableMultiValue> valueWithPropertyType(ABPropertyType type);
    // A mutable copy of the entries of `multiValue`.
    static std::shared_ptr<SVC_TBXABMutableMultiValue> mutableMultiValueWithMultiValue(const SVC_TBXABMultiValue& multiValue);
    // Wraps the given list itself; nothing for a null reference.
    static std::shared_ptr<SVC_TBXABMutableMultiValue> mutableMultiValueWithMutableMultiValue(ABMutableMultiValueRef multiValue);

    // Requires: multiValue is not null.
    explicit SVC_TBXABMutableMultiValue(ABMutableMultiValueRef multiValue);

    // A snapshot: later changes to this multi-value do not reach it.
    std::shared_ptr<SVC_TBXABMultiValue> copy() const override;

    // The new entry's identifier, or kABMultiValueInvalidIdentifier when the label is missing, the
    // value has the wrong type, or (insert) the index is past the count.
    ABMultiValueIdentifier addValue(const platform::Value& value, const std::optional<std::string>& label);
    ABMultiValueIdentifier insertValue(const platform::Value& value, const std::optional<std::string>& label,
        std::size_t index);
    // False for an index at or past the count, or (replaceValue) a value of the wrong type.
    bool removeValueAndLabelAtIndex(std::size_t index);
    bool replaceValueAtIndex(std::size_t index, const platform::Value& value);
    bool replaceLabelAtIndex(std::size_t index, const std::string& label);

private:
    ABMutableMultiValueRef mutableRef_;
};
