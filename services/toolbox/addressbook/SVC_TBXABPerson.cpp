/*
 * Presents a person record of the in-memory address book as typed properties, an image and a
 * display name. A static table ties each property identifier to its type and name; the base
 * class's setValue asks for that type through propertyTypeOf, so the table decides what a person
 * can store. The wrapper holds no state of its own: two wrappers of one record see each other's
 * changes.
 */
#include "services/toolbox/addressbook/SVC_TBXABPerson.h"

using platform::Value;

namespace {

struct PersonProperty {
    ABPropertyID id;
    ABPropertyType type;
    const char* name;
};

// A property absent from this table has kABInvalidPropertyType, so setValue refuses it. Each type
// here must also be one that valueFitsType in SVC_TBXABRecord.cpp accepts.
constexpr PersonProperty kPersonProperties[] = {
    {kABPersonFirstNameProperty, kABStringPropertyType, "First"},
    {kABPersonLastNameProperty, kABStringPropertyType, "Last"},
    {kABPersonPhoneProperty, kABMultiStringPropertyType, "Phone"},
    {kABPersonEmailProperty, kABMultiStringPropertyType, "Email"},
    {kABPersonAddressProperty, kABMultiDictionaryPropertyType, "Address"},
    {kABPersonMiddleNameProperty, kABStringPropertyType, "Middle"},
    {kABPersonOrganizationProperty, kABStringPropertyType, "Company"},
    {kABPersonDateProperty, kABMultiDateTimePropertyType, "Date"},
    {kABPersonKindProperty, kABIntegerPropertyType, "Kind"},
    {kABPersonNoteProperty, kABStringPropertyType, "Notes"},
    {kABPersonBirthdayProperty, kABDateTimePropertyType, "Birthday"},
};

// The result points into the static table, so it stays valid for the whole run; null means an
// unknown property.
const PersonProperty* findProperty(ABPropertyID property)
{
    for (const PersonProperty& p : kPersonProperties)
        if (p.id == property)
            return &p;
    return nullptr;
}

} // namespace

std::shared_ptr<SVC_TBXABPerson> SVC_TBXABPerson::person()
{
    return std::make_shared<SVC_TBXABPerson>(std::make_shared<ABRecordModel>(ABRecordModel::Type::Person));
}

std::shared_ptr<SVC_TBXABPerson> SVC_TBXABPerson::recordWithRecord(ABRecordRef record)
{
    // The constructor does not check its argument, so null references and group records are
    // stopped here.
    if (!record || record->type() != ABRecordModel::Type::Person)
        return nullptr;
    return std::make_shared<SVC_TBXABPerson>(std::move(record));
}

std::shared_ptr<SVC_TBXABPerson> SVC_TBXABPerson::personWithFirstName(const std::optional<std::string>& firstName,
    const std::optional<std::string>& lastName)
{
    // The new record belongs to no book, so an early return below simply drops it.
    auto person = SVC_TBXABPerson::person();
    if (firstName && !person->setValue(Value(*firstName), kABPersonFirstNameProperty))
        return nullptr;
    if (lastName && !person->setValue(Value(*lastName), kABPersonLastNameProperty))
        return nullptr;
    return person;
}

SVC_TBXABPerson::SVC_TBXABPerson(ABRecordRef record) : SVC_TBXABRecord(std::move(record)) {}

std::optional<platform::Data> SVC_TBXABPerson::imageData() const
{
    const platform::Data* data = recordRef()->imageData();
    return data ? std::optional<platform::Data>(*data) : std::nullopt;
}

bool SVC_TBXABPerson::setImageData(const std::optional<platform::Data>& data)
{
    // Decoding is only a test: the bytes are stored as given, not re-encoded. An empty optional
    // skips the test and clears the image.
    if (data && !platform::Image::fromPNGData(*data).ok())
        return false;
    recordRef()->setImageData(data);
    return true;
}

std::optional<platform::Image> SVC_TBXABPerson::image() const
{
    const platform::Data* data = recordRef()->imageData();
    if (!data)
        return std::nullopt;
    platform::Result<platform::Image> image = platform::Image::fromPNGData(*data);
    return image.ok() ? std::optional<platform::Image>(std::move(image).value()) : std::nullopt;
}

bool SVC_TBXABPerson::setImage(const std::optional<platform::Image>& image)
{
    if (!image || image->isNull())
        return setImageData(std::nullopt);
    platform::Result<platform::Data> png = image->pngData();
    // The encoded bytes take the same path as caller data, so they must decode again before they
    // replace the old image.
    return png.ok() && setImageData(*png);
}

std::string SVC_TBXABPerson::compositeName() const
{
    const std::optional<std::string> first = stringValue(kABPersonFirstNameProperty);
    const std::optional<std::string> last = stringValue(kABPersonLastNameProperty);
    // This tests whether a name is stored, not whether it has text: "Ann" and "Lee" give "Ann
    // Lee", while a lone "Lee" comes back without a blank.
    if (first && last)
        return *first + " " + *last;
    if (first || last)
        return first ? *first : *last;
    return stringValue(kABPersonOrganizationProperty).value_or(std::string());
}

ABPropertyType SVC_TBXABPerson::typeOfProperty(ABPropertyID property)
{
    const PersonProperty* p = findProperty(property);
    return p ? p->type : kABInvalidPropertyType;
}

std::string SVC_TBXABPerson::localizedPropertyName(ABPropertyID property)
{
    const PersonProperty* p = findProperty(property);
    return p ? p->name : "";
}

std::string SVC_TBXABPerson::description() const
{
    // The identifier reads -1 while the person is in no book.
    return "SVC_TBXABPerson " + stringValue(kABPersonFirstNameProperty).value_or("(null)") + " "
        + stringValue(kABPersonLastNameProperty).value_or("(null)") + " " + std::to_string(recordID());
}
