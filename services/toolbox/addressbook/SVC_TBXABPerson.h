#pragma once
// SVC_TBXABPerson: a person of the address book (names, organisation, phone numbers, addresses...).
//
// Thread: one thread at a time, with its address book.

#include "platform/graphics/Image.h"
#include "services/toolbox/addressbook/SVC_TBXABRecord.h"

class SVC_TBXABPerson : public SVC_TBXABRecord {
public:
    // A new person, in no address book yet.
    static std::shared_ptr<SVC_TBXABPerson> person();
    // Nothing for a null reference or a record that is not a person.
    static std::shared_ptr<SVC_TBXABPerson> recordWithRecord(ABRecordRef record);
    // A new person with each name that is given.
    static std::shared_ptr<SVC_TBXABPerson> personWithFirstName(const std::optional<std::string>& firstName,
        const std::optional<std::string>& lastName);

    // Requires: a person record.
    explicit SVC_TBXABPerson(ABRecordRef record);

    // The person's image as stored (PNG bytes when set through setImage), or nothing.
    std::optional<platform::Data> imageData() const;
    // Stores `data` as the person's image; nothing removes it. False, leaving the image as it was,
    // for bytes that do not decode as an image (PNG is what this platform decodes).
    bool setImageData(const std::optional<platform::Data>& data);
    // The stored image decoded, or nothing when there is none.
    std::optional<platform::Image> image() const;
    // Stores the image as PNG data; nothing (or a null image) removes it. False when it cannot be encoded.
    bool setImage(const std::optional<platform::Image>& image);

    // First and last name joined by a blank (first name first), else the organisation, else "".
    std::string compositeName() const override;
    ABPropertyType propertyTypeOf(ABPropertyID property) const override { return typeOfProperty(property); }

    static ABPropertyType typeOfProperty(ABPropertyID property);
    // The property's name for people ("First", "Phone"...), or "" for an unknown one.
    static std::string localizedPropertyName(ABPropertyID property);
    // 0: first name first.
    static int compositeNameFormat() { return 0; }

    // "SVC_TBXABPerson <first> <last> <id>", with "(null)" for a missing name.
    std::string description() const;
};
