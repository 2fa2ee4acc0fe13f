#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PropertyListSerialization.h"

#include <gtest/gtest.h>

#include <algorithm>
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
