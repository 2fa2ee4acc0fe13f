#pragma once
// TBXABModel: an in-memory address book standing in for the platform's Address Book framework,
// which does not exist here. It has what the toolbox's address-book wrappers reach for: people and
// groups with typed properties, labelled multi-values with stable identifiers, group members, and
// a book that tracks unsaved changes. Nothing is written to disk.
//
// References are shared pointers, as the framework's references are counted: a record or
// multi-value lives while anything holds it. A multi-value stored in a record is an immutable
// snapshot; changing a mutable one later does not change the record.
//
// Thread: one thread at a time per book and its records.

#include "platform/core/Value.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

using ABRecordID = std::int32_t;
using ABPropertyID = std::int32_t;
using ABMultiValueIdentifier = std::int32_t;
using ABPropertyType = std::uint32_t;

inline constexpr ABRecordID kABRecordInvalidID = -1;
inline constexpr ABMultiValueIdentifier kABMultiValueInvalidIdentifier = -1;
inline constexpr ABPropertyID kABPropertyInvalidID = -1;

inline constexpr ABPropertyType kABInvalidPropertyType = 0;
inline constexpr ABPropertyType kABStringPropertyType = 1;
inline constexpr ABPropertyType kABIntegerPropertyType = 2;
inline constexpr ABPropertyType kABRealPropertyType = 3;
inline constexpr ABPropertyType kABDateTimePropertyType = 4;
inline constexpr ABPropertyType kABDictionaryPropertyType = 5;
inline constexpr ABPropertyType kABMultiValueMask = 0x100;
inline constexpr ABPropertyType kABMultiStringPropertyType = kABMultiValueMask | kABStringPropertyType;
inline constexpr ABPropertyType kABMultiIntegerPropertyType = kABMultiValueMask | kABIntegerPropertyType;
inline constexpr ABPropertyType kABMultiRealPropertyType = kABMultiValueMask | kABRealPropertyType;
inline constexpr ABPropertyType kABMultiDateTimePropertyType = kABMultiValueMask | kABDateTimePropertyType;
inline constexpr ABPropertyType kABMultiDictionaryPropertyType = kABMultiValueMask | kABDictionaryPropertyType;

// Whether `value` is of the class a single-value property of `type` holds: a string, a number (for
// integer and real), a date or a dictionary. False for any other type, multi-value types included.
bool ABValueFitsSingleType(const platform::Value& value, ABPropertyType type);

// Person properties.
inline constexpr ABPropertyID kABPersonFirstNameProperty = 0;
inline constexpr ABPropertyID kABPersonLastNameProperty = 1;
inline constexpr ABPropertyID kABPersonMiddleNameProperty = 6;
inline constexpr ABPropertyID kABPersonOrganizationProperty = 10;
inline constexpr ABPropertyID kABPersonEmailProperty = 4;
inline constexpr ABPropertyID kABPersonBirthdayProperty = 17;
inline constexpr ABPropertyID kABPersonNoteProperty = 14;
inline constexpr ABPropertyID kABPersonAddressProperty = 5;
inline constexpr ABPropertyID kABPersonDateProperty = 12;
inline constexpr ABPropertyID kABPersonKindProperty = 13;
inline constexpr ABPropertyID kABPersonPhoneProperty = 3;
// Group properties.
inline constexpr ABPropertyID kABGroupNameProperty = 0;

// Standard labels, stored in this form and turned into words by localizedLabel.
inline constexpr const char* kABHomeLabel = "_$!<Home>!$_";
inline constexpr const char* kABWorkLabel = "_$!<Work>!$_";
inline constexpr const char* kABOtherLabel = "_$!<Other>!$_";
inline constexpr const char* kABPersonPhoneMobileLabel = "_$!<Mobile>!$_";

class ABMultiValue {
public:
    struct Entry {
        ABMultiValueIdentifier identifier;
        std::string label;
        platform::Value value;
    };

    explicit ABMultiValue(ABPropertyType type) : type_(type) {}
    // The entries and identifiers; a copy is a new list, so its change count starts afresh.
    ABMultiValue(const ABMultiValue& other)
        : type_(other.type_), entries_(other.entries_), nextIdentifier_(other.nextIdentifier_)
    {
    }
    ABMultiValue& operator=(const ABMultiValue&) = delete;

    ABPropertyType propertyType() const { return type_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // The index of the entry with that identifier, or nothing.
    std::optional<std::size_t> indexForIdentifier(ABMultiValueIdentifier identifier) const;

    // Requires: index <= entries().size(). Returns the new entry's identifier.
    ABMultiValueIdentifier insert(platform::Value value, std::string label, std::size_t index);
    // Requires: index < entries().size().
    void remove(std::size_t index);
    void replaceValue(std::size_t index, platform::Value value);
    void replaceLabel(std::size_t index, std::string label);

    // Raised by every change above. It belongs to the list, so every wrapper of the list (and every
    // enumeration of one) sees the changes made through any other.
    unsigned long mutations() const { return mutations_; }
    const unsigned long* mutationsPointer() const { return &mutations_; }

private:
    ABPropertyType type_;
    std::vector<Entry> entries_;
    ABMultiValueIdentifier nextIdentifier_ = 0;
    unsigned long mutations_ = 0;
};

using ABMultiValueRef = std::shared_ptr<const ABMultiValue>;
using ABMutableMultiValueRef = std::shared_ptr<ABMultiValue>;

class ABAddressBookModel;

class ABRecordModel {
public:
    enum class Type { Person, Group };
    using Stored = std::variant<platform::Value, ABMultiValueRef>;

    explicit ABRecordModel(Type type) : type_(type) {}

    Type type() const { return type_; }
    ABRecordID recordID() const { return id_; }
    const Stored* value(ABPropertyID property) const;
    void setValue(ABPropertyID property, Stored value);
    // False when there was nothing to remove.
    bool removeValue(ABPropertyID property);

    // Groups only: members in the order they were added.
    const std::vector<std::shared_ptr<ABRecordModel>>& members() const { return members_; }
    bool addMember(const std::shared_ptr<ABRecordModel>& person);
    bool removeMember(const std::shared_ptr<ABRecordModel>& person);

    // People only: the image data as stored.
    const platform::Data* imageData() const { return imageData_ ? &*imageData_ : nullptr; }
    void setImageData(std::optional<platform::Data> data);

private:
    friend class ABAddressBookModel;
    void changed();

    Type type_;
    ABRecordID id_ = kABRecordInvalidID;
    std::weak_ptr<ABAddressBookModel> book_;
    std::map<ABPropertyID, Stored> properties_;
    std::vector<std::shared_ptr<ABRecordModel>> members_;
    std::optional<platform::Data> imageData_;
};

using ABRecordRef = std::shared_ptr<ABRecordModel>;

class ABAddressBookModel : public std::enable_shared_from_this<ABAddressBookModel> {
public:
    static std::shared_ptr<ABAddressBookModel> create() { return std::make_shared<ABAddressBookModel>(); }

    // Gives the record an identifier; false when it already belongs to a book.
    bool addRecord(const ABRecordRef& record);
    // False when the record is not in this book.
    bool removeRecord(const ABRecordRef& record);
    bool hasUnsavedChanges() const { return unsaved_; }
    bool save();

    std::vector<ABRecordRef> records(ABRecordModel::Type type) const;
    ABRecordRef record(ABRecordID id, ABRecordModel::Type type) const;

private:
    friend class ABRecordModel;

    std::map<ABRecordID, ABRecordRef> records_;
    ABRecordID nextID_ = 1;
    bool unsaved_ = false;
};

using ABAddressBookRef = std::shared_ptr<ABAddressBookModel>;
