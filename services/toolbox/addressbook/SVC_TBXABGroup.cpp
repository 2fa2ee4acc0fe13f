/*
 * Presents a group record as an object with a name and member people. The factories make or check
 * the record and wrap it, and the instance methods read and change it through the reference held
 * by the base class. Membership calls unwrap a person to its record reference, or wrap the
 * references that come back. The name is the one property this type recognises.
 */
#include "services/toolbox/addressbook/SVC_TBXABGroup.h"

#include "platform/foundation/Bundle.h"

using platform::Value;

std::shared_ptr<SVC_TBXABGroup> SVC_TBXABGroup::group()
{
    // Each call makes a fresh record of type Group, which belongs to no book until it is passed to
    // addRecord.
    return std::make_shared<SVC_TBXABGroup>(std::make_shared<ABRecordModel>(ABRecordModel::Type::Group));
}

std::shared_ptr<SVC_TBXABGroup> SVC_TBXABGroup::recordWithRecord(ABRecordRef record)
{
    // The null test must come first, as the type is read through the reference.
    if (!record || record->type() != ABRecordModel::Type::Group)
        return nullptr;
    return std::make_shared<SVC_TBXABGroup>(std::move(record));
}

std::shared_ptr<SVC_TBXABGroup> SVC_TBXABGroup::groupNamed(const std::string& name)
{
    auto group = SVC_TBXABGroup::group();
    // If the name cannot be set, the new group is dropped and the caller gets null instead of a
    // nameless group.
    return group->setValue(Value(name), kABGroupNameProperty) ? group : nullptr;
}

SVC_TBXABGroup::SVC_TBXABGroup(ABRecordRef record) : SVC_TBXABRecord(std::move(record)) {}

std::vector<std::shared_ptr<SVC_TBXABPerson>> SVC_TBXABGroup::members() const
{
    std::vector<std::shared_ptr<SVC_TBXABPerson>> out;
    // The person objects are new on each call, so compare their recordRef() and not their
    // addresses to tell whether two are the same member.
    for (const ABRecordRef& member : recordRef()->members())
        out.push_back(SVC_TBXABPerson::recordWithRecord(member));
    return out;
}

bool SVC_TBXABGroup::addMember(const std::shared_ptr<SVC_TBXABPerson>& person)
{
    // A null person yields false without touching the record; otherwise the result is the record's
    // own.
    return person && recordRef()->addMember(person->recordRef());
}

bool SVC_TBXABGroup::removeMember(const std::shared_ptr<SVC_TBXABPerson>& person)
{
    return person && recordRef()->removeMember(person->recordRef());
}

std::string SVC_TBXABGroup::compositeName() const
{
    return stringValue(kABGroupNameProperty).value_or(std::string());
}

ABPropertyType SVC_TBXABGroup::typeOfProperty(ABPropertyID property)
{
    return property == kABGroupNameProperty ? kABStringPropertyType : kABInvalidPropertyType;
}

std::string SVC_TBXABGroup::localizedPropertyName(ABPropertyID property)
{
    if (property != kABGroupNameProperty)
        return "UNKNOWN_PROPERTY";
    return platform::Bundle::mainBundle()->localizedStringForKey("Name", {}, "TBXABAddressBook");
}

std::string SVC_TBXABGroup::description() const
{
    // A missing name shows as "(null)" here, while compositeName() gives an empty string for it. A
    // group named "Family" with identifier 3 reads "SVC_TBXABGroup Family 3".
    return "SVC_TBXABGroup " + stringValue(kABGroupNameProperty).value_or("(null)") + " " + std::to_string(recordID());
}
