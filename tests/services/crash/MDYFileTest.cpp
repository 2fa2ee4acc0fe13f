/*
 * These tests drive the MDYFile record writer through real files in a temporary test folder, then
 * check what landed on disk or what the reader parses back. Most writer tests pass a lambda to the
 * fixture's helper, which opens the record, runs the calls and closes it before reading the text.
 * Sections must be opened and closed around their hash or array, and each one becomes one line of
 * JSON. Other tests open records themselves to cover buffering, append offsets, file permissions,
 * links at a record's name and a swapped report folder. The last ones check how the reader treats
 * damaged lines and a missing file.
 */
#include "services/crash/MDYFile.h"

#include "tests/services/crash/CrashTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>

namespace {

using mdytest::readFile;

class MDYFileTest : public mdytest::CrashContextTest {
protected:
    // The text is read only after the close, so a buffered record has its last partial chunk on
    // disk by then. Open and close failures are reported with EXPECT, so the body still runs and
    // the caller gets whatever was written.
    std::string write(const std::function<void(MDYFile*)>& body, bool buffered = false)
    {
        const std::string file = path("test.mdyrecord");
        MDYFile record;
        EXPECT_TRUE(MDYFileInitWithPathMode(&record, file.c_str(), false, buffered));
        body(&record);
        EXPECT_TRUE(MDYFileClose(&record));
        return readFile(file);
    }
};

TEST_F(MDYFileTest, WritesTheLineFormat)
{
    const std::string text = write([](MDYFile* file) {
        MDYFileWriteSectionStart(file, "signal");
        MDYFileWriteHashStart(file);
        MDYFileWriteHashEntryUint64(file, "number", 11);
        MDYFileWriteHashEntryInt64(file, "code", -6);
        MDYFileWriteHashEntryInt64(file, "lowest", INT64_MIN);
        MDYFileWriteHashEntryUint64(file, "highest", UINT64_MAX);
        MDYFileWriteHashEntryString(file, "name", "SIGSEGV");
        MDYFileWriteHashEntryString(file, "code_name", nullptr);
        // An empty value given this way leaves out its key altogether: the expected text goes from
        // "code_name" straight to "reason". That differs from the null C string above, which keeps
        // its key and is written as null.
        MDYFileWriteHashEntryNSString(file, "absent", "");
        MDYFileWriteHashEntryHexEncodedString(file, "reason", "abc");
        MDYFileWriteHashEntryBoolean(file, "crashed", true);
        MDYFileWriteHashKey(file, "frames");
        MDYFileWriteArrayStart(file);
        MDYFileWriteArrayEntryUint64(file, 1);
        MDYFileWriteArrayEntryUint64(file, 2);
        MDYFileWriteArrayEnd(file);
        MDYFileWriteHashEnd(file);
        MDYFileWriteSectionEnd(file);
        MDYFileWriteSectionStart(file, "empty");
        MDYFileWriteHashStart(file);
        MDYFileWriteHashEnd(file);
        MDYFileWriteSectionEnd(file);
        MDYFileWriteSectionStart(file, "list");
        MDYFileWriteArrayStart(file);
        MDYFileWriteArrayEnd(file);
        MDYFileWriteSectionEnd(file);
    });
    // Each closed section ends with a newline, and commas stand only between entries, so empty
    // hashes and arrays come out as {} and []. The two 64-bit extremes are written in full decimal
    // digits, which shows that neither passes through a double or the wrong signedness.
    EXPECT_EQ(text,
        "{\"signal\":{\"number\":11,\"code\":-6,\"lowest\":-9223372036854775808,\"highest\":18446744073709551615,"
        "\"name\":\"SIGSEGV\",\"code_name\":null,\"reason\":\"616263\",\"crashed\":true,\"frames\":[1,2]}}\n"
        "{\"empty\":{}}\n{\"list\":[]}\n");
}

// Thread and queue names are arbitrary bytes: none of them may break the line they are on (a line
// that does not parse loses its whole section at the next launch).
TEST_F(MDYFileTest, HostilePlainStringsKeepTheLineParseable)
{
    // None of these names holds a NUL byte, so passing c_str() to the writer below loses nothing
    // and the lengths can be compared afterwards. The raw newline matters most, since unescaped it
    // would split the section over two lines.
    const std::vector<std::string> names = {
        "quote\"inside", "back\\slash", "new\nline", std::string("tab\tand\x01\x1f"), "\xff\xfe invalid",
        "truncated \xe2\x82", "caf\xc3\xa9 \xe2\x82\xac", "\x7f", "", "{\"}]",
    };
    const std::string text = write([&](MDYFile* file) {
        MDYFileWriteSectionStart(file, "thread_names");
        MDYFileWriteArrayStart(file);
        for (const std::string& name : names)
            MDYFileWriteArrayEntryString(file, name.c_str());
        MDYFileWriteArrayEnd(file);
        MDYFileWriteSectionEnd(file);
    });
    const std::vector<nlohmann::json> sections = MDYFileParseSections(text);
    ASSERT_EQ(sections.size(), 1u) << text;
    const nlohmann::json& read = sections[0]["thread_names"];
    ASSERT_EQ(read.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        // Only names that are valid UTF-8 can come back byte for byte. The invalid ones, at
        // indexes 4 and 5, are changed by the writer and checked on their own after the loop.
        if (MDYIsValidUTF8(names[i].data(), names[i].size())) {
            EXPECT_EQ(read[i].get<std::string>(), names[i]) << i;
        }
    }
    // Each invalid byte is replaced by one U+FFFD, which is ef bf bd in UTF-8. So ff fe gives two
    // of them, and the unfinished sequence e2 82 also gives two rather than one for the pair.
    EXPECT_EQ(read[4].get<std::string>(), "\xef\xbf\xbd\xef\xbf\xbd invalid");
    EXPECT_EQ(read[5].get<std::string>(), "truncated \xef\xbf\xbd\xef\xbf\xbd");
}

TEST_F(MDYFileTest, HexEncodedTextRoundTrips)
{
    const std::string reason = "a \"quoted\" reason\nwith \xe2\x82\xac";
    const std::string text = write([&](MDYFile* file) {
        MDYFileWriteSectionStart(file, "exception");
        MDYFileWriteHashStart(file);
        MDYFileWriteHashEntryHexEncodedString(file, "reason", reason.c_str());
        MDYFileWriteHashEnd(file);
        MDYFileWriteSectionEnd(file);
    });
    const auto sections = MDYFileParseSections(text);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(MDYFileHexDecodeString(sections[0]["exception"]["reason"].get<std::string>()), reason);
}

TEST(MDYFileHexDecodeTest, Decodes)
{
    // The optional separates text that decodes to nothing, which is an empty string, from bytes
    // that are refused because they are not UTF-8, which give nullopt.
    struct Case {
        const char* hex;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"616263", "abc"},
        {"616G63", "a"},        // stops at the first invalid pair
        {"61626", "ab"},        // an odd last digit is ignored
        {"4A4b", "JK"},         // either case
        {"", ""},
        {"ff", std::nullopt},   // not UTF-8
        {"610062", "a"},        // an encoded NUL ends the text
    };
    for (const Case& c : cases)
        EXPECT_EQ(MDYFileHexDecodeString(c.hex), c.text) << c.hex;
}

TEST_F(MDYFileTest, BufferedWritesFlushInChunksOf999)
{
    const std::string file = path("buffered.mdyrecord");
    MDYFile record;
    ASSERT_TRUE(MDYFileInitWithPathMode(&record, file.c_str(), false, true));
    const std::string bytes(2500, 'x');
    ASSERT_TRUE(MDYFileWriteBytes(&record, bytes.data(), bytes.size()));
    // Before the close only full chunks have reached the file: 2500 bytes make two chunks of 999,
    // which is 1998, and the other 502 wait in the record's buffer.
    EXPECT_EQ(readFile(file).size(), 1998u);
    EXPECT_EQ(record.pending, 502u);
    uint64_t size = 0;
    ASSERT_TRUE(MDYFileCloseWithOffset(&record, &size));
    EXPECT_EQ(size, 2500u);
    EXPECT_EQ(readFile(file), bytes);
}

TEST_F(MDYFileTest, AppendModeCountsTheExistingSize)
{
    const std::string file = path("append.mdyrecord");
    // The stream is a temporary, destroyed at the end of this statement, so its 5 bytes are on
    // disk before the record is opened. The 3 bytes written next bring the reported offset to 8.
    std::ofstream(file) << "1234\n";
    MDYFile record;
    ASSERT_TRUE(MDYFileInit(&record, file.c_str(), false));
    MDYFileWriteBytes(&record, "678", 3);
    uint64_t size = 0;
    ASSERT_TRUE(MDYFileCloseWithOffset(&record, &size));
    EXPECT_EQ(size, 8u);
    // Files the writer creates are the user's alone.
    const std::string created = path("created.mdyrecord");
    ASSERT_TRUE(MDYFileInit(&record, created.c_str(), false));
    MDYFileClose(&record);
    EXPECT_EQ(std::filesystem::status(created).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// A link someone planted at a record's name must not have the kit write into, or empty, the file
// it points to, nor a second name of a file elsewhere (a hard link) have it emptied before anything
// was checked; the record is simply not written.
TEST_F(MDYFileTest, ALinkAtARecordsNameIsNeverWrittenThrough)
{
    const std::string target = path("precious");
    struct Plant {
        const char* name;
        void (*plant)(const std::string& target, const std::string& at);
    };
    const Plant plants[] = {
        {"symbolic", [](const std::string& target, const std::string& at) { std::filesystem::create_symlink(target, at); }},
        {"hard", [](const std::string& target, const std::string& at) { std::filesystem::create_hard_link(target, at); }},
    };
    for (const Plant& plant : plants) {
        for (const bool append : {false, true}) {
            SCOPED_TRACE(std::string(plant.name) + (append ? ", appending" : ", replacing"));
            // The target is written afresh in every round, so damage done in one combination
            // cannot hide or cause a failure in the next.
            std::ofstream(target) << "keep me";
            // Each of the four combinations needs a name of its own, because creating a link fails
            // when something already exists at that path.
            const std::string at = path(std::string(plant.name) + (append ? "-appended.mdyrecord" : "-truncated.mdyrecord"));
            plant.plant(target, at);
            MDYFile record;
            EXPECT_FALSE(MDYFileInitWithPathMode(&record, at.c_str(), append, false));
            EXPECT_EQ(readFile(target), "keep me");
        }
    }
}

// The records of a run are written and removed from its report folder's descriptor, opened at
// start: the folder swapped for a link to a folder elsewhere afterwards leads nowhere.
TEST_F(MDYFileTest, RecordsAreWrittenFromTheReportFolderOpenedAtStart)
{
    const std::string folder = path("run");
    const std::string elsewhere = path("elsewhere");
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere + "/signal.mdyrecord") << "keep me";
    // The descriptor has to be opened before the rename below. It keeps referring to the same
    // directory when that directory is renamed, while the path comes to name the link to the other
    // folder.
    MDYFileSetRecordFolder((folder + "/").c_str(), ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::filesystem::rename(folder, folder + ".real");
    std::filesystem::create_directory_symlink(elsewhere, folder);

    const std::string record = folder + "/signal.mdyrecord";
    MDYFile file;
    ASSERT_TRUE(MDYFileInitWithPathMode(&file, record.c_str(), false, false));
    EXPECT_TRUE(MDYFileWriteBytes(&file, "x", 1));
    EXPECT_TRUE(MDYFileClose(&file));
    EXPECT_EQ(readFile(folder + ".real/signal.mdyrecord"), "x");
    // Both calls take paths under the swapped folder name, yet they must act on the renamed real
    // folder, where the record was just written.
    EXPECT_TRUE(MDYFileRename(record.c_str(), (folder + "/metadata.mdyrecord").c_str()));
    EXPECT_TRUE(MDYFileUnlink((folder + "/metadata.mdyrecord").c_str()));
    EXPECT_FALSE(std::filesystem::exists(folder + ".real/metadata.mdyrecord"));
    EXPECT_EQ(readFile(elsewhere + "/signal.mdyrecord"), "keep me");
    // One entry means that nothing was created beside the file placed there at the start. The
    // content check above would not notice an extra file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere), std::filesystem::directory_iterator()), 1);
}

TEST_F(MDYFileTest, OpeningAMissingDirectoryFails)
{
    MDYFile record;
    EXPECT_FALSE(MDYFileInit(&record, path("missing/file.mdyrecord").c_str(), false));
    EXPECT_FALSE(MDYFileIsOpen(&record));
    EXPECT_FALSE(MDYFileWriteBytes(&record, "x", 1));
}

TEST_F(MDYFileTest, ReaderSkipsLinesCutShort)
{
    ASSERT_TRUE(initialize());
    const std::string file = path("cut.mdyrecord");
    // Five lines: a whole section, one cut inside a string, a whole section, an array, and an
    // object with no final newline. The cut line does not parse and the array is not an object,
    // which leaves three sections.
    std::ofstream(file) << "{\"kv\":{\"key\":\"61\"}}\n{\"kv\":{\"key\":\"62\",\"val\n{\"kv\":{\"key\":\"63\"}}\n[1]\n{\"x\":1}";
    const auto sections = MDYFileReadSections(file, false);
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->size(), 3u);
    EXPECT_EQ((*sections)[1]["kv"]["key"], "63");
    EXPECT_EQ((*sections)[2]["x"], 1); // a last line without its newline counts when it parses

    // The callback picks what is kept from each parsed object, and nullopt drops it. Here the two
    // "kv" lines give "61" and "63", while the "x" object is left out.
    const auto keys = MDYFileReadSections(file, false, [](const nlohmann::json& object) -> std::optional<nlohmann::json> {
        if (!object.contains("kv"))
            return std::nullopt;
        return object["kv"]["key"];
    });
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<nlohmann::json>{"61", "63"}));
}

TEST_F(MDYFileTest, ReaderOnAMissingFileLogs)
{
    ASSERT_TRUE(initialize());
    EXPECT_FALSE(MDYFileReadSections(path("missing.mdyrecord"), true));
    EXPECT_NE(readFile(path("sdk.log")).find("Unable to read file"), std::string::npos);
}

} // namespace
