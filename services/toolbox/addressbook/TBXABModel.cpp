/*
 * Implements the storage behind the address-book wrappers: multi-value lists, records and the book
 * that owns them. Edits to a list raise its mutation count, while edits to a record go through
 * changed(), which marks the owning book unsaved. The book holds its records strongly and they
 * point back weakly. Adding a record gives it an identifier and a book; removing it takes both
 * away.
 */
#include "services/toolbox/addressbook/TBXABModel.h"

#include <algorithm>

using platform::Value;

bool ABValueFitsSingleType(const Value& value, ABPropertyType type)
{
    switch (type) {
    case kABStringPropertyType: return value.isString();
    case kABIntegerPropertyType:
    case kABRealPropertyType: return value.isNumber();
    case kABDateTimePropertyType: return value.isDate();
    case kABDictionaryPropertyType: return value.isDictionary();
    default: return false;
    }
}

// MARK: ABMultiValue

std::optional<std::size_t> ABMultiValue::indexForIdentifier(ABMultiValueIdentifier identifier) const
{
    // Identifiers need not be in ascending order, since an insert can land anywhere, so the whole
    // list is scanned.
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].identifier == identifier)
            return i;
    return std::nullopt;
}

ABMultiValueIdentifier ABMultiValue::insert(Value value, std::string label, std::size_t index)
{
    // Identifiers come from a counter, not the position, and are not reused: after adding 0 and 1
    // and removing 1, the next entry gets 2.
    const ABMultiValueIdentifier identifier = nextIdentifier_++;
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(index), Entry{identifier, std::move(label), std::move(value)});
    ++mutations_;
    return identifier;
}

void ABMultiValue::remove(std::size_t index)
{
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
    ++mutations_;
}

void ABMultiValue::replaceValue(std::size_t index, Value value)
{
    entries_[index].value = std::move(value);
    ++mutations_;
}

void ABMultiValue::replaceLabel(std::size_t index, std::string label)
{
    entries_[index].label = std::move(label);
    ++mutations_;
}

// MARK: ABRecordModel

const ABRecordModel::Stored* ABRecordModel::value(ABPropertyID property) const
{
    auto it = properties_.find(property);
    return it == properties_.end() ? nullptr : &it->second;
}

void ABRecordModel::setValue(ABPropertyID property, Stored value)
{
    properties_[property] = std::move(value);
    changed();
}

bool ABRecordModel::removeValue(ABPropertyID property)
{
    if (properties_.erase(property) == 0)
        return false;
    changed();
    return true;
}

bool ABRecordModel::addMember(const std::shared_ptr<ABRecordModel>& person)
{
    if (type_ != Type::Group || !person || person->type() != Type::Person)
        return false;
    // Adding a member twice still succeeds, but keeps one entry and does not mark the book
    // unsaved.
    if (std::find(members_.begin(), members_.end(), person) == members_.end()) {
        members_.push_back(person);
        changed();
    }
    return true;
}

bool ABRecordModel::removeMember(const std::shared_ptr<ABRecordModel>& person)
{
    auto it = std::find(members_.begin(), members_.end(), person);
    if (it == members_.end())
        return false;
    members_.erase(it);
    changed();
    return true;
}

void ABRecordModel::setImageData(std::optional<platform::Data> data)
{
    imageData_ = std::move(data);
    changed();
}

void ABRecordModel::changed()
{
    // The lock fails for a record in no book or one that outlived its book; the edit then stands
    // with nothing to mark.
    if (auto book = book_.lock())
        book->unsaved_ = true;
}

// MARK: ABAddressBookModel

bool ABAddressBookModel::addRecord(const ABRecordRef& record)
{
    // The identifier doubles as the membership mark: anything but kABRecordInvalidID means a book
    // already holds the record.
    if (!record || record->id_ != kABRecordInvalidID)
        return false;
    record->id_ = nextID_++;
    // A strong pointer here would form a cycle with records_ and keep both alive. weak_from_this
    // needs the book to be owned by a shared_ptr, as create() ensures.
    record->book_ = weak_from_this();
    records_[record->id_] = record;
    unsaved_ = true;
    return true;
}

bool ABAddressBookModel::removeRecord(const ABRecordRef& record)
{
    // Identifiers are per book: another book's record may carry the identifier of one of ours.
    const auto it = record ? records_.find(record->id_) : records_.end();
    if (it == records_.end() || it->second != record)
        return false;
    records_.erase(it);
    // Groups hold members strongly, so a removed person must also be dropped from each group's
    // list.
    for (auto& [id, other] : records_)
        std::erase(other->members_, record);
    // With its identifier reset the record can be added again, and then gets a new number.
    record->id_ = kABRecordInvalidID;
    record->book_.reset();
    unsaved_ = true;
    return true;
}

bool ABAddressBookModel::save()
{
    unsaved_ = false;
    return true;
}

std::vector<ABRecordRef> ABAddressBookModel::records(ABRecordModel::Type type) const
{
    // The map is ordered by identifier, so records come out in the order they were added.
    std::vector<ABRecordRef> out;
    for (const auto& [id, record] : records_)
        if (record->type() == type)
            out.push_back(record);
    return out;
}

ABRecordRef ABAddressBookModel::record(ABRecordID id, ABRecordModel::Type type) const
{
    auto it = records_.find(id);
    // The type must match too: asking for a group with a person's identifier gives null.
    return it != records_.end() && it->second->type() == type ? it->second : nullptr;
}
