/*
 * Wraps an address book model and hands out its records as person and group objects. Listings and
 * lookups ask the model for records of one type and wrap each result, while adding and removing
 * pass the wrapped record reference down to the model. Name searches run over those listings and
 * compare composite names with a folded, anchored prefix match. The wrappers are built anew on
 * each call, so two objects can stand for the same record.
 */
#include "services/toolbox/addressbook/SVC_TBXABAddressBook.h"

#include "platform/foundation/StringUtils.h"

namespace {

using platform::StringCompareOption;

// Anchored, and blind to case, diacritics and character width.
bool hasFoldedPrefix(std::string_view text, std::string_view prefix)
{
    // Anchored restricts the match to the start of the text; without it a prefix would also be
    // found in the middle of a word.
    constexpr StringCompareOption options = StringCompareOption::Anchored | StringCompareOption::CaseInsensitive
        | StringCompareOption::DiacriticInsensitive | StringCompareOption::WidthInsensitive;
    return platform::rangeOfString(text, prefix, options).has_value();
}

// Tries the prefix at the start of the name and again after each blank. For "Kari Nordmann" the
// tested texts are "Kari Nordmann" (start 0) and "Nordmann" (start 5), so "nord" matches at the
// second.
bool nameOrWordHasPrefix(const std::string& name, std::string_view prefix)
{
    for (std::size_t start = 0; start <= name.size();) {
        const std::size_t blank = name.find(' ', start);
        const std::size_t end = blank == std::string::npos ? name.size() : blank;
        // The text runs on to the end of the name, not just to the end of the word, so a prefix
        // with a blank in it, such as "kari n", can match too.
        if (hasFoldedPrefix(std::string_view(name).substr(start), prefix))
            return true;
        // After the last word end is name.size(), so start becomes one more than that and the loop
        // stops.
        start = end + 1;
    }
    return false;
}

} // namespace

std::shared_ptr<SVC_TBXABAddressBook> SVC_TBXABAddressBook::addressBook()
{
    return std::make_shared<SVC_TBXABAddressBook>(ABAddressBookModel::create());
}

bool SVC_TBXABAddressBook::addRecord(const std::shared_ptr<SVC_TBXABRecord>& record)
{
    // A null record is refused before it is dereferenced; otherwise the model's answer is
    // returned. The model gets the record reference, not the wrapper.
    return record && addressBookRef_->addRecord(record->recordRef());
}

bool SVC_TBXABAddressBook::removeRecord(const std::shared_ptr<SVC_TBXABRecord>& record)
{
    return record && addressBookRef_->removeRecord(record->recordRef());
}

std::vector<std::shared_ptr<SVC_TBXABPerson>> SVC_TBXABAddressBook::people() const
{
    std::vector<std::shared_ptr<SVC_TBXABPerson>> out;
    // Order and content are those of the model's list at the time of the call; the returned vector
    // does not follow later additions or removals.
    for (const ABRecordRef& record : addressBookRef_->records(ABRecordModel::Type::Person))
        out.push_back(SVC_TBXABPerson::recordWithRecord(record));
    return out;
}

std::vector<std::shared_ptr<SVC_TBXABGroup>> SVC_TBXABAddressBook::groups() const
{
    std::vector<std::shared_ptr<SVC_TBXABGroup>> out;
    for (const ABRecordRef& record : addressBookRef_->records(ABRecordModel::Type::Group))
        out.push_back(SVC_TBXABGroup::recordWithRecord(record));
    return out;
}

std::shared_ptr<SVC_TBXABPerson> SVC_TBXABAddressBook::personForId(ABRecordID id) const
{
    return SVC_TBXABPerson::recordWithRecord(addressBookRef_->record(id, ABRecordModel::Type::Person));
}

std::shared_ptr<SVC_TBXABGroup> SVC_TBXABAddressBook::groupForId(ABRecordID id) const
{
    // A lookup that finds nothing needs no check here, since recordWithRecord turns a null
    // reference into a null group.
    return SVC_TBXABGroup::recordWithRecord(addressBookRef_->record(id, ABRecordModel::Type::Group));
}

std::vector<std::shared_ptr<SVC_TBXABPerson>> SVC_TBXABAddressBook::peopleWithCompositeNameWithPrefix(
    std::string_view prefix) const
{
    std::vector<std::shared_ptr<SVC_TBXABPerson>> out;
    // The loop owns the temporary vector from people(), so matching entries can be moved out of it
    // without affecting the book.
    for (auto& person : people())
        if (nameOrWordHasPrefix(person->compositeName(), prefix))
            out.push_back(std::move(person));
    return out;
}

std::vector<std::shared_ptr<SVC_TBXABGroup>> SVC_TBXABAddressBook::groupsWithCompositeNameWithPrefix(
    std::string_view prefix) const
{
    std::vector<std::shared_ptr<SVC_TBXABGroup>> out;
    // Only the start of the whole name counts here, unlike the search for people: "friends" does
    // not find a group named "Old Friends".
    for (auto& group : groups())
        if (hasFoldedPrefix(group->compositeName(), prefix))
            out.push_back(std::move(group));
    return out;
}

std::string SVC_TBXABAddressBook::localizedLabel(std::string_view label)
{
    static constexpr std::pair<std::string_view, const char*> kLabels[] = {
        {kABHomeLabel, "home"},
        {kABWorkLabel, "work"},
        {kABOtherLabel, "other"},
        {kABPersonPhoneMobileLabel, "mobile"},
    };
    // Stored labels are compared exactly, case included; a label that matches none, even an empty
    // one, falls through and is returned unchanged.
    for (const auto& [stored, words] : kLabels)
        if (label == stored)
            return words;
    return std::string(label);
}
