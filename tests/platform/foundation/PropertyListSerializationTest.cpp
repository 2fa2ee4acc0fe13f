#include "platform/foundation/BinaryPropertyList.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PropertyListSerialization.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <memory>
#include <string>

using namespace platform;

namespace {

Value sample()
{
    return Dictionary{
        {"zeta", "first key written"},
        {"bool", true},
        {"negative", std::int64_t{-42}},
        {"big", std::int64_t{1} << 40},
        {"real", 59.91273},
        {"unicode", "Tromsø \u2013 Blåbær"},
        {"data", Data{0, 1, 2, 255}},
        {"date", Date(788961600.0)},
        {"alpha", Array{1, 2.5, "three", Array{}, Dictionary{}}},
        {"nested", Dictionary{{"b", 1}, {"a", Dictionary{{"deep", false}}}}},
    };
}

Data bytes(std::string_view s) { return Data(s.begin(), s.end()); }

class PropertyListRoundTrip : public ::testing::TestWithParam<PropertyListFormat> {};

} // namespace

TEST_P(PropertyListRoundTrip, KeepsEveryTypeAndTheKeyOrder)
{
    Result<Data> encoded = PropertyListSerialization::dataWithPropertyList(sample(), GetParam());
    ASSERT_TRUE(encoded.ok()) << encoded.error().description();
    PropertyListFormat found = GetParam() == PropertyListFormat::XML ? PropertyListFormat::Binary : PropertyListFormat::XML;
    Result<Value> decoded = PropertyListSerialization::propertyListWithData(*encoded, &found);
    ASSERT_TRUE(decoded.ok()) << decoded.error().description();
    EXPECT_EQ(found, GetParam());
    EXPECT_EQ(*decoded, sample()) << decoded->debugDescription();
    EXPECT_EQ(decoded->asDictionary()->keys(), sample().asDictionary()->keys());
    EXPECT_TRUE((*decoded)["negative"].isInteger());
    EXPECT_TRUE((*decoded)["alpha"][1].isDouble());
}

TEST_P(PropertyListRoundTrip, RefusesValuesWithoutAPropertyListForm)
{
    const Value cases[] = {
        Value(),
        Dictionary{{"k", Value()}},
        Value(std::string("a\0b", 3)),
        Value(Date::distantFuture()),
    };
    for (const Value& v : cases) {
        Result<Data> encoded = PropertyListSerialization::dataWithPropertyList(v, GetParam());
        ASSERT_FALSE(encoded.ok()) << v.debugDescription();
        EXPECT_EQ(encoded.error().code(), kPropertyListWriteInvalidError);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PropertyListRoundTrip,
    ::testing::Values(PropertyListFormat::XML, PropertyListFormat::Binary),
    [](const auto& info) { return info.param == PropertyListFormat::XML ? "XML" : "Binary"; });

TEST(PropertyListSerializationTest, ReadsHandWrittenXML)
{
    const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>no.ze.weather</string>
	<key>Count</key>
	<integer>-7</integer>
	<key>Ratio</key>
	<real>0.5</real>
	<key>Enabled</key>
	<false/>
	<key>When</key>
	<date>2026-01-01T12:00:00Z</date>
</dict>
</plist>
)";
    Result<Value> v = PropertyListSerialization::propertyListWithData(bytes(xml));
    ASSERT_TRUE(v.ok()) << v.error().description();
    EXPECT_EQ(*v, (Value(Dictionary{{"CFBundleIdentifier", "no.ze.weather"}, {"Count", -7}, {"Ratio", 0.5},
                      {"Enabled", false}, {"When", Date(788961600.0)}})));
}

TEST(PropertyListSerializationTest, DamagedInputIsAnErrorNotACrash)
{
    Data binary = PropertyListSerialization::dataWithPropertyList(sample(), PropertyListFormat::Binary).value();
    Data xml = PropertyListSerialization::dataWithPropertyList(sample(), PropertyListFormat::XML).value();
    // A binary list whose one key gets a NUL in place of its last character, as ASCII ("keyZ") or
    // as UTF-16 ("kéyZ").
    auto withNulInKey = [](const std::string& key, const std::string& last) {
        Data data = PropertyListSerialization::dataWithPropertyList(Value(Dictionary{{key, 1}}), PropertyListFormat::Binary).value();
        auto at = std::search(data.begin(), data.end(), last.begin(), last.end());
        EXPECT_NE(at, data.end()) << key;
        std::fill(at, at + static_cast<long>(last.size()), 0);
        return data;
    };
    const std::pair<const char*, Data> cases[] = {
        {"NUL in an ASCII key", withNulInKey("keyZ", "Z")},
        {"NUL in a UTF-16 key", withNulInKey("k\u00e9yZ", std::string("\0Z", 2))},
        {"empty", Data{}},
        {"garbage", bytes("not a plist at all")},
        {"truncated xml", Data(xml.begin(), xml.begin() + static_cast<long>(xml.size() / 2))},
        {"truncated binary", Data(binary.begin(), binary.begin() + static_cast<long>(binary.size() / 2))},
        {"binary header only", bytes("bplist00")},
    };
    for (const auto& [name, data] : cases) {
        Result<Value> v = PropertyListSerialization::propertyListWithData(data);
        ASSERT_FALSE(v.ok()) << name;
        EXPECT_EQ(v.error().code(), kPropertyListReadCorruptError) << name;
    }
    // Every single-byte corruption of the binary form either decodes or fails cleanly.
    for (std::size_t i = 8; i < binary.size(); ++i) {
        Data damaged = binary;
        damaged[i] ^= 0xA5;
        (void)PropertyListSerialization::propertyListWithData(damaged);
    }
}

TEST(PropertyListSerializationTest, DatePrecisionFollowsTheFormat)
{
    const Value when = Array{Date(788961600.25), Date(-86400.5)};
    Data binary = PropertyListSerialization::dataWithPropertyList(when, PropertyListFormat::Binary).value();
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(binary).value(), when);
    Data xml = PropertyListSerialization::dataWithPropertyList(when, PropertyListFormat::XML).value();
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(xml).value(), (Value(Array{Date(788961600.0), Date(-86400.0)})));
}

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using LibraryList = std::unique_ptr<void, PlistFree>;

// `value` as the property-list library writes it in binary, the way earlier versions of this
// system stored their files.
Data libraryBinary(const Value& value)
{
    Data xml = PropertyListSerialization::dataWithPropertyList(value, PropertyListFormat::XML).value();
    plist_t parsed = nullptr;
    plist_from_xml(reinterpret_cast<const char*>(xml.data()), static_cast<std::uint32_t>(xml.size()), &parsed);
    LibraryList root(parsed);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    Data out(bytes, bytes + length);
    plist_to_bin_free(bytes);
    return out;
}

// Our binary bytes as the property-list library reads them, brought back through its XML.
Result<Value> readByLibrary(const Data& binary)
{
    plist_t parsed = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(binary.data()), static_cast<std::uint32_t>(binary.size()), &parsed);
    if (!parsed)
        return Error::make("test", 1, "the library cannot read it");
    LibraryList root(parsed);
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    Data text(xml, xml + length);
    plist_to_xml_free(xml);
    return PropertyListSerialization::propertyListWithData(text);
}

// Lists that need long counts, wide references and wide offsets.
Value largeList(std::size_t items)
{
    Array array;
    for (std::size_t i = 0; i < items; ++i)
        array.emplace_back(i % 3 == 0 ? Value("item " + std::to_string(i)) : Value(static_cast<std::int64_t>(i) * -7919));
    return Dictionary{{"items", std::move(array)}, {"text", std::string(items, 'x')}};
}

// Every kind of object in every width: integers of 1 to 8 bytes and negative ones, reals, dates,
// data, ASCII and UTF-16 strings, short and long counts, shared strings and numbers, nesting.
Value mixedList(std::size_t items)
{
    Array array;
    for (std::size_t i = 0; i < items; ++i) {
        const auto n = static_cast<std::int64_t>(i);
        Array numbers;
        for (std::int64_t k = 0; k < n % 19; ++k)
            numbers.emplace_back(n * k * 977);
        array.emplace_back(Dictionary{
            {"index", n},
            {"negative", -n},
            {"wide", n << 33},
            {"half", static_cast<double>(n) * 0.5},
            {"when", Date(800000000.0 + static_cast<double>(n) * 3600)},
            {"name", "place " + std::to_string(i)},
            {"local", i % 7 == 0 ? Value("Tromsø " + std::to_string(i % 40)) : Value("Oslo")},
            {"raw", Data(i % 23, static_cast<std::uint8_t>(i))},
            {"flag", i % 2 == 0},
            {"numbers", std::move(numbers)},
        });
    }
    return array;
}

std::string sha256(const Data& data)
{
    return Digest::hexString(Digest::sha256(std::string_view(reinterpret_cast<const char*>(data.data()), data.size())));
}

} // namespace

// Stored files are read back from these bytes, so a faster writer must write the same ones: lists
// with one-, two- and four-byte references and offsets. The digests were taken from the first
// writer of the format.
TEST(PropertyListSerializationTest, BinaryBytesStayTheSame)
{
    struct Case {
        const char* name;
        Value value;
        unsigned referenceSize;
        std::size_t size;
        const char* digest;
    } cases[] = {
        {"sample", sample(), 1, 289, "4eb9fc2532f81729a3f5bc94c71210c4506c1b6edaaf36a21324ac20dd51b513"},
        {"under 256 objects", largeList(14), 1, 222, "ecc346495c4c3738ed830f1f1cd6a72afc320ac6b6df7172e37045062cb87dbc"},
        {"just over 256 objects", mixedList(20), 2, 3596, "6d8298b9f97efaa874e4a7b2679ad2907869bc944d2f7208da5a1d8076dad1f9"},
        {"thousands of objects", mixedList(900), 2, 181298, "1674c1be8777dc59d4cd5a2f8f9b626d7e110e4afd16617175ab1693e7c4e7df"},
        {"over 65 536 objects", mixedList(9000), 4, 2356996, "bb40e365a64c7d1956094912fec94ebd2ef05f37a9eff60499fb5f7ff4fc3b68"},
        {"a long text and 70 000 items", largeList(70000), 4, 1303062, "cee317f8a6b9c5ad7ad14bfb35b3177eca449202c251005e78288efd93c54e6b"},
    };
    for (const Case& c : cases) {
        const Data written = PropertyListSerialization::dataWithPropertyList(c.value, PropertyListFormat::Binary).value();
        EXPECT_EQ(written[written.size() - 25], c.referenceSize) << c.name << ": the trailer's reference size";
        EXPECT_EQ(written.size(), c.size) << c.name;
        EXPECT_EQ(sha256(written), c.digest) << c.name;
        // The releasing form writes the same bytes.
        Value copy = c.value;
        EXPECT_EQ(PropertyListSerialization::dataWithPropertyList(std::move(copy), PropertyListFormat::Binary).value(), written)
            << c.name;
        EXPECT_EQ(PropertyListSerialization::propertyListWithData(written).value(), c.value) << c.name;
    }
}

TEST(PropertyListSerializationTest, BinaryFilesOfThePropertyListLibraryStayReadableAndOursReadThere)
{
    // The library takes quadratic time over large lists: the largest one (four-byte references) is
    // only written and read back here.
    const std::pair<Value, bool> cases[] = {{sample(), true}, {largeList(14), true}, {largeList(15), true},
        {largeList(300), true}, {mixedList(40), true}, {Value("top-level string"), true}, {largeList(70000), false}};
    for (const auto& [value, withLibrary] : cases) {
        Data written = PropertyListSerialization::dataWithPropertyList(value, PropertyListFormat::Binary).value();
        EXPECT_EQ(PropertyListSerialization::propertyListWithData(written).value(), value);
        if (!withLibrary)
            continue;
        Result<Value> ours = PropertyListSerialization::propertyListWithData(libraryBinary(value));
        ASSERT_TRUE(ours.ok()) << ours.error().description();
        EXPECT_EQ(*ours, value);
        Result<Value> theirs = readByLibrary(written);
        ASSERT_TRUE(theirs.ok()) << theirs.error().description();
        EXPECT_EQ(*theirs, value);
    }
}

TEST(PropertyListSerializationTest, BinaryWritesEqualStringsAndNumbersOnce)
{
    const std::string text(200, 'w');
    Array repeated(1000, Value(text));
    repeated.insert(repeated.end(), 1000, Value(std::int64_t{123456789}));
    Data once = PropertyListSerialization::dataWithPropertyList(Value(Array{text, std::int64_t{123456789}}), PropertyListFormat::Binary).value();
    Data many = PropertyListSerialization::dataWithPropertyList(Value(repeated), PropertyListFormat::Binary).value();
    // Each repeat costs its reference and its offset, not another copy.
    EXPECT_LT(many.size(), once.size() + 2000 * 4);
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(many).value(), Value(repeated));
    // Three objects take one-byte references, though 2001 values were counted before writing: the
    // header, the array (marker, count, 2000 references), the string, the number, three two-byte
    // offsets and the trailer.
    EXPECT_EQ(many[many.size() - 25], 1u);
    EXPECT_EQ(many.size(), 8u + (4 + 2000) + (3 + 200) + 5 + 3 * 2 + 32);

    // A number first written while the list was small, and again once the list has grown, is still
    // one object: the array, the number and the strings between.
    Array late{std::int64_t{5000}};
    for (int i = 0; i < 2000; ++i)
        late.emplace_back("s" + std::to_string(i));
    late.emplace_back(std::int64_t{5000});
    const Data written = PropertyListSerialization::dataWithPropertyList(Value(late), PropertyListFormat::Binary).value();
    std::uint64_t objects = 0;
    for (std::size_t i = written.size() - 24; i < written.size() - 16; ++i)
        objects = (objects << 8) | written[i];
    EXPECT_EQ(objects, 1u + 1u + 2000u);
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(written).value(), Value(late));
}

// References take the width the final count of objects needs, whether the writer expected more
// objects than came or none at all.
TEST(PropertyListSerializationTest, BinaryReferencesTakeTheWidthTheObjectsNeed)
{
    const auto pair = [](std::size_t expected) {
        binary_plist::Encoder encoder;
        if (expected)
            encoder.expectObjects(expected);
        const binary_plist::Encoder::Container array = encoder.addArray(2);
        encoder.setMember(array, 0, encoder.addString("x"));
        encoder.setMember(array, 1, encoder.addInteger(1));
        return std::move(encoder).finish();
    };
    const Data unexpected = pair(0);
    EXPECT_EQ(unexpected[unexpected.size() - 25], 1u);
    for (std::size_t expected : {2u, 300u, 70000u})
        EXPECT_EQ(pair(expected), unexpected) << expected << " objects expected";

    binary_plist::Encoder growing;
    const binary_plist::Encoder::Container array = growing.addArray(300);
    Array numbers;
    for (std::int64_t i = 0; i < 300; ++i) {
        growing.setMember(array, static_cast<std::size_t>(i), growing.addInteger(100000 + i));
        numbers.emplace_back(100000 + i);
    }
    const Data widened = std::move(growing).finish();
    EXPECT_EQ(widened[widened.size() - 25], 2u);
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(widened).value(), Value(numbers));
}

// Dictionaries of a hundred thousand keys are read and written whole. (Each key was once looked
// for among all the keys before it, which kept this test busy for minutes.) The XML list is smaller:
// the library that parses it still inserts each key that way.
TEST(PropertyListSerializationTest, LargeDictionariesAreRead)
{
    constexpr int kKeys = 100000;
    constexpr int kXMLKeys = 20000;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    Dictionary::Entries entries;
    for (int i = 0; i < kKeys; ++i) {
        const std::string key = "key " + std::to_string(i);
        if (i < kXMLKeys)
            xml += "<key>" + key + "</key><integer>" + std::to_string(i) + "</integer>\n";
        entries.push_back({key, i});
    }
    xml += "</dict>\n</plist>\n";
    const Value expected(Dictionary::fromEntries(std::move(entries)));

    Result<Value> fromXML = PropertyListSerialization::propertyListWithData(Data(xml.begin(), xml.end()));
    ASSERT_TRUE(fromXML.ok()) << fromXML.error().description();
    ASSERT_EQ(fromXML->asDictionary()->size(), static_cast<std::size_t>(kXMLKeys));
    EXPECT_EQ((*fromXML)["key 12345"], Value(12345));

    const Data binary = PropertyListSerialization::dataWithPropertyList(expected, PropertyListFormat::Binary).value();
    // The form that releases what it has written writes the same bytes.
    Value copy = expected;
    EXPECT_EQ(PropertyListSerialization::dataWithPropertyList(std::move(copy), PropertyListFormat::Binary).value(), binary);
    Result<Value> fromBinary = PropertyListSerialization::propertyListWithData(binary);
    ASSERT_TRUE(fromBinary.ok()) << fromBinary.error().description();
    EXPECT_EQ(fromBinary->asDictionary()->keys(), expected.asDictionary()->keys());
    EXPECT_EQ((*fromBinary)["key 99999"], Value(99999));
}

TEST(PropertyListSerializationTest, BinaryListsThatShareOrNestThemselvesAreRefused)
{
    // A one-entry dictionary whose value refers past the object table, and its 20-character key.
    auto dictionaryWithABrokenValue = [] {
        std::vector<std::uint8_t> objects = {0xD1, 0x01, 0x07, 0x5F, 0x10, 20};
        objects.insert(objects.end(), 20, 'k');
        return objects;
    };
    // bplist00, objects from offset 8, a one-byte offset table, and the trailer.
    auto list = [](std::vector<std::uint8_t> objects, std::vector<std::uint8_t> offsets) {
        Data data(std::begin("bplist00"), std::end("bplist00") - 1);
        data.insert(data.end(), objects.begin(), objects.end());
        const auto table = static_cast<std::uint8_t>(data.size());
        data.insert(data.end(), offsets.begin(), offsets.end());
        Data trailer(32, 0);
        trailer[6] = 1;
        trailer[7] = 1;
        trailer[15] = static_cast<std::uint8_t>(offsets.size());
        trailer[31] = table;
        data.insert(data.end(), trailer.begin(), trailer.end());
        return data;
    };
    const std::pair<const char*, Data> cases[] = {
        {"array holding itself", list({0xA1, 0x00}, {8})},
        {"array shared twice", list({0xA2, 0x01, 0x01, 0xA0}, {8, 11})},
        {"dictionary with a number key", list({0xD1, 0x01, 0x01, 0x10, 0x05}, {8, 11})},
        {"reference past the table", list({0xA1, 0x07}, {8})},
        {"count past the end", list({0x5F, 0x10, 0xFF, 0x41}, {8})},
        // A key longer than the string's inline buffer, so its copy lives on the heap: that copy was
        // made before the value failed to decode and leaked (the leak checker fails the program).
        {"dictionary whose value fails to decode", list(dictionaryWithABrokenValue(), {8, 11})},
    };
    for (const auto& [name, data] : cases) {
        Result<Value> v = PropertyListSerialization::propertyListWithData(data);
        ASSERT_FALSE(v.ok()) << name;
        EXPECT_EQ(v.error().code(), kPropertyListReadCorruptError) << name;
    }
    // The same frame holds a well-formed list.
    EXPECT_EQ(PropertyListSerialization::propertyListWithData(list({0xA2, 0x01, 0x01, 0x10, 0x05}, {8, 11})).value(),
        Value(Array{5, 5}));
}

TEST(PropertyListSerializationTest, BinaryPiecesLendLargeDataAndMakeTheSameBytes)
{
    constexpr std::size_t kLendFrom = 64;
    const Data large(200, 'L');
    const Data atThreshold(kLendFrom, 'T');
    struct Case {
        const char* name;
        Value value;
        std::size_t lent; // how many data values are written from where they lie
    } cases[] = {
        {"large data as the whole list", large, 1},
        {"large data written last", Dictionary{{"small", Data{1, 2}}, {"large", large}}, 1},
        {"large data first, small after", Dictionary{{"large", large}, {"small", Data{3}}, {"n", 5}}, 1},
        {"at the threshold and just below", Array{atThreshold, Data(kLendFrom - 1, 'b')}, 1},
        {"one large value twice", Array{large, "between", large}, 2},
        {"large data among hundreds of objects", Array{Data(500, 1), mixedList(20), Data(300, 2), mixedList(900), large}, 3},
        {"large data nested", Dictionary{{"outer", Dictionary{{"inner", Array{Data{}, large}}}}, {"after", "text"}}, 1},
        {"nothing large", sample(), 0},
    };
    for (const Case& c : cases) {
        const Data whole = PropertyListSerialization::dataWithPropertyList(c.value, PropertyListFormat::Binary).value();
        const binary_plist::Pieces pieces = PropertyListSerialization::binaryPiecesWithPropertyList(c.value, kLendFrom).value();
        Data joined;
        std::size_t lent = 0;
        std::size_t lentBytes = 0;
        const auto* writtenBegin = reinterpret_cast<const char*>(pieces.written.data());
        for (std::string_view part : pieces.parts) {
            joined.insert(joined.end(), part.begin(), part.end());
            if (!part.empty() && (part.data() < writtenBegin || part.data() >= writtenBegin + pieces.written.size())) {
                ++lent;
                lentBytes += part.size();
            }
        }
        EXPECT_EQ(joined, whole) << c.name;
        EXPECT_EQ(pieces.size(), whole.size()) << c.name;
        EXPECT_EQ(lent, c.lent) << c.name << ": data values written from where they lie";
        EXPECT_EQ(pieces.written.size() + lentBytes, whole.size()) << c.name << ": lent bytes are not copied";
        EXPECT_EQ(PropertyListSerialization::propertyListWithData(joined).value(), c.value) << c.name;
    }
    // Values that cannot be written are refused in pieces too.
    EXPECT_FALSE(PropertyListSerialization::binaryPiecesWithPropertyList(Array{Value()}, kLendFrom).ok());
}

TEST(PropertyListSerializationTest, BinaryEncoderThatLendsDataFinishesWithTheSameBytes)
{
    const auto build = [](std::size_t lendFrom) {
        binary_plist::Encoder encoder;
        encoder.lendDataFrom(lendFrom);
        static const Data payload(300, 'p');
        const binary_plist::Encoder::Container array = encoder.addArray(3);
        encoder.setMember(array, 0, encoder.addData(payload));
        encoder.setMember(array, 1, encoder.addString("x"));
        encoder.setMember(array, 2, encoder.addData(payload));
        return std::move(encoder).finish();
    };
    EXPECT_EQ(build(16), build(~std::size_t{0}));
}
