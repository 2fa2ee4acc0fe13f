#include "services/crash/MDYUserLogging.h"

#include "services/crash/MDYException.h"
#include "tests/services/crash/CrashTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using mdytest::readFile;
namespace fs = std::filesystem;

class MDYUserLoggingTest : public mdytest::CrashContextTest {
protected:
    MDYKVEntries userKeys() { return MDYUserLoggingGetCompactedKVEntries(MDYUserLoggingKVKind::User, true).value_or(MDYKVEntries{}); }
};

TEST_F(MDYUserLoggingTest, NothingIsRecordedBeforeInitialisation)
{
    MDYUserLoggingRecordUserKeyValue("key", "value");
    EXPECT_FALSE(MDYUserLoggingGetCompactedKVEntries(MDYUserLoggingKVKind::User, true));
    EXPECT_FALSE(fs::exists(path("user_incremental_kv.mdyrecord")));
}

TEST_F(MDYUserLoggingTest, LastWriteWinsAndNoValueRemoves)
{
    ASSERT_TRUE(initialize());
    MDYUserLoggingRecordUserKeyValue("colour", "red");
    MDYUserLoggingRecordUserKeyValue("size", "large");
    MDYUserLoggingRecordUserKeyValue("colour", "green");
    MDYUserLoggingRecordUserKeyValue("colour", "a \"quoted\"\nvalue");
    MDYUserLoggingRecordUserKeyValue("size", std::nullopt);
    MDYUserLoggingRecordUserKeyValue(nullptr, "ignored");
    EXPECT_EQ(userKeys(), (MDYKVEntries{{"colour", "a \"quoted\"\nvalue"}}));
    EXPECT_TRUE(MDYUserLoggingGetCompactedKVEntries(MDYUserLoggingKVKind::Internal, true)->empty());
}

TEST_F(MDYUserLoggingTest, The64thWriteCompacts)
{
    ASSERT_TRUE(initialize());
    for (int i = 0; i < 63; ++i)
        MDYUserLoggingRecordUserKeyValue(("key" + std::to_string(i % 5)).c_str(), std::to_string(i));
    EXPECT_TRUE(fs::exists(path("user_incremental_kv.mdyrecord")));
    EXPECT_FALSE(fs::exists(path("user_compacted_kv.mdyrecord")));
    MDYUserLoggingRecordUserKeyValue("key0", "last");
    EXPECT_FALSE(fs::exists(path("user_incremental_kv.mdyrecord")));
    EXPECT_FALSE(fs::exists(path("user_compacted_kv.mdyrecord.tmp")));
    EXPECT_EQ(mdytest::strictSections(path("user_compacted_kv.mdyrecord")).size(), 5u);
    const MDYKVEntries keys = userKeys();
    ASSERT_EQ(keys.size(), 5u);
    EXPECT_EQ(keys.back(), (std::pair<std::string, std::string>{"key0", "last"}));
    // Later writes go to a new incremental file and apply over the compacted set.
    MDYUserLoggingRecordUserKeyValue("key1", std::nullopt);
    EXPECT_EQ(userKeys().size(), 4u);
}

// Over the limit, compaction keeps the keys written last (the original kept an arbitrary subset,
// which could drop the newest keys).
TEST_F(MDYUserLoggingTest, TruncationKeepsTheNewestKeys)
{
    data_.maxCustomKeys = 3;
    ASSERT_TRUE(initialize());
    for (int i = 0; i < 10; ++i)
        MDYUserLoggingRecordUserKeyValue(("key" + std::to_string(i)).c_str(), "v");
    MDYUserLoggingRecordUserKeyValue("key2", "rewritten");
    MDYUserLoggingCompactKVEntries(MDYUserLoggingKVKind::User);
    EXPECT_EQ(userKeys(), (MDYKVEntries{{"key8", "v"}, {"key9", "v"}, {"key2", "rewritten"}}));
    EXPECT_NE(readFile(path("sdk.log")).find("Truncating KV set, which is above max 3"), std::string::npos);
}

// A crash between writing the new compacted file and removing the incremental one loses nothing:
// the old compacted file is only ever replaced by rename.
TEST_F(MDYUserLoggingTest, CompactionNeverLeavesTheKeysMissing)
{
    ASSERT_TRUE(initialize());
    MDYUserLoggingRecordUserKeyValue("kept", "1");
    MDYUserLoggingCompactKVEntries(MDYUserLoggingKVKind::User);
    const std::string compacted = readFile(path("user_compacted_kv.mdyrecord"));
    MDYUserLoggingRecordUserKeyValue("added", "2");
    // A compaction that cannot write its temporary file keeps both files as they were.
    const std::string temporary = MDYUserLoggingKVTemporaryPath(path("user_compacted_kv.mdyrecord"));
    fs::create_directory(temporary);
    MDYUserLoggingCompactKVEntries(MDYUserLoggingKVKind::User);
    EXPECT_EQ(readFile(path("user_compacted_kv.mdyrecord")), compacted);
    EXPECT_TRUE(fs::exists(path("user_incremental_kv.mdyrecord")));
    EXPECT_EQ(userKeys(), (MDYKVEntries{{"kept", "1"}, {"added", "2"}}));
    fs::remove(temporary);
    // Both files holding the same key (the state after a crash right after the rename) reads the same.
    fs::copy_file(path("user_incremental_kv.mdyrecord"), path("saved"));
    MDYUserLoggingCompactKVEntries(MDYUserLoggingKVKind::User);
    fs::rename(path("saved"), path("user_incremental_kv.mdyrecord"));
    EXPECT_EQ(userKeys(), (MDYKVEntries{{"kept", "1"}, {"added", "2"}}));
}

TEST_F(MDYUserLoggingTest, ErrorsSwapBetweenABFiles)
{
    data_.maxCustomExceptions = 2;
    ASSERT_TRUE(initialize());
    auto record = [](int code) { MDYUserLoggingRecordError("Domain \"x\"", code, {{"k", "v"}}, {}); };
    record(1);
    record(2);
    EXPECT_EQ(MDYUserLoggingActivePath(MDYUserLoggingStorage::Error), path("errors_b.mdyrecord"));
    record(3);
    EXPECT_EQ(mdytest::strictSections(path("errors_a.mdyrecord")).size(), 2u);
    EXPECT_EQ(mdytest::strictSections(path("errors_b.mdyrecord")).size(), 1u);
    record(4);
    record(5); // B is full: A is emptied and written anew
    const auto a = mdytest::strictSections(path("errors_a.mdyrecord"));
    ASSERT_EQ(a.size(), 1u);
    const nlohmann::json& error = a[0]["error"];
    EXPECT_EQ(error["code"], 5);
    EXPECT_EQ(MDYFileHexDecodeString(error["domain"].get<std::string>()), "Domain \"x\"");
    EXPECT_FALSE(error["stacktrace"].empty());
    EXPECT_EQ(error["info"], nlohmann::json::parse(R"([["6b","76"]])"));
    EXPECT_FALSE(error.contains("extra_info"));
}

// A process killed in the middle of an append leaves a line without its end; the next launch's first
// append must not be glued onto it, or both records are one line that does not parse and is lost.
TEST_F(MDYUserLoggingTest, AnAppendAfterATornLineStartsOnAFreshLine)
{
    ASSERT_TRUE(initialize());
    struct Case {
        const char* what;
        std::string file;
        std::function<void()> append;
        std::function<void(const std::vector<nlohmann::json>& sections)> check;
    };
    const std::vector<Case> cases = {
        {"key-value", "user_incremental_kv.mdyrecord", [] { MDYUserLoggingRecordUserKeyValue("after", "tear"); },
            [this](const std::vector<nlohmann::json>&) {
                MDYUserLoggingCompactKVEntries(MDYUserLoggingKVKind::User);
                EXPECT_EQ(userKeys(), (MDYKVEntries{{"before", "tear"}, {"after", "tear"}}));
            }},
        {"error", "errors_a.mdyrecord", [] { MDYUserLoggingRecordError("after", 2, {}, {}); },
            [](const std::vector<nlohmann::json>& sections) {
                ASSERT_EQ(sections.size(), 2u);
                EXPECT_EQ(sections[1]["error"]["code"], 2);
            }},
        {"custom exception", "custom_exception_a.mdyrecord",
            [] { MDYExceptionRecord(MDYExceptionTypeCustom, "After", "tear", {}, false); },
            [](const std::vector<nlohmann::json>& sections) {
                ASSERT_EQ(sections.size(), 2u);
                EXPECT_EQ(MDYFileHexDecodeString(sections[1]["exception"]["name"].get<std::string>()), "After");
            }},
    };
    MDYUserLoggingRecordUserKeyValue("before", "tear");
    MDYUserLoggingRecordError("before", 1, {}, {});
    MDYExceptionRecord(MDYExceptionTypeCustom, "Before", "tear", {}, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What kill -9 leaves in the middle of a write: the start of a record and no newline.
        std::ofstream(path(c.file), std::ios::app) << "{\"kv\":{\"key\":\"6b";
        c.append();
        c.check(MDYFileParseSections(readFile(path(c.file))));
    }
}

TEST_F(MDYUserLoggingTest, SwitchedOffStoragesWriteNothing)
{
    data_.errorReportingEnabled = false;
    data_.customExceptionsEnabled = false;
    ASSERT_TRUE(initialize());
    MDYUserLoggingRecordError("domain", 1, {}, {});
    MDYExceptionRecord(MDYExceptionTypeCustom, "name", "reason", {}, false);
    EXPECT_FALSE(fs::exists(path("errors_a.mdyrecord")));
    EXPECT_FALSE(fs::exists(path("custom_exception_a.mdyrecord")));
}

TEST_F(MDYUserLoggingTest, CustomExceptionsGoToTheirFilesWithoutCrashSections)
{
    ASSERT_TRUE(initialize());
    MDYExceptionRecord(MDYExceptionTypeJavaScript, "TypeError", "x is \"undefined\"", {{0x1234, "f", 4, "lib", "", 0, "f"}}, true);
    const auto sections = mdytest::strictSections(path("custom_exception_a.mdyrecord"));
    ASSERT_EQ(sections.size(), 1u);
    const nlohmann::json& exception = sections[0]["exception"];
    EXPECT_EQ(exception["type"], "javascript");
    EXPECT_EQ(MDYFileHexDecodeString(exception["reason"].get<std::string>()), "x is \"undefined\"");
    EXPECT_EQ(exception["frames"][0]["pc"], 0x1234);
    EXPECT_EQ(MDYFileHexDecodeString(exception["frames"][0]["symbol"].get<std::string>()), "f");
    EXPECT_FALSE(exception["frames"][0].contains("file"));
    EXPECT_FALSE(fs::exists(path("exception.mdyrecord")));
}

} // namespace
