/*
 * Checks the dynamic value type and its dictionary: which type a C++ initialiser selects, how keys
 * are ordered and replaced, and how nested values are read, changed and printed. Reading through
 * brackets gives null for whatever is absent, while the pointer accessors reach into the stored
 * value to change it.
 */
#include "platform/core/Value.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(ValueTest, KeepsBooleansIntegersAndDoublesApart)
{
    Value b = true, i = 1, d = 1.0;
    EXPECT_EQ(b.type(), Value::Type::Bool);
    EXPECT_EQ(i.type(), Value::Type::Integer);
    EXPECT_EQ(d.type(), Value::Type::Double);
    EXPECT_NE(b, i);
    EXPECT_NE(i, d);
    // asDouble() does not convert an integer; asNumber() does, giving 1.0 for 1.
    EXPECT_FALSE(i.asDouble());
    EXPECT_EQ(i.asNumber(), 1.0);
    EXPECT_FALSE(b.asInteger());
    // A string literal is a string, never a bool through pointer conversion.
    EXPECT_EQ(Value("x").type(), Value::Type::String);
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndReplacesInPlace)
{
    Dictionary d{{"b", 1}, {"a", 2}, {"c", 3}};
    // "a" exists already, so it keeps its second place and only its value changes.
    d.set("a", "two");
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(*d.find("a"), Value("two"));
    EXPECT_TRUE(d.erase("b"));
    EXPECT_FALSE(d.erase("b"));
    EXPECT_EQ(d.keys(), (std::vector<std::string>{"a", "c"}));
}

// Readers build dictionaries from the entries they read; a repeated key behaves as set() would.
TEST(ValueTest, DictionaryFromEntriesKeepsFirstPlacesAndLastValues)
{
    // In "repeated", b and a take the first two places and c the third; the later "three" and 5
    // only overwrite the values 1 and 2.
    const struct {
        const char* name;
        Dictionary::Entries entries;
        std::vector<std::string> keys;
        Dictionary expected;
    } cases[] = {
        {"none", {}, {}, Dictionary{}},
        {"distinct", {{"b", 1}, {"a", 2}}, {"b", "a"}, Dictionary{{"b", 1}, {"a", 2}}},
        {"repeated", {{"b", 1}, {"a", 2}, {"b", "three"}, {"c", 4}, {"a", 5}}, {"b", "a", "c"},
            Dictionary{{"b", "three"}, {"a", 5}, {"c", 4}}},
        // Long keys live outside the string, short ones inside: both are found again.
        {"long keys", {{std::string(40, 'k'), 1}, {"k", 2}, {std::string(40, 'k'), 3}}, {std::string(40, 'k'), "k"},
            Dictionary{{std::string(40, 'k'), 3}, {"k", 2}}},
    };
    for (const auto& c : cases) {
        Dictionary built;
        for (const Dictionary::Entry& entry : c.entries)
            built.set(entry.key, entry.value);
        const Dictionary made = Dictionary::fromEntries(c.entries);
        // Keys are compared separately because dictionary equality ignores their order.
        EXPECT_EQ(made.keys(), c.keys) << c.name;
        EXPECT_EQ(made.keys(), built.keys()) << c.name;
        EXPECT_EQ(made, c.expected) << c.name;
    }
}

TEST(ValueTest, DictionaryEqualityIgnoresOrder)
{
    EXPECT_EQ(Value(Dictionary{{"a", 1}, {"b", 2}}), Value(Dictionary{{"b", 2}, {"a", 1}}));
    EXPECT_NE(Value(Dictionary{{"a", 1}}), Value(Dictionary{{"a", 1}, {"b", 2}}));
    // Equality reaches the type of each value: integer 1 and double 1.0 differ.
    EXPECT_NE(Value(Dictionary{{"a", 1}}), Value(Dictionary{{"a", 1.0}}));
}

TEST(ValueTest, LookupsNeverFail)
{
    Value v = Dictionary{{"list", Array{1, "two"}}, {"n", 5}};
    EXPECT_EQ(v["list"][1], Value("two"));
    // The list has two elements, so index 7 gives null. A null can be looked into again, which
    // lets chains run past the first missing step.
    EXPECT_TRUE(v["list"][7].isNull());
    EXPECT_TRUE(v["missing"]["deeper"].isNull());
    EXPECT_TRUE(v["n"]["x"].isNull());
    EXPECT_TRUE(Value(3)[0].isNull());
}

TEST(ValueTest, NestedMutationThroughPointers)
{
    Value v = Dictionary{{"inner", Dictionary{}}};
    // Both accessors point into v itself; working on a copy would leave v unchanged.
    v.asDictionary()->find("inner")->asDictionary()->set("k", Data{1, 2});
    EXPECT_EQ(v["inner"]["k"], Value(Data{1, 2}));
}

TEST(ValueTest, DebugDescription)
{
    // Entries print in insertion order. Quotes are escaped, 2.0 keeps its decimal to stay apart
    // from an integer, and bytes are grouped in fours, giving "deadbeef 01".
    Value v = Dictionary{{"name", "Oslo \"sentrum\""}, {"n", 3}, {"d", 2.0}, {"ok", false}, {"raw", Data{0xde, 0xad, 0xbe, 0xef, 0x01}},
        {"list", Array{}}, {"none", nullptr}};
    EXPECT_EQ(v.debugDescription(),
        "{\n"
        "    \"name\" = \"Oslo \\\"sentrum\\\"\";\n"
        "    \"n\" = 3;\n"
        "    \"d\" = 2.0;\n"
        "    \"ok\" = false;\n"
        "    \"raw\" = <deadbeef 01>;\n"
        "    \"list\" = ();\n"
        "    \"none\" = <null>;\n"
        "}");
}
