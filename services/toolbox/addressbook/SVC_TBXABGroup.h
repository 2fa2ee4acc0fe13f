#pragma once
// SVC_TBXABGroup: a named group of people in the address book.
//
// Thread: one thread at a time, with its address book.

#include "services/toolbox/addressbook/SVC_TBXABPerson.h"

#include <vector>

class SVC_TBXABGroup : public SVC_TBXABRecord {
public:
    // A new group, in no address book yet.
    static std::shared_ptr<SVC_TBXABGroup> group();
    // Nothing for a null reference or a record that is not a group.
    static std::shared_ptr<SVC_TBXABGroup> recordWithRecord(ABRecordRef record);
    static std::shared_ptr<SVC_TBXABGroup> groupNamed(const std::string& name);

    // Requires: a group record.
    explicit SVC_TBXABGroup(ABRecordRef record);

    std::vector<std::shared_ptr<SVC_TBXABPerson>> members() const;
    // False for a missing person.
    bool addMember(const std::shared_ptr<SVC_TBXABPerson>& person);
    bool removeMember(const std::shared_ptr<SVC_TBXABPerson>& person);

    // The group's name, or "".
    std::string compositeName() const override;
    ABPropertyType propertyTypeOf(ABPropertyID property) const override { return typeOfProperty(property); }

    // A string for the name property, kABInvalidPropertyType for anything else.
    static ABPropertyType typeOfProperty(ABPropertyID property);
    // For the name property the main bundle's text for "Name" in its "TBXABAddressBook" table
    // ("Name" itself when the table lacks it), else "UNKNOWN_PROPERTY".
    static std::string localizedPropertyName(ABPropertyID property);

    // "SVC_TBXABGroup <name> <id>".
    std::string description() const;
};
