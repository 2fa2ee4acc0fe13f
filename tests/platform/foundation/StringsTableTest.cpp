#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StringsTable.h"
#include "tests/support/SourceTree.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

const std::string kFixtures = platform::testing::sourceTree() + "/tests/platform/foundation/fixtures/TestBundle";

Data stringsFile(std::string_view s) { return Data(s.begin(), s.end()); }

} // namespace

TEST(StringsTableTest, ParsesCommentsEscapesAndUnquotedTokens)
{
    Result<Dictionary> table = StringsTable::tableWithContentsOfFile(kFixtures + "/en.lproj/Localizable.strings");
    ASSERT_TRUE(table.ok()) << table.error().description();
    EXPECT_EQ(table->keys(), (std::vector<std::string>{"ZECommonNow", "ZECommonTo", "OnlyInEnglish", "Escapes", "unquoted_key", "KeyAlone"}));
    EXPECT_EQ(*table->find("ZECommonTo"), Value("to"));
    EXPECT_EQ(*table->find("Escapes"), Value("Say \"hi\"\\n\ttab\nline \u00F8 A\u030A \U0001F600"));
    EXPECT_EQ(*table->find("unquoted_key"), Value("unquoted.value"));
    EXPECT_EQ(*table->find("KeyAlone"), Value("KeyAlone"));
}

TEST(StringsTableTest, ReadsUtf16InBothByteOrdersAndUtf8WithAByteOrderMark)
{
    Result<Dictionary> little = StringsTable::tableWithContentsOfFile(kFixtures + "/nb.lproj/Localizable.strings");
    ASSERT_TRUE(little.ok()) << little.error().description();
    EXPECT_EQ(*little->find("ZECommonNow"), Value("Nå"));
    EXPECT_EQ(*little->find("Blåbær"), Value("Tromsø \u2013 \U0001F600"));

    Result<Dictionary> big = StringsTable::tableWithContentsOfFile(kFixtures + "/nb.lproj/Other.strings");
    ASSERT_TRUE(big.ok()) << big.error().description();
    EXPECT_EQ(*big->find("Table"), Value("Other table"));

    Result<Dictionary> bom = StringsTable::tableWithContentsOfFile(kFixtures + "/nn.lproj/Localizable.strings");
    ASSERT_TRUE(bom.ok()) << bom.error().description();
    EXPECT_EQ(bom->keys(), (std::vector<std::string>{"ZECommonNow", "ZECommonTo"}));
}

TEST(StringsTableTest, EdgeCases)
{
    struct Case {
        const char* name;
        std::string text;
        Dictionary expected;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"only comments", "/* a */ // b\n", {}},
        {"later key wins", R"("k" = "1"; "k" = "2";)", {{"k", "2"}}},
        {"octal and single quote", R"("k" = "\101\'";)", {{"k", "A'"}}},
        {"lone surrogate", R"("k" = "\UD800x";)", {{"k", "\uFFFDx"}}},
        {"no space", R"("a"="b";"c"="d";)", {{"a", "b"}, {"c", "d"}}},
        {"multi-line value", "\"k\" = \"one\ntwo\";", {{"k", "one\ntwo"}}},
    };
    for (const Case& c : cases) {
        Result<Dictionary> table = StringsTable::parse(stringsFile(c.text));
        ASSERT_TRUE(table.ok()) << c.name << ": " << table.error().description();
        EXPECT_EQ(*table, c.expected) << c.name;
    }
}

TEST(StringsTableTest, MalformedTablesNameTheLine)
{
    const struct {
        const char* name;
        std::string text;
        const char* line;
    } cases[] = {
        {"missing semicolon", "\"a\" = \"b\";\n\"c\" = \"d\"\n", "line 3"},
        {"missing value", "\"a\" = ;", "line 1"},
        {"unterminated string", "\n\"a\" = \"b;", "line 2"},
        {"unterminated comment", "/* never closed", "line 1"},
        {"invalid utf-8", "\"a\" = \"\xC3\x28\";", "line 1"},
        {"odd utf-16", std::string("\xFF\xFE\x22", 3), "line 1"},
        {"missing equals", "\"a\" \"b\";", "line 1"},
    };
    for (const auto& c : cases) {
        Result<Dictionary> table = StringsTable::parse(stringsFile(c.text));
        ASSERT_FALSE(table.ok()) << c.name;
        EXPECT_EQ(table.error().code(), kPropertyListReadCorruptError) << c.name;
        EXPECT_NE(table.error().localizedDescription().find(c.line), std::string::npos) << c.name << ": " << table.error().localizedDescription();
    }
}
