#pragma once
// SVC_TBXABAddressBook: the address book: its people and groups, searches by name, and saving.
// It works over the in-memory TBXABModel, as the platform's address book is not here.
//
// Life cycle: 1. made empty; 2. records added or removed, and records' values changed, mark it as
// having unsaved changes; 3. save() clears the mark.
//
// Thread: one thread at a time, with its records.
//
//   auto book = SVC_TBXABAddressBook::addressBook();
//   book->addRecord(SVC_TBXABPerson::personWithFirstName("Kari", "Nordmann"));
//   book->peopleWithCompositeNameWithPrefix("nord");   // Kari Nordmann

#include "services/toolbox/addressbook/SVC_TBXABGroup.h"
#include "services/toolbox/addressbook/SVC_TBXABPerson.h"

#include <string_view>
#include <vector>

class SVC_TBXABAddressBook {
public:
    static std::shared_ptr<SVC_TBXABAddressBook> addressBook();
    explicit SVC_TBXABAddressBook(ABAddressBookRef addressBook) : addressBookRef_(std::move(addressBook)) {}

    const ABAddressBookRef& addressBookRef() const { return addressBookRef_; }
    bool save() { return addressBookRef_->save(); }
    bool hasUnsavedChanges() const { return addressBookRef_->hasUnsavedChanges(); }
    // False for a missing record, one already in a book (add) or one not in this book (remove).
    bool addRecord(const std::shared_ptr<SVC_TBXABRecord>& record);
    bool removeRecord(const std::shared_ptr<SVC_TBXABRecord>& record);

    std::vector<std::shared_ptr<SVC_TBXABPerson>> people() const;
    std::vector<std::shared_ptr<SVC_TBXABGroup>> groups() const;
    // Nothing when no person (group) has that identifier.
    std::shared_ptr<SVC_TBXABPerson> personForId(ABRecordID id) const;
    std::shared_ptr<SVC_TBXABGroup> groupForId(ABRecordID id) const;

    // People whose composite name, or one of its words, begins with `prefix`; groups whose name
    // begins with it. Both ignore case, diacritics and character width.
    std::vector<std::shared_ptr<SVC_TBXABPerson>> peopleWithCompositeNameWithPrefix(std::string_view prefix) const;
    std::vector<std::shared_ptr<SVC_TBXABGroup>> groupsWithCompositeNameWithPrefix(std::string_view prefix) const;

    // The standard labels in words ("_$!<Home>!$_" is "home"); other labels as they are.
    static std::string localizedLabel(std::string_view label);

private:
    ABAddressBookRef addressBookRef_;
};
