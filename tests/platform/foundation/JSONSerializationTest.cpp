/*
 * Pins how JSON text and Value trees convert into each other: which kind a number becomes, in what
 * order keys are written, and which text or values are refused. Reader and writer both return a
 * Result, so failures are checked through ok() and the error code. Output of the writer is also
 * fed back to the reader, so a key order or kind lost on the way shows up.
 */
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/JSONSerialization.h"

#include <gtest/gtest.h>
#include <string>

using namespace platform;

TEST(JSONSerializationTest, KeepsIntegersDoublesAndBooleansApart)
{
    // The last number is 2^64 - 1, above the largest signed 64-bit integer, so it is expected as a
    // double and not as a wrapped integer. 1e3 has no decimal point, yet its exponent alone makes
    // it a double.
    Result<Value> v = JSONSerialization::JSONObjectWithData(std::string_view(R"([1, 1.0, true, null, -3, 1e3, 18446744073709551615])"));
    ASSERT_TRUE(v.ok()) << v.error().description();
    const Array& a = *v->asArray();
    EXPECT_EQ(a[0], Value(1));
    EXPECT_EQ(a[1], Value(1.0));
    EXPECT_EQ(a[2], Value(true));
    EXPECT_TRUE(a[3].isNull());
    EXPECT_EQ(a[4], Value(-3));
    EXPECT_EQ(a[5], Value(1000.0));
    EXPECT_TRUE(a[6].isDouble());
    // Equality takes the kind into account, so the comparisons above check the kind as well as the
    // number.
    EXPECT_NE(a[0], a[1]);
    EXPECT_NE(a[0], a[2]);

    // 1.0 must keep its ".0" in the text, or it would be read back as an integer.
    Result<std::string> text = JSONSerialization::dataWithJSONObject(Array{a[0], a[1], a[2], a[3]});
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "[1,1.0,true,null]");
}

TEST(JSONSerializationTest, ObjectsKeepKeyOrderUnlessSortingIsAsked)
{
    const Value object = Dictionary{{"z", 1}, {"a", Dictionary{{"y", "ø"}, {"b", Array{}}}}};
    EXPECT_EQ(JSONSerialization::dataWithJSONObject(object).value(), R"({"z":1,"a":{"y":"ø","b":[]}})");
    EXPECT_EQ(JSONSerialization::dataWithJSONObject(object, JSONWriting::SortedKeys).value(), R"({"a":{"b":[],"y":"ø"},"z":1})");
    EXPECT_EQ(JSONSerialization::dataWithJSONObject(Dictionary{{"k", 1}}, JSONWriting::PrettyPrinted).value(), "{\n  \"k\": 1\n}");
    Result<Value> back = JSONSerialization::JSONObjectWithData(JSONSerialization::dataWithJSONObject(object).value());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->asDictionary()->keys(), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(*back, object);
}

TEST(JSONSerializationTest, BadInputGivesAClearError)
{
    // Every bracket is closed again in the case below, so nesting depth is the only thing wrong
    // with that text.
    const std::string deep(600, '[');
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"unterminated", R"({"a": 1)"},
        {"trailing garbage", R"({"a": 1} x)"},
        {"single quotes", "{'a': 1}"},
        {"invalid utf-8", "[\"\xC3\x28\"]"},
        {"fragment", "42"},
        {"too deep", deep + std::string(600, ']')},
    };
    for (const auto& c : cases) {
        Result<Value> v = JSONSerialization::JSONObjectWithData(std::string_view(c.text));
        ASSERT_FALSE(v.ok()) << c.name;
        EXPECT_EQ(v.error().code(), kPropertyListReadCorruptError) << c.name;
        EXPECT_FALSE(v.error().localizedDescription().empty()) << c.name;
    }
    EXPECT_EQ(JSONSerialization::JSONObjectWithData(std::string_view("42"), JSONReading::FragmentsAllowed).value(), Value(42));
}

TEST(JSONSerializationTest, RefusesValuesWithoutAJSONForm)
{
    // All but the last stand inside an array, so the element is the reason for the refusal and not
    // a bare top-level value. The bare string is refused only for being a fragment, and the same
    // text passes below with FragmentsAllowed.
    const Value cases[] = {
        Array{Data{1}},
        Array{Date(0)},
        Array{std::numeric_limits<double>::infinity()},
        Array{std::string("\xFF")},
        Value("fragment"),
    };
    for (const Value& v : cases) {
        EXPECT_FALSE(JSONSerialization::isValidJSONObject(v)) << v.debugDescription();
        Result<std::string> text = JSONSerialization::dataWithJSONObject(v);
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().code(), kPropertyListWriteInvalidError);
    }
    EXPECT_EQ(JSONSerialization::dataWithJSONObject("fragment", JSONWriting::FragmentsAllowed).value(), "\"fragment\"");
}
