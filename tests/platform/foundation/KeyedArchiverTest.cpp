/*
 * Drives the keyed archiver and unarchiver through small Coding classes, from object graph to
 * binary property list and back. Encoding calls encodeWithCoder on each object and stores
 * references between objects by index; decoding looks up a class by its registered name, checks it
 * against the caller's allow-list and rebuilds the object through initWithCoder. Some tests go
 * below that and read or rewrite the archive as a plain property list, which ties them to its
 * "$top" and "$objects" layout. The class registrations made once for the suite must be in place
 * before an object is decoded.
 */
#include "platform/foundation/FoundationErrors.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace platform;

namespace {

// A small archivable class with the shapes real models use: narrowed floats, 32-bit integers,
// a date, a nested object and an array of objects.
class TestPlace : public Coding {
public:
    std::string name;
    double latitude = 0;
    double longitude = 0;
    std::int64_t state = 0;
    Date updated;
    std::shared_ptr<TestPlace> parent;
    std::vector<std::shared_ptr<TestPlace>> children;

    std::string classNameForCoder() const override { return "TestPlace"; }
    // Keys and widths here must match initWithCoder, since a value is found again by its key
    // alone. Renaming a key on one side would make the other fall back to its default without an
    // error.
    void encodeWithCoder(KeyedArchiver& coder) const override
    {
        coder.encodeObject(Value(name), "name");
        // The cast loses precision: 59.91273 becomes the nearest float, and widening that on the
        // way back does not restore the original double.
        coder.encodeFloat(static_cast<float>(latitude), "latitude");
        coder.encodeDouble(longitude, "longitude");
        // Written as a 64-bit value but read back with the 32-bit form, so only states that fit 32
        // bits survive a round trip.
        coder.encodeInteger(state, "state");
        coder.encodeObject(Value(updated), "updated");
        coder.encodeObject(parent, "parent");
        coder.encodeObject(CodedObject::arrayOfObjects(children), "children");
    }
    // Does not report failures itself: a missing key leaves a default in the field, and damage is
    // recorded in the coder, where the outermost decoding call finds it.
    static std::shared_ptr<TestPlace> initWithCoder(KeyedUnarchiver& coder)
    {
        auto place = std::make_shared<TestPlace>();
        place->name = coder.decodeStringForKey("name").value_or("");
        place->latitude = coder.decodeFloatForKey("latitude");
        place->longitude = coder.decodeDoubleForKey("longitude");
        place->state = coder.decodeInt32ForKey("state");
        place->updated = coder.decodeDateForKey("updated").value_or(Date());
        // Decoding a nested place runs this same function again for that object, so the depth of
        // calls follows the chain of parents and children.
        place->parent = coder.decodeObjectOfClassForKey<TestPlace>("parent");
        place->children = coder.decodeArrayOfObjectsOfClassForKey<TestPlace>("children").value_or(std::vector<std::shared_ptr<TestPlace>>{});
        return place;
    }
};

// Refers to itself through a member, which decoding must refuse rather than recurse forever.
class Loop : public Coding {
public:
    // An owning pointer, so a Loop that points to itself is never freed until next is reset.
    std::shared_ptr<Loop> next;
    std::string classNameForCoder() const override { return "Loop"; }
    void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(next, "next"); }
    static std::shared_ptr<Loop> initWithCoder(KeyedUnarchiver& coder)
    {
        auto loop = std::make_shared<Loop>();
        loop->next = coder.decodeObjectOfClassForKey<Loop>("next");
        return loop;
    }
};

// Encodes records that it makes on the spot and drops again, as models do for their lists of plain
// records; each temporary may be given the address of the one before.
class Batch : public Coding {
public:
    std::vector<std::string> names;
    // Mutable because encodeWithCoder is const, yet has to pass its finding to the test. It starts
    // true and, once false, stays false.
    mutable bool earlierRecordsAlive = true;

    std::string classNameForCoder() const override { return "Batch"; }
    void encodeWithCoder(KeyedArchiver& coder) const override
    {
        // Weak pointers watch the records without owning them; with shared ones the test itself
        // would keep them alive and the check would prove nothing.
        std::vector<std::weak_ptr<TestPlace>> made;
        for (std::size_t i = 0; i < names.size(); ++i) {
            auto record = std::make_shared<TestPlace>();
            record->name = names[i];
            made.push_back(record);
            // The temporary vector dies with this statement and record with the loop pass, so from
            // then on only the archiver can still own the object. Each record gets its own key:
            // "record0", "record1" and so on.
            coder.encodeObject(CodedObject::arrayOfObjects(std::vector{record}), "record" + std::to_string(i));
        }
        // Has to run before this function returns, while the archiver is still at work; later it
        // may rightly have let go of the records.
        for (const auto& weak : made)
            earlierRecordsAlive = earlierRecordsAlive && !weak.expired();
    }
    static std::shared_ptr<Batch> initWithCoder(KeyedUnarchiver& coder)
    {
        auto batch = std::make_shared<Batch>();
        // No count is stored, so the loop reads until a key is missing. With 64 names it takes
        // "record0" to "record63" and ends at "record64".
        for (int i = 0;; ++i) {
            auto records = coder.decodeArrayOfObjectsOfClassForKey<TestPlace>("record" + std::to_string(i));
            if (!records || records->size() != 1)
                break;
            batch->names.push_back(records->front()->name);
        }
        return batch;
    }
};

// Writes its fields in the order given; a key may come twice.
class KeyList : public Coding {
public:
    // A list of pairs and not a map, because both the order of writing and repeated keys have to
    // reach the coder unchanged.
    std::vector<std::pair<std::string, std::int64_t>> fields;
    std::string classNameForCoder() const override { return "KeyList"; }
    void encodeWithCoder(KeyedArchiver& coder) const override
    {
        for (const auto& [key, value] : fields)
            coder.encodeInteger(value, key);
    }
};

// Shares the class registrations and a sample place among the tests. KeyList is not registered and
// has no initWithCoder, as its archives are only compared byte for byte.
class KeyedArchiverTest : public ::testing::Test {
protected:
    // The registered name must equal what classNameForCoder returns, since that string is the only
    // link from an archive to the C++ type.
    static void SetUpTestSuite()
    {
        KeyedUnarchiver::setClass<TestPlace>("TestPlace");
        KeyedUnarchiver::setClass<Loop>("Loop");
        KeyedUnarchiver::setClass<Batch>("Batch");
    }

    // Makes a new object on each call. Two calls give places with equal content but different
    // identity, which matters wherever a test counts on objects being shared or kept apart.
    static std::shared_ptr<TestPlace> oslo()
    {
        auto place = std::make_shared<TestPlace>();
        place->name = "Oslo";
        place->latitude = 59.91273;
        place->longitude = 10.74609;
        place->state = 3;
        place->updated = Date(788961600.5);
        return place;
    }
};

} // namespace

TEST_F(KeyedArchiverTest, ObjectsRoundTripWithTheirWidths)
{
    auto root = oslo();
    auto child = oslo();
    child->name = "Grünerløkka";
    child->parent = oslo();
    // The same pointer twice, so the archive must store one object with two references. The
    // comparison of children[0] with children[1] below is one of pointers, not of content.
    root->children = {child, child};

    Result<Data> data = KeyedArchiver::archivedDataWithRootObject(root);
    ASSERT_TRUE(data.ok()) << data.error().description();
    Result<CodedObject> decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"TestPlace"}, *data);
    ASSERT_TRUE(decoded.ok()) << decoded.error().description();
    auto place = decoded->objectOfClass<TestPlace>();
    ASSERT_TRUE(place);
    EXPECT_EQ(place->name, "Oslo");
    EXPECT_EQ(place->latitude, static_cast<double>(59.91273f)) << "a float key narrows";
    EXPECT_NE(place->latitude, 59.91273);
    EXPECT_EQ(place->longitude, 10.74609) << "a double key keeps every bit";
    EXPECT_EQ(place->state, 3);
    EXPECT_EQ(place->updated, Date(788961600.5));
    ASSERT_EQ(place->children.size(), 2u);
    EXPECT_EQ(place->children[0], place->children[1]) << "one object encoded twice decodes as one";
    EXPECT_EQ(place->children[0]->name, "Grünerløkka");
    ASSERT_TRUE(place->children[0]->parent);
    EXPECT_EQ(place->children[0]->parent->name, "Oslo");
}

// Stored archives are read back from these bytes, so a faster archiver must write the same ones:
// archives whose property lists need one-, two- and four-byte references. The digests were taken
// from the archiver that first shipped the layout.
TEST_F(KeyedArchiverTest, ArchiveBytesStayTheSame)
{
    // The graph depends on count alone, or the digests could not be fixed. It mixes repeated and
    // distinct values: names start again after 500 children, even children share one parent, and
    // odd ones have none. Child 6 has state 6 * 7919 - 50000 = -2486 and child 7 has 5433, so both
    // signs occur.
    const auto placeWithChildren = [](int count) {
        auto root = oslo();
        auto shared = oslo();
        shared->name = "Grünerløkka";
        for (int i = 0; i < count; ++i) {
            auto child = oslo();
            child->name = "child " + std::to_string(i % 500);
            child->latitude = 59 + i * 0.001;
            child->longitude = i % 3 == 0 ? 10.5 : -i * 1e-7;
            child->state = i * 7919 - 50000;
            child->updated = Date(788961600.5 + i * 60.0);
            child->parent = i % 2 == 0 ? shared : nullptr;
            root->children.push_back(child);
        }
        return root;
    };
    // Size and digest belong to the exact graph built above. A change to its values or to the
    // layout changes them, even if the archive still decodes.
    struct Case {
        int children;
        unsigned referenceSize;
        std::size_t size;
        const char* digest;
    } cases[] = {
        {2, 1, 854, "2a966e48b0c97872ccc42117e55f22b12a49d0af7dcb392a8bf7e5304d77c09d"},
        {40, 2, 8239, "88a9215acb656000548928c09a7c7bf08a86c2ee2b449769d0f0954cbd3ffd69"},
        {4000, 4, 1215830, "a90ae37da9246f8c3d6a287ae47d36b32c41da43bdd2c215a1074b7e864a779d"},
    };
    for (const Case& c : cases) {
        auto root = placeWithChildren(c.children);
        Result<Data> data = KeyedArchiver::archivedDataWithRootObject(root);
        ASSERT_TRUE(data.ok()) << data.error().description();
        // A binary property list ends in a 32-byte trailer whose byte 7 holds the reference size,
        // and 32 - 7 = 25 bytes from the end.
        EXPECT_EQ((*data)[data->size() - 25], c.referenceSize) << c.children << " children: the trailer's reference size";
        EXPECT_EQ(data->size(), c.size) << c.children;
        // The length is passed explicitly because the archive is binary and may hold zero bytes,
        // at which a plain C string would end.
        EXPECT_EQ(Digest::hexString(Digest::sha256(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))),
            c.digest)
            << c.children;
        // Equal bytes say nothing about the reader, so the archive is decoded too and its last
        // child checked, the one reached by the highest index. For 4000 children that is number
        // 3999, with name "child 499" and state 31618081.
        Result<CodedObject> decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"TestPlace"}, *data);
        ASSERT_TRUE(decoded.ok()) << decoded.error().description();
        auto place = decoded->objectOfClass<TestPlace>();
        ASSERT_TRUE(place);
        ASSERT_EQ(place->children.size(), static_cast<std::size_t>(c.children));
        const auto& last = *place->children.back();
        EXPECT_EQ(last.name, "child " + std::to_string((c.children - 1) % 500));
        EXPECT_EQ(last.state, (c.children - 1) * 7919 - 50000);
        EXPECT_EQ(last.updated, Date(788961600.5 + (c.children - 1) * 60.0));
    }
}

// If the archiver knew objects by address without keeping them alive, a new record at a reused
// address would be taken for an earlier one and come back under the wrong name.
TEST_F(KeyedArchiverTest, ObjectsMadeAndDroppedDuringEncodingStayApart)
{
    // The names are all different, so a record mistaken for another shows in the comparison at the
    // end.
    auto batch = std::make_shared<Batch>();
    for (int i = 0; i < 64; ++i)
        batch->names.push_back("record " + std::to_string(i));

    Result<Data> data = KeyedArchiver::archivedDataWithRootObject(batch);
    ASSERT_TRUE(data.ok()) << data.error().description();
    // Held by the archiver until it is finished, so no later record can take an earlier one's address.
    EXPECT_TRUE(batch->earlierRecordsAlive);
    // The allow-list must name the nested class as well as the root's, since the records are
    // objects of their own in the archive.
    Result<CodedObject> decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"Batch", "TestPlace"}, *data);
    ASSERT_TRUE(decoded.ok()) << decoded.error().description();
    auto copy = decoded->objectOfClass<Batch>();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->names, batch->names);
}

TEST_F(KeyedArchiverTest, KeysAndPlainValuesKeepTheirNamesAndTypes)
{
    // Used without a root object: values encoded straight on the coder end up under "$top", in the
    // order of the calls.
    KeyedArchiver coder;
    coder.encodeBool(true, "flag");
    coder.encodeInt32(-7, "int32");
    coder.encodeInt64(std::int64_t{1} << 40, "int64");
    coder.encodeFloat(0.1f, "float");
    coder.encodeDouble(0.1, "double");
    // Names with a leading dollar sign belong to the archive itself. The archiver puts one more in
    // front, giving "$$dollar", and the reader applies the same rule, so callers use "$dollar" on
    // both sides.
    coder.encodeObject(Value("tekst"), "$dollar");
    const Value forecast = Dictionary{{"2026-01-01", Array{"a", 1, 2.5, true}}, {"empty", Array{}}, {"date", Date(1.5)}, {"data", Data{9}}};
    coder.encodeObject(forecast, "forecastDictonary");
    Result<Data> data = coder.finishEncoding();
    ASSERT_TRUE(data.ok());

    // The key names stand in the archive as they were given.
    Value archive = PropertyListSerialization::propertyListWithData(*data).value();
    EXPECT_EQ(archive["$archiver"], Value("ZEKeyedArchiver"));
    EXPECT_EQ(archive["$top"].asDictionary()->keys(),
        (std::vector<std::string>{"flag", "int32", "int64", "float", "double", "$$dollar", "forecastDictonary"}));

    // The allow-list can be empty because only plain values are read and no class has to be looked
    // up.
    auto reader = KeyedUnarchiver::initForReadingFromData(*data, {});
    ASSERT_TRUE(reader.ok());
    KeyedUnarchiver& in = **reader;
    EXPECT_TRUE(in.decodeBoolForKey("flag"));
    EXPECT_EQ(in.decodeInt32ForKey("int32"), -7);
    EXPECT_EQ(in.decodeInt64ForKey("int64"), std::int64_t{1} << 40);
    // Widening a float is exact, so this yields the double value of 0.1f and not 0.1. The line
    // below goes the other way and narrows.
    EXPECT_EQ(in.decodeDoubleForKey("float"), static_cast<double>(0.1f));
    EXPECT_EQ(in.decodeFloatForKey("double"), 0.1f);
    EXPECT_EQ(in.decodeDoubleForKey("double"), 0.1);
    EXPECT_EQ(in.decodeStringForKey("$dollar"), "tekst");
    EXPECT_EQ(in.decodeValueForKey("forecastDictonary"), forecast);
    // A missing key gives zero or nil and is no error. The check that no error is set must come
    // before the deliberate mismatch further down.
    EXPECT_FALSE(in.containsValueForKey("missing"));
    EXPECT_EQ(in.decodeFloatForKey("missing"), 0.0f);
    EXPECT_TRUE(in.decodeObjectForKey("missing").isNil());
    EXPECT_FALSE(in.error());

    // Widths are checked on the way back: 2^40 is no 32-bit integer, a string is no float.
    EXPECT_EQ(in.decodeInt32ForKey("int64"), 0);
    // The 0 returned above looks the same as a stored zero or a missing key; only error() tells a
    // caller that the value was refused.
    ASSERT_TRUE(in.error());
    EXPECT_EQ(in.error()->code(), kCoderReadCorruptError);
}

TEST_F(KeyedArchiverTest, AKeyEncodedTwiceKeepsItsPlaceAndTakesTheLaterValue)
{
    KeyedArchiver coder;
    coder.encodeInteger(1, "first");
    coder.encodeObject(Value("old"), "second");
    coder.encodeInteger(3, "third");
    // Replaces a string by a double, so the later call changes the kind of the value too, while
    // the key stays between "first" and "third".
    coder.encodeDouble(2.5, "second");
    Result<Data> data = coder.finishEncoding();
    ASSERT_TRUE(data.ok());
    Value archive = PropertyListSerialization::propertyListWithData(*data).value();
    EXPECT_EQ(archive["$top"].asDictionary()->keys(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(archive["$top"]["second"], Value(2.5));
}

// Objects of one class most often write the keys of the one before in the same order; any other
// order, a key written twice or a key more still keeps each key once, at its first place: the
// archive is the one of objects that write each key once, with its last value.
TEST_F(KeyedArchiverTest, ObjectsOfOneClassKeepTheirOwnKeys)
{
    using Keys = std::vector<std::string>;
    // Neighbouring rows matter as much as the rows themselves, since each object is encoded right
    // after the one above it: the same keys again, a repeat in the middle or at the end, the
    // reverse order, a shorter list and a longer one.
    const std::vector<Keys> lists = {
        {"a", "b", "c"},
        {"a", "b", "c"},
        {"a", "a", "b", "c"},
        {"a", "b", "b", "c", "a"},
        {"c", "b", "a"},
        {"b", "b", "a"},
        {"a", "b"},
        {"a", "b", "c", "d"},
        {"a", "b", "c", "d", "c"},
    };
    std::vector<std::shared_ptr<KeyList>> written;
    std::vector<std::shared_ptr<KeyList>> once;
    for (const Keys& keys : lists) {
        written.push_back(std::make_shared<KeyList>());
        once.push_back(std::make_shared<KeyList>());
        for (std::size_t position = 0; position < keys.size(); ++position) {
            // The position serves as the value, so it shows which write won. For a, b, b, c, a the
            // result is a = 4, b = 2, c = 3, in that order.
            const auto value = static_cast<std::int64_t>(position);
            written.back()->fields.emplace_back(keys[position], value);
            auto& fields = once.back()->fields;
            // Builds the expected form by plain search: a key seen before keeps its place and only
            // takes the new value.
            auto it = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == keys[position]; });
            if (it == fields.end())
                fields.emplace_back(keys[position], value);
            else
                it->second = value;
        }
    }
    // All lists go into one archive, so whatever the archiver remembers from one object is at work
    // for the next. Comparing bytes also shows that a replaced value leaves no trace behind.
    const Data data = KeyedArchiver::archivedDataWithRootObject(CodedObject::arrayOfObjects(written)).value();
    EXPECT_EQ(data, KeyedArchiver::archivedDataWithRootObject(CodedObject::arrayOfObjects(once)).value());
}

// The typed forms write what a string or date Value writes, and refuse what it refuses.
TEST_F(KeyedArchiverTest, StringsAndDatesWriteWhatTheirValuesWrite)
{
    // Makes the same calls in the same order either way and differs only in which form writes the
    // strings and dates, so a difference in the bytes can come only from that.
    const auto archive = [](bool typed) {
        KeyedArchiver coder;
        const auto string = [&](std::string_view text, std::string_view key) {
            typed ? coder.encodeString(text, key) : coder.encodeObject(Value(text), key);
        };
        const auto date = [&](Date when, std::string_view key) {
            typed ? coder.encodeDate(when, key) : coder.encodeObject(Value(when), key);
        };
        string("Oslo", "name");
        // In the typed run an equal string has just gone through encodeString, so the two forms
        // must also agree on how a repeated string is stored.
        coder.encodeObject(Value("Oslo"), "shared");
        string("", "empty");
        date(Date(788961600.5), "updated");
        string("Tromsø", "$name");
        date(Date(-1e9), "old");
        return coder.finishEncoding().value();
    };
    EXPECT_EQ(archive(true), archive(false));

    // The length 3 is given because the text holds a NUL; taken as a C string it would end there
    // and leave a harmless "a".
    const std::vector<std::pair<const char*, std::function<void(KeyedArchiver&)>>> refused = {
        {"a NUL in a string", [](KeyedArchiver& c) { c.encodeString(std::string_view("a\0b", 3), "text"); }},
        {"a date after 2069", [](KeyedArchiver& c) { c.encodeDate(Date(3.0e9), "date"); }},
    };
    // The encoding calls return nothing, so the refusal first shows in finishEncoding. Each case
    // gets its own coder, which keeps one failure from hiding the next.
    for (const auto& [name, encode] : refused) {
        KeyedArchiver coder;
        encode(coder);
        Result<Data> data = coder.finishEncoding();
        ASSERT_FALSE(data.ok()) << name;
        EXPECT_EQ(data.error().code(), kPropertyListWriteInvalidError) << name;
    }
}

// What a property list cannot hold fails the archive with the write error, never a damaged file.
TEST_F(KeyedArchiverTest, WhatAPropertyListCannotHoldIsRefused)
{
    const std::string withNul("a\0b", 3);
    // A NUL is tried in each place a string can stand: as a value, as a coder key and as a key
    // inside a dictionary. A check on values alone would miss the other two.
    const std::vector<std::pair<const char*, std::function<void(KeyedArchiver&)>>> cases = {
        {"a NUL in a string", [&](KeyedArchiver& c) { c.encodeObject(Value(withNul), "text"); }},
        {"a NUL in a key", [&](KeyedArchiver& c) { c.encodeInteger(1, withNul); }},
        {"a NUL in a dictionary key", [&](KeyedArchiver& c) { c.encodeObject(Value(Dictionary{{withNul, 1}}), "d"); }},
        {"a date before 1933", [](KeyedArchiver& c) { c.encodeObject(Value(Date(-3.0e9)), "date"); }},
        {"a date that is no number", [](KeyedArchiver& c) { c.encodeObject(Value(Date(std::nan(""))), "date"); }},
    };
    for (const auto& [name, encode] : cases) {
        KeyedArchiver coder;
        // A valid value goes in first, so the test shows that one bad entry fails the whole
        // archive and that the good part is not handed out alone.
        coder.encodeInteger(1, "fine");
        encode(coder);
        Result<Data> data = coder.finishEncoding();
        ASSERT_FALSE(data.ok()) << name;
        EXPECT_EQ(data.error().code(), kPropertyListWriteInvalidError) << name;
    }
}

TEST_F(KeyedArchiverTest, ClassesOutsideTheAllowListAreRefused)
{
    // The place sits inside an array, so the allow-list must hold for objects met along the way
    // and not just for a single root.
    Data data = KeyedArchiver::archivedDataWithRootObject(CodedObject::arrayOfObjects(std::vector{oslo()})).value();
    Result<CodedObject> refused = KeyedUnarchiver::unarchivedObjectOfClasses({"SomethingElse"}, data);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code(), kCoderReadCorruptError);
    EXPECT_NE(refused.error().localizedDescription().find("TestPlace"), std::string::npos);

    Result<CodedObject> allowed = KeyedUnarchiver::unarchivedObjectOfClasses({"TestPlace"}, data);
    ASSERT_TRUE(allowed.ok());
    EXPECT_EQ(allowed->arrayOfObjectsOfClass<TestPlace>()->front()->name, "Oslo");

    // An allowed name without a registered class is refused too.
    class Unregistered : public Coding {
        std::string classNameForCoder() const override { return "Unregistered"; }
        void encodeWithCoder(KeyedArchiver&) const override {}
    };
    // Writing needs no registration, only the name the object gives itself. The refusal therefore
    // comes from the reader, which asks for both an allowed name and a registered class.
    Data unknown = KeyedArchiver::archivedDataWithRootObject(std::make_shared<Unregistered>()).value();
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses({"Unregistered"}, unknown).ok());
}

TEST_F(KeyedArchiverTest, DamagedArchivesGiveAnErrorNeverACrash)
{
    // A cycle cannot be written...
    auto loop = std::make_shared<Loop>();
    loop->next = loop;
    Result<Data> refused = KeyedArchiver::archivedDataWithRootObject(loop);
    // Breaks the ownership cycle so the object can be freed, and does so before the assertion,
    // which would leave the test early on failure. The archive written next needs the loop open as
    // well.
    loop->next.reset();
    ASSERT_FALSE(refused.ok());
    // ...and one made by hand is refused when read.
    Value archive = PropertyListSerialization::propertyListWithData(KeyedArchiver::archivedDataWithRootObject(loop).value()).value();
    // The root entry under "$top" holds only {"$ref": n}, where n is the object's position in
    // "$objects".
    const std::int64_t rootIndex = *archive["$top"]["root"]["$ref"].asInteger();
    Array objects = *archive["$objects"].asArray();
    // Points the object's "next" at its own index, a cycle the archiver itself would not write.
    // The changed array is a copy, so it has to be set back into the archive afterwards.
    objects[static_cast<std::size_t>(rootIndex)].asDictionary()->set("next", Dictionary{{"$ref", rootIndex}});
    archive.asDictionary()->set("$objects", objects);
    Data cyclic = PropertyListSerialization::dataWithPropertyList(archive, PropertyListFormat::Binary).value();
    Result<CodedObject> cycle = KeyedUnarchiver::unarchivedObjectOfClasses({"Loop"}, cyclic);
    ASSERT_FALSE(cycle.ok());
    EXPECT_NE(cycle.error().localizedDescription().find("cycle"), std::string::npos);

    auto root = oslo();
    root->children = {oslo()};
    Data good = KeyedArchiver::archivedDataWithRootObject(root).value();
    // Parses the good archive anew on each call, so every case carries just its own change and the
    // result is again a well-formed binary property list. Such damage gets past the property list
    // reader and must be caught by the unarchiver.
    auto rewrite = [&](auto&& change) {
        Value archive = PropertyListSerialization::propertyListWithData(good).value();
        change(*archive.asDictionary());
        return PropertyListSerialization::dataWithPropertyList(archive, PropertyListFormat::Binary).value();
    };
    const std::pair<const char*, Data> cases[] = {
        {"empty", Data{}},
        {"truncated", Data(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"not an archive", PropertyListSerialization::dataWithPropertyList(Dictionary{{"a", 1}}, PropertyListFormat::Binary).value()},
        {"future version", rewrite([](Dictionary& a) { a.set("$version", 99); })},
        {"no objects", rewrite([](Dictionary& a) { a.set("$objects", Array{}); })},
        {"reference out of range", rewrite([](Dictionary& a) { a.set("$top", Dictionary{{"root", Dictionary{{"$ref", 10000}}}}); })},
        {"negative reference", rewrite([](Dictionary& a) { a.set("$top", Dictionary{{"root", Dictionary{{"$ref", -1}}}}); })},
        {"root is no reference", rewrite([](Dictionary& a) { a.set("$top", Dictionary{{"root", "x"}}); })},
        {"objects replaced by strings", rewrite([](Dictionary& a) {
             Array objects = *a.find("$objects")->asArray();
             for (std::size_t i = 1; i < objects.size(); ++i)
                 if (objects[i].isDictionary())
                     objects[i] = Value("x");
             // The new list has the dictionary at index 1, and its "$class" refers to index 1 too,
             // so the object is named as its own class.
             a.set("$objects", Value(Array{objects[0], Dictionary{{"$class", Dictionary{{"$ref", 1}}}}}));
         })},
    };
    // Damage to the bytes and damage to the structure must give the same error code, so callers
    // need only one check for an unreadable archive.
    for (const auto& [name, data] : cases) {
        Result<CodedObject> decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"TestPlace"}, data);
        ASSERT_FALSE(decoded.ok()) << name;
        EXPECT_EQ(decoded.error().code(), kCoderReadCorruptError) << name;
    }
    // Flipping any single byte either still decodes or fails cleanly.
    for (std::size_t i = 0; i < good.size(); ++i) {
        // Starts from the good bytes each time so that changes do not add up. XOR with a nonzero
        // value alters the byte whatever it was, and the result is ignored because a flip within a
        // name, for example, can still decode.
        Data damaged = good;
        damaged[i] ^= 0x5A;
        (void)KeyedUnarchiver::unarchivedObjectOfClasses({"TestPlace"}, damaged);
    }
}

TEST_F(KeyedArchiverTest, ArchivesRoundTripThroughUserDefaults)
{
    // The container is set up before the reset, so that shared instances made from here on start
    // with it in place.
    platform::testing::TemporaryContainer container;
    platform::SharedInstances::resetAll();
    auto places = std::vector{oslo()};
    UserDefaults::standardUserDefaults()->setObject(KeyedArchiver::archivedDataWithRootObject(CodedObject::arrayOfObjects(places)).value(),
        "ZEPlaceManagerLastVisitedKey");
    // Drops the instance that took the value, so the read below goes through a newly made one and
    // not through what the first still held in memory.
    platform::SharedInstances::resetAll();

    std::optional<Data> stored = UserDefaults::standardUserDefaults()->dataForKey("ZEPlaceManagerLastVisitedKey");
    ASSERT_TRUE(stored);
    Result<CodedObject> decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"TestPlace"}, *stored);
    ASSERT_TRUE(decoded.ok());
    auto restored = decoded->arrayOfObjectsOfClass<TestPlace>();
    ASSERT_TRUE(restored && restored->size() == 1);
    EXPECT_EQ(restored->front()->latitude, static_cast<double>(59.91273f));
    // Resets once more while the container still exists, since that is destroyed only at the end
    // of the scope. Later tests then do not inherit defaults tied to it.
    platform::SharedInstances::resetAll();
}
