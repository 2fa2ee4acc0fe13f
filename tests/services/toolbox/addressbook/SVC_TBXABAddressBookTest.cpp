/*
 * Tests the address-book wrappers: people and groups with typed properties, the book that holds
 * them, multi-values of labelled entries, and the enumerators that walk these. A record is made
 * outside a book, gets its id when it is added, and marks the book as changed when it is edited. A
 * multi-value wraps a list, and several wrappers can share one list together with its mutation
 * count, while a snapshot of a mutable one is a separate list. Enumerators watch that count and
 * throw once it has moved, so much of the testing is about which calls move it.
 */
#include "services/toolbox/addressbook/SVC_TBXABAddressBook.h"
#include "services/toolbox/addressbook/SVC_TBXABMultiValueEnumerator.h"
#include "services/toolbox/addressbook/SVC_TBXABMutableMultiValue.h"

#include "platform/core/SharedInstances.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/graphics/GraphicsContext.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>

using platform::Date;
using platform::Dictionary;
using platform::Value;

namespace {

// Keeps the order of the records, so comparisons with the result check order as well as content.
std::vector<std::string> names(const auto& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r->compositeName());
    return out;
}

// Every entry gets the same mobile label, so the entries differ only by their numbers. phones({})
// gives a multi-value without entries, not null.
std::shared_ptr<SVC_TBXABMutableMultiValue> phones(std::initializer_list<const char*> numbers)
{
    auto multi = SVC_TBXABMutableMultiValue::valueWithPropertyType(kABMultiStringPropertyType);
    for (const char* n : numbers)
        multi->addValue(Value(n), std::string(kABPersonPhoneMobileLabel));
    return multi;
}

} // namespace

TEST(SVC_TBXABRecordTest, ValuesMustFitThePropertyType)
{
    auto person = SVC_TBXABPerson::personWithFirstName("Kari", std::nullopt);
    ASSERT_TRUE(person);
    // An integer property takes whole and real numbers alike, but a number is refused for a string
    // and a string for a date. A null value or null multi-value is refused too and does not clear
    // the property; clearing goes through removeValueForProperty.
    struct Case {
        const char* what;
        TBXABPropertyValue value;
        ABPropertyID property;
        bool accepted;
    } cases[] = {
        {"string for a date", Value("2026-12-12"), kABPersonBirthdayProperty, false},
        {"date for a date", Value(Date(1000.0)), kABPersonBirthdayProperty, true},
        {"number for a string", Value(3), kABPersonLastNameProperty, false},
        {"integer kind", Value(1), kABPersonKindProperty, true},
        {"real for an integer", Value(1.5), kABPersonKindProperty, true},
        {"dictionary for a multi type", Value(Dictionary{}), kABPersonAddressProperty, false},
        {"multi-value for a multi type", std::shared_ptr<SVC_TBXABMultiValue>(phones({"+47 1"})), kABPersonPhoneProperty, true},
        {"missing multi-value", std::shared_ptr<SVC_TBXABMultiValue>(), kABPersonPhoneProperty, false},
        {"multi-value for a string", std::shared_ptr<SVC_TBXABMultiValue>(phones({})), kABPersonFirstNameProperty, false},
        {"null value", Value(), kABPersonNoteProperty, false},
        {"unknown property", Value("x"), 999, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one person, so what is present depends on the earlier ones. The refused
        // birthday string must leave the property unset, while the refused multi-value must leave
        // the first name set; the check after the loop shows that it is still "Kari".
        const auto before = person->valueForProperty(c.property).has_value();
        EXPECT_EQ(person->setValue(c.value, c.property), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(person->valueForProperty(c.property).has_value(), before) << "refused values change nothing";
        }
    }
    EXPECT_EQ(person->compositeName(), "Kari");
    EXPECT_EQ(std::get<Value>(*person->valueForProperty(kABPersonBirthdayProperty)), Value(Date(1000.0)));
    // Removal reports whether there was a value to remove, so the second call returns false.
    EXPECT_TRUE(person->removeValueForProperty(kABPersonBirthdayProperty));
    EXPECT_FALSE(person->removeValueForProperty(kABPersonBirthdayProperty));
}

TEST(SVC_TBXABRecordTest, MultiValuesAreStoredAsSnapshots)
{
    auto person = SVC_TBXABPerson::person();
    auto numbers = phones({"1", "2"});
    ASSERT_TRUE(person->setValue(numbers, kABPersonPhoneProperty));
    // Changes the caller's list after it was stored; the record must go on showing two entries.
    numbers->addValue(Value("3"), std::string(kABHomeLabel));
    auto stored = std::get<std::shared_ptr<SVC_TBXABMultiValue>>(*person->valueForProperty(kABPersonPhoneProperty));
    EXPECT_EQ(stored->count(), 2u);
    EXPECT_EQ(stored->valueAtIndex(1), Value("2"));
    // The source list had counted two additions when it was stored, yet the stored snapshot counts
    // from zero.
    EXPECT_EQ(stored->mutations(), 0u);
}

TEST(SVC_TBXABAddressBookTest, PeopleGroupsAndUnsavedChanges)
{
    auto book = SVC_TBXABAddressBook::addressBook();
    EXPECT_FALSE(book->hasUnsavedChanges());
    auto kari = SVC_TBXABPerson::personWithFirstName("Kari", "Nordmann");
    auto ola = SVC_TBXABPerson::personWithFirstName("Ola", std::nullopt);
    auto family = SVC_TBXABGroup::groupNamed("Family");
    ASSERT_TRUE(book->addRecord(kari));
    ASSERT_TRUE(book->addRecord(ola));
    ASSERT_TRUE(book->addRecord(family));
    EXPECT_FALSE(book->addRecord(kari)) << "already in a book";
    EXPECT_FALSE(book->addRecord(nullptr));
    EXPECT_TRUE(book->hasUnsavedChanges());
    EXPECT_TRUE(book->save());
    EXPECT_FALSE(book->hasUnsavedChanges());

    // The save above cleared the flag, so it is this membership alone that sets it again.
    EXPECT_TRUE(family->addMember(kari));
    EXPECT_FALSE(family->addMember(nullptr));
    EXPECT_TRUE(book->hasUnsavedChanges()) << "a change to a record is a change to its book";
    EXPECT_EQ(names(family->members()), (std::vector<std::string>{"Kari Nordmann"}));

    EXPECT_EQ(names(book->people()), (std::vector<std::string>{"Kari Nordmann", "Ola"}));
    EXPECT_EQ(names(book->groups()), (std::vector<std::string>{"Family"}));
    EXPECT_TRUE(book->personForId(kari->recordID())->isEqual(kari.get()));
    EXPECT_EQ(book->groupForId(kari->recordID()), nullptr) << "a person is not a group";
    EXPECT_EQ(book->personForId(12345), nullptr);

    // Kari is both in the book and in the family, so one removal has to update two places.
    EXPECT_TRUE(book->removeRecord(kari));
    EXPECT_FALSE(book->removeRecord(kari));
    EXPECT_TRUE(family->members().empty()) << "a removed person leaves its groups";
    EXPECT_EQ(kari->description(), "SVC_TBXABPerson Kari Nordmann -1");
    // People and groups draw ids from one sequence in the order they are added: Family was the
    // third record, so it has 3. Removal has set Kari's id back to -1.
    EXPECT_EQ(family->description(), "SVC_TBXABGroup Family 3");
}

TEST(SVC_TBXABAddressBookTest, ARecordOfAnotherBookIsNotRemoved)
{
    auto book = SVC_TBXABAddressBook::addressBook();
    auto otherBook = SVC_TBXABAddressBook::addressBook();
    auto kari = SVC_TBXABPerson::personWithFirstName("Kari", std::nullopt);
    auto per = SVC_TBXABPerson::personWithFirstName("Per", std::nullopt);
    ASSERT_TRUE(book->addRecord(kari));
    ASSERT_TRUE(otherBook->addRecord(per));
    // Each book numbers its own records, so the first record of both books has the same id. The
    // test depends on this: a removal that went by id alone would take Kari out of `book` when
    // asked for Per.
    ASSERT_EQ(kari->recordID(), per->recordID());

    EXPECT_FALSE(book->removeRecord(per));
    EXPECT_EQ(names(book->people()), (std::vector<std::string>{"Kari"}));
    EXPECT_TRUE(otherBook->personForId(per->recordID())->isEqual(per.get())) << "still in its own book";
    EXPECT_TRUE(otherBook->removeRecord(per));
}

TEST(SVC_TBXABAddressBookTest, NameSearchesIgnoreCaseDiacriticsAndWidth)
{
    auto book = SVC_TBXABAddressBook::addressBook();
    // A hex escape swallows every hex digit that follows it, so a letter from a to f directly
    // after one would change the byte. The letters that follow here, R and s, are not hex digits.
    for (const char* name : {"\xc3\x85RE-GRUPPEN", "Arbeid", "\xef\xbc\xa1\xef\xbd\x92\xef\xbd\x94s"}) // ÅRE-GRUPPEN, fullwidth "Arts"
        book->addRecord(SVC_TBXABGroup::groupNamed(name));
    EXPECT_EQ(names(book->groupsWithCompositeNameWithPrefix("are")), (std::vector<std::string>{"\xc3\x85RE-GRUPPEN"}));
    // All three names fold to something that starts with "ar": the ring is dropped from the first
    // and the fullwidth letters of the third become plain ones.
    EXPECT_EQ(book->groupsWithCompositeNameWithPrefix("ar").size(), 3u);
    EXPECT_EQ(book->groupsWithCompositeNameWithPrefix("arts").size(), 1u);
    EXPECT_TRUE(book->groupsWithCompositeNameWithPrefix("gruppen").empty()) << "anchored at the start";

    book->addRecord(SVC_TBXABPerson::personWithFirstName("\xc3\x89lise", "M\xc3\xb8ller"));
    book->addRecord(SVC_TBXABPerson::personWithFirstName("Per", "Hansen"));
    EXPECT_EQ(names(book->peopleWithCompositeNameWithPrefix("eli")), (std::vector<std::string>{"\xc3\x89lise M\xc3\xb8ller"}));
    // People also match on the last name, so "HAN" finds Hansen although the composite name starts
    // with "Per". In the check below, "ans" occurs inside Hansen but starts neither name.
    EXPECT_EQ(names(book->peopleWithCompositeNameWithPrefix("HAN")), (std::vector<std::string>{"Per Hansen"}));
    EXPECT_TRUE(book->peopleWithCompositeNameWithPrefix("ans").empty());
}

TEST(SVC_TBXABMultiValueTest, EntriesLabelsAndIdentifiers)
{
    auto multi = SVC_TBXABMutableMultiValue::valueWithPropertyType(kABMultiStringPropertyType);
    EXPECT_EQ(SVC_TBXABMutableMultiValue::valueWithPropertyType(kABInvalidPropertyType), nullptr);
    const ABMultiValueIdentifier first = multi->addValue(Value("a"), std::string(kABHomeLabel));
    // Inserted in front, so "b" has index 0 and "a" moves to index 1, while the identifiers
    // returned by the two calls stay as they were.
    const ABMultiValueIdentifier second = multi->insertValue(Value("b"), std::string(kABWorkLabel), 0);
    EXPECT_EQ(multi->addValue(Value("c"), std::nullopt), kABMultiValueInvalidIdentifier) << "no label";
    EXPECT_EQ(multi->addValue(Value(3), std::string("x")), kABMultiValueInvalidIdentifier) << "wrong type";
    // The list has two entries, so index 5 is past the end and the insertion is refused rather
    // than moved to the end.
    EXPECT_EQ(multi->insertValue(Value("c"), std::string("x"), 5), kABMultiValueInvalidIdentifier);
    // Two changes succeeded and three were refused. Refused ones must not count, or they would
    // stop a running enumeration for nothing.
    EXPECT_EQ(multi->mutations(), 2u);

    EXPECT_EQ(multi->count(), 2u);
    EXPECT_EQ(multi->valueAtIndex(0), Value("b"));
    EXPECT_EQ(multi->labelAtIndex(1), kABHomeLabel);
    EXPECT_EQ(multi->identifierAtIndex(1), first);
    // Index 2 is one past the last entry. Reading there gives the invalid identifier, or an empty
    // optional for the value, and does not throw.
    EXPECT_EQ(multi->identifierAtIndex(2), kABMultiValueInvalidIdentifier);
    EXPECT_EQ(multi->indexForIdentifier(second), 0u);
    EXPECT_EQ(multi->valueForIdentifier(first), Value("a"));
    EXPECT_EQ(multi->labelForIdentifier(999), std::nullopt);
    EXPECT_FALSE(multi->valueAtIndex(2));

    // Leaves only "a", now at index 0, which is why index 1 is refused in the next call.
    EXPECT_TRUE(multi->removeValueAndLabelAtIndex(0));
    EXPECT_FALSE(multi->removeValueAndLabelAtIndex(1));
    EXPECT_EQ(multi->indexForIdentifier(first), 0u) << "identifiers stay with their entries";
    EXPECT_TRUE(multi->replaceValueAtIndex(0, Value("z")));
    // Replacing checks the type as adding does: a number does not fit a list of strings.
    EXPECT_FALSE(multi->replaceValueAtIndex(0, Value(1.0)));
    EXPECT_TRUE(multi->replaceLabelAtIndex(0, "custom"));
    EXPECT_FALSE(multi->replaceLabelAtIndex(1, "custom"));
    EXPECT_EQ(SVC_TBXABAddressBook::localizedLabel(kABHomeLabel), "home");
    // A label without a localized name comes back unchanged.
    EXPECT_EQ(SVC_TBXABAddressBook::localizedLabel("custom"), "custom");
}

TEST(SVC_TBXABMultiValueTest, CopiesAndEquality)
{
    auto multi = phones({"1", "2"});
    auto snapshot = multi->copy();
    auto mutableCopy = snapshot->mutableCopy();
    EXPECT_TRUE(snapshot->isEqual(multi.get()));
    EXPECT_EQ(snapshot->hash(), multi->hash());
    EXPECT_TRUE(snapshot->copy()->isEqual(snapshot.get()));
    EXPECT_EQ(snapshot->copy()->multiValueRef(), snapshot->multiValueRef()) << "an immutable copy shares its list";
    mutableCopy->addValue(Value("3"), std::string("x"));
    EXPECT_EQ(snapshot->count(), 2u);
    EXPECT_FALSE(snapshot->isEqual(mutableCopy.get()));
    // Takes the added entry away again, so that after the next line the lists differ by a single
    // label and nothing else.
    mutableCopy->removeValueAndLabelAtIndex(2);
    mutableCopy->replaceLabelAtIndex(0, "other");
    EXPECT_FALSE(snapshot->isEqual(mutableCopy.get())) << "labels count";
    EXPECT_FALSE(snapshot->isEqual(nullptr));
}

TEST(SVC_TBXABMultiValueTest, EnumerationAndMutationDuringIt)
{
    auto multi = phones({"1", "2", "3"});
    std::vector<Value> seen;
    auto values = multi->valueEnumerator();
    while (std::optional<Value> v = values.nextObject())
        seen.push_back(*v);
    EXPECT_EQ(seen, (std::vector<Value>{"1", "2", "3"}));
    auto labels = *SVC_TBXABMultiValueEnumerator::labelEnumeratorFor(multi);
    EXPECT_EQ(labels.nextObject(), Value(kABPersonPhoneMobileLabel));
    // The factories return an optional that is empty for a null multi-value, hence the dereference
    // two lines up.
    EXPECT_FALSE(SVC_TBXABMultiValueEnumerator::valueEnumeratorFor(nullptr));

    auto walking = multi->valueEnumerator();
    EXPECT_EQ(walking.nextObject(), Value("1"));
    // The list grows while the walk stands after its first item. The next step must throw even
    // though the second item is still in its place.
    multi->addValue(Value("4"), std::string("x"));
    try {
        walking.nextObject();
        ADD_FAILURE() << "mutation during enumeration must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("was mutated while being enumerated"), std::string::npos);
    }
    // A new enumerator starts from the current count, so the earlier addition does not stop it and
    // it sees all four entries.
    auto fresh = multi->valueEnumerator();
    int count = 0;
    while (fresh.nextObject())
        ++count;
    EXPECT_EQ(count, 4);
}

// A list wrapped twice (as a record's owner and an editor might each wrap it): a change through
// either wrapper stops a walk over the other.
TEST(SVC_TBXABMultiValueTest, WrappersOfOneListShareItsMutationCount)
{
    auto list = std::make_shared<ABMultiValue>(kABMultiStringPropertyType);
    auto editor = SVC_TBXABMutableMultiValue::mutableMultiValueWithMutableMultiValue(list);
    auto other = SVC_TBXABMutableMultiValue::mutableMultiValueWithMutableMultiValue(list);
    auto reader = SVC_TBXABMultiValue::multiValueWithMultiValue(list);
    editor->addValue(Value("1"), std::string(kABHomeLabel));
    editor->addValue(Value("2"), std::string(kABWorkLabel));
    EXPECT_EQ(other->mutations(), editor->mutations());
    // The addresses are compared, not just the numbers: the count belongs to the list, so a
    // wrapper with a count of its own would fail here.
    EXPECT_EQ(reader->mutationsPointer(), editor->mutationsPointer());

    // The cast gives both elements the same type, without which the braced list has no single
    // element type to deduce.
    for (const auto& walked : {std::static_pointer_cast<SVC_TBXABMultiValue>(other), reader}) {
        auto values = walked->valueEnumerator();
        EXPECT_TRUE(values.nextObject());
        // The second pass replaces "0" with an equal "0", and that must stop the walk too: a
        // replacement counts as a mutation whether or not the value differs.
        editor->replaceValueAtIndex(0, Value("0"));
        EXPECT_THROW(values.nextObject(), std::runtime_error);
    }
    // Copies are lists of their own, with their own count.
    auto snapshot = editor->copy();
    // The editor has made two additions and two replacements by now, but the snapshot starts at
    // zero.
    EXPECT_EQ(snapshot->mutations(), 0u);
    editor->removeValueAndLabelAtIndex(0);
    EXPECT_EQ(snapshot->mutations(), 0u);
    EXPECT_EQ(snapshot->count(), 2u);
}

TEST(SVC_TBXABRecordTest, PropertyTablesOfTheRecordKinds)
{
    EXPECT_EQ(SVC_TBXABGroup::typeOfProperty(kABGroupNameProperty), kABStringPropertyType);
    EXPECT_EQ(SVC_TBXABGroup::typeOfProperty(5), kABInvalidPropertyType);
    EXPECT_EQ(SVC_TBXABGroup::localizedPropertyName(kABGroupNameProperty), "Name");
    EXPECT_EQ(SVC_TBXABGroup::localizedPropertyName(7), "UNKNOWN_PROPERTY");
    {
        // The group's property names come from the address-book string table of the main bundle.
        platform::DeviceProfile bokmal;
        // The profile is shared by the whole process, so the reset at the end of the block has to
        // come before the English names below are read. The checks in between are EXPECTs, which
        // carry on after a failure; a failing ASSERT would return and leave the profile set.
        bokmal.preferredLanguages = {"nb"};
        platform::DeviceProfile::setCurrent(bokmal);
        EXPECT_EQ(SVC_TBXABGroup::localizedPropertyName(kABGroupNameProperty), "Navn");
        // The placeholder for an unknown property is the same in either language.
        EXPECT_EQ(SVC_TBXABGroup::localizedPropertyName(7), "UNKNOWN_PROPERTY");
        platform::SharedInstances::resetAll();
    }
    EXPECT_EQ(SVC_TBXABPerson::typeOfProperty(kABPersonPhoneProperty), kABMultiStringPropertyType);
    EXPECT_EQ(SVC_TBXABPerson::localizedPropertyName(kABPersonFirstNameProperty), "First");
    // Wrapping checks the kind of the record, so a group's record gives no person. Null gives null
    // as well.
    EXPECT_EQ(SVC_TBXABPerson::recordWithRecord(SVC_TBXABGroup::group()->recordRef()), nullptr);
    EXPECT_EQ(SVC_TBXABGroup::recordWithRecord(nullptr), nullptr);
    auto company = SVC_TBXABPerson::person();
    company->setValue(Value("Nordlys AS"), kABPersonOrganizationProperty);
    // This person has neither a first nor a last name, so the composite name falls back to the
    // organization.
    EXPECT_EQ(company->compositeName(), "Nordlys AS");
}

TEST(SVC_TBXABPersonTest, ImageDataMustDecodeAndImagesAreStoredAsPNG)
{
    auto book = SVC_TBXABAddressBook::addressBook();
    auto kari = SVC_TBXABPerson::personWithFirstName("Kari", "Nordmann");
    book->addRecord(kari);
    // Clears the flag that adding Kari set, so the later check sees only what setImage did.
    book->save();
    EXPECT_FALSE(kari->imageData());
    EXPECT_FALSE(kari->image());

    platform::ImageRenderer renderer(platform::Size{3, 2});
    renderer.context().setFillColor(platform::Color(1, 0, 0));
    // Paints only the left column of a canvas three wide and two high. After the round trip
    // through PNG, pixel (0, 1) must be red and the unpainted (2, 1) still fully transparent.
    renderer.context().fillRect(platform::Rect(0, 0, 1, 2));
    ASSERT_TRUE(kari->setImage(renderer.image()));
    EXPECT_TRUE(book->hasUnsavedChanges());
    const std::optional<platform::Data> png = kari->imageData();
    ASSERT_TRUE(png);
    // PNG data opens with the byte 0x89 and the letters "PNG", which shows that the image was
    // encoded and not kept as raw pixels.
    EXPECT_EQ(std::string(png->begin(), png->begin() + 4), "\x89PNG");
    const std::optional<platform::Image> image = kari->image();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 3);
    EXPECT_EQ(image->pixel(0, 1).red, 1.0);
    EXPECT_EQ(image->pixel(2, 1).alpha, 0.0);

    // Bytes that are no image are refused and the stored image stays.
    const std::string junk = "GIF89a but not really";
    // The junk starts with a GIF signature, so a look at the first bytes would not be enough to
    // refuse it; the data has to decode.
    EXPECT_FALSE(kari->setImageData(platform::Data(junk.begin(), junk.end())));
    // Empty data is a failed image and is refused, whereas std::nullopt further down is a request
    // to remove the image.
    EXPECT_FALSE(kari->setImageData(platform::Data{}));
    EXPECT_EQ(kari->imageData(), png);

    EXPECT_TRUE(kari->setImageData(std::nullopt));
    EXPECT_FALSE(kari->imageData());
    // Puts an image back so that the next call has one to remove. `image` is the copy read earlier
    // and outlives the removal of the stored data.
    EXPECT_TRUE(kari->setImage(*image));
    EXPECT_TRUE(kari->setImage(std::nullopt)) << "no image removes it";
    EXPECT_FALSE(kari->image());
}

TEST(SVC_TBXABMultiValueTest, FastEnumerationInBatches)
{
    auto multi = SVC_TBXABMutableMultiValue::valueWithPropertyType(kABMultiStringPropertyType);
    std::vector<Value> expected;
    // Forty entries against a buffer of 16 give batches of 16, 16 and 8, so both full and partly
    // filled batches occur.
    for (int i = 0; i < 40; ++i) {
        multi->addValue(Value(std::to_string(i)), "label" + std::to_string(i));
        expected.push_back(Value(std::to_string(i)));
    }

    // Batches: as many as fit, from where the state stands, then 0; the state watches the counter.
    auto values = multi->valueEnumerator();
    TBXFastEnumerationState state;
    std::array<Value, 16> buffer;
    EXPECT_EQ(values.countByEnumerating(state, buffer), 16u);
    EXPECT_EQ(buffer[15], Value("15"));
    EXPECT_EQ(state.mutationsPtr, multi->mutationsPointer());
    EXPECT_EQ(values.countByEnumerating(state, buffer), 16u);
    EXPECT_EQ(values.countByEnumerating(state, buffer), 8u);
    // The third batch holds items 32 to 39, so "39" lands in slot 7. Only the returned number of
    // slots belongs to the batch; the later ones are not part of it.
    EXPECT_EQ(buffer[7], Value("39"));
    EXPECT_EQ(values.countByEnumerating(state, buffer), 0u);

    // Range-for walks every item across the batches, values or labels.
    std::vector<Value> seen;
    for (const Value& value : multi->valueEnumerator())
        seen.push_back(value);
    EXPECT_EQ(seen, expected);
    std::vector<Value> labels;
    for (const Value& label : multi->labelEnumerator())
        labels.push_back(label);
    ASSERT_EQ(labels.size(), 40u);
    EXPECT_EQ(labels.back(), Value("label39"));
    std::size_t walkedEmpty = 0;
    // The loop keeps the enumerator, but before C++23 the multi-value made here is already gone
    // when the walk begins, so the enumerator must not depend on that wrapper.
    for (const Value& value : SVC_TBXABMutableMultiValue::valueWithPropertyType(kABMultiStringPropertyType)->valueEnumerator()) {
        (void)value;
        ++walkedEmpty;
    }
    EXPECT_EQ(walkedEmpty, 0u);
}

TEST(SVC_TBXABMultiValueTest, FastEnumerationStopsAtAMutation)
{
    // Each change, made at the first item, at a batch's last item, or after the first batch.
    struct Case {
        const char* what;
        // Zero-based position of the item during whose visit the change is made.
        std::size_t atItem;
        std::function<void(SVC_TBXABMutableMultiValue&)> change;
    } cases[] = {
        {"add", 0, [](auto& m) { m.addValue(Value("new"), std::string("x")); }},
        {"remove at a batch's end", 15, [](auto& m) { m.removeValueAndLabelAtIndex(30); }},
        {"replace a label", 20, [](auto& m) { m.replaceLabelAtIndex(0, "other"); }},
    };
    for (const Case& c : cases) {
        // Each case needs a new list, since the change alters it. With 32 entries every change
        // comes well before the end, so a walk that missed it would have more items to deliver.
        auto multi = SVC_TBXABMutableMultiValue::valueWithPropertyType(kABMultiStringPropertyType);
        for (int i = 0; i < 32; ++i)
            multi->addValue(Value(std::to_string(i)), std::string("l"));
        std::size_t reached = 0;
        try {
            for (const Value& value : multi->valueEnumerator()) {
                (void)value;
                // Compares before it increments, so the change happens while item `atItem` is
                // being visited and that item is already counted.
                if (reached++ == c.atItem)
                    c.change(*multi);
            }
            ADD_FAILURE() << c.what << ": the walk must stop";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("was mutated while being enumerated"), std::string::npos);
        }
        // No item may follow the change, not even one already fetched in the same batch: a change
        // at item 0 leaves `reached` at 1, and one at item 15 leaves it at 16.
        EXPECT_EQ(reached, c.atItem + 1) << c.what;
    }

    // A failed change is no mutation.
    auto multi = phones({"1", "2"});
    int walked = 0;
    for (const Value& value : multi->valueEnumerator()) {
        (void)value;
        // Index 7 is outside a list of two, so each attempt is refused, the count stays put and
        // the walk reaches both items.
        EXPECT_FALSE(multi->removeValueAndLabelAtIndex(7));
        ++walked;
    }
    EXPECT_EQ(walked, 2);
}
