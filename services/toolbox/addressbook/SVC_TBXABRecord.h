#pragma once
// SVC_TBXABRecord: the common part of the person and group wrappers: one record of the address book
// and its typed properties. A value must be of the class its property's type asks for (strings,
// numbers, dates, dictionaries, or a multi-value for the multi types); anything else is refused and
// leaves the record as it was.
//
// Thread: one thread at a time, with its address book.

#include "services/toolbox/addressbook/SVC_TBXABMultiValue.h"
#include "services/toolbox/addressbook/TBXABModel.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

using TBXABPropertyValue = std::variant<platform::Value, std::shared_ptr<SVC_TBXABMultiValue>>;

class SVC_TBXABRecord {
public:
    virtual ~SVC_TBXABRecord() = default;

    const ABRecordRef& recordRef() const { return recordRef_; }
    ABRecordID recordID() const { return recordRef_->recordID(); }
    std::size_t hash() const { return std::hash<const void*>()(recordRef_.get()); }
    // Whether both wrap the same record.
    bool isEqual(const SVC_TBXABRecord* other) const { return other && other->recordRef_ == recordRef_; }

    // The property's value, a multi-value wrapper for the multi types; nothing when absent.
    std::optional<TBXABPropertyValue> valueForProperty(ABPropertyID property) const;
    // False for a missing value, a property of unknown type, or a value of the wrong class.
    bool setValue(const TBXABPropertyValue& value, ABPropertyID property);
    // False when the property has no value.
    bool removeValueForProperty(ABPropertyID property);

    virtual std::string compositeName() const = 0;
    // The record class's type for `property` (kABInvalidPropertyType when it has none).
    virtual ABPropertyType propertyTypeOf(ABPropertyID property) const = 0;

protected:
    // Requires: record is not null.
    explicit SVC_TBXABRecord(ABRecordRef record) : recordRef_(std::move(record)) {}
    // The string value of a property, or nothing.
    std::optional<std::string> stringValue(ABPropertyID property) const;

private:
    ABRecordRef recordRef_;
};
