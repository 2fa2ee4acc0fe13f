#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/SendingRecord.h"
#include "tests/support/TemporaryContainer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

class SendingRecordTest : public ::testing::Test {
protected:
    std::string path() const { return Container::libraryPath() + "/hits-accepted"; }
    SendingRecord record() const { return SendingRecord("Hits", path(), "hits-accepted 1 "); }

    static std::string read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void overwrite(const std::string& file, const std::string& bytes)
    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }

    testing::TemporaryContainer container_;
    ScopedLogCapture log_;
};

TEST_F(SendingRecordTest, KeysGoInPlaceIntoTheRoomMadeBeforeTheSending)
{
    SendingRecord sending = record();
    // No room yet: nothing may be recorded, so nothing may be sent.
    EXPECT_FALSE(sending.write({"1:100"}));
    EXPECT_TRUE(sending.read().keys.empty());

    ASSERT_TRUE(sending.reserve());
    struct stat before {};
    ASSERT_EQ(::stat(path().c_str(), &before), 0);
    EXPECT_EQ(static_cast<std::size_t>(before.st_size), SendingRecord::kRoomBytes);
    EXPECT_EQ(before.st_mode & 0777, 0600u);
    EXPECT_TRUE(sending.read().keys.empty()) << "a room with nothing in it records nothing";

    ASSERT_TRUE(sending.write({"c:7:1000", "o:2:999"}));
    struct stat after {};
    ASSERT_EQ(::stat(path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place, needing no new space";
    EXPECT_EQ(after.st_size, before.st_size);
    const SendingRecord::Contents contents = record().read();
    EXPECT_FALSE(contents.damaged);
    EXPECT_EQ(contents.keys, (std::vector<std::string>{"c:7:1000", "o:2:999"}));

    ASSERT_TRUE(sending.clear());
    EXPECT_TRUE(record().read().keys.empty());
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
}

TEST_F(SendingRecordTest, WhatCannotBeRecordedIsRefusedBeforeItIsWritten)
{
    SendingRecord sending = record();
    ASSERT_TRUE(sending.reserve());
    ASSERT_TRUE(sending.write({"kept"}));
    for (const std::vector<std::string>& keys : {std::vector<std::string>{"a,b"}, {"a\nb"}, {""},
             std::vector<std::string>(SendingRecord::kRoomBytes / 4, "1234")}) {
        EXPECT_FALSE(sending.write(keys));
        EXPECT_EQ(record().read().keys, std::vector<std::string>{"kept"}) << "a refused write leaves the record as it was";
    }
}

// A record that does not read back as one (the disk or a hand changed it) may have named what went:
// it is set aside once with one line naming it, and a new room is made.
TEST_F(SendingRecordTest, ADamagedRecordIsSetAsideOnceWithItsLine)
{
    const struct {
        const char* name;
        std::function<void(const std::string& file)> damage;
    } cases[] = {
        {"cut to 0", [](const std::string& file) { ::truncate(file.c_str(), 0); }},
        {"cut short", [](const std::string& file) { ::truncate(file.c_str(), 100); }},
        {"a byte flipped", [](const std::string& file) {
             std::string bytes = read(file);
             bytes[20] = static_cast<char>(bytes[20] ^ 0x01);
             overwrite(file, bytes);
         }},
        {"another store's record", [](const std::string& file) {
             SendingRecord other("Other", file, "other-accepted 1 ");
             ASSERT_TRUE(other.write({"c:1:1"}));
         }},
        {"a link to a record elsewhere", [](const std::string& file) {
             const std::string outside = file + "-outside";
             fs::rename(file, outside);
             fs::create_symlink(outside, file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path());
        fs::remove(path() + std::string(DamagedFiles::kSuffix));
        fs::remove(path() + "-outside");
        ASSERT_TRUE(record().reserve());
        ASSERT_TRUE(record().write({"c:1:1000"}));
        c.damage(path());
        log_.sink().clear();

        const SendingRecord::Contents contents = record().read();
        EXPECT_TRUE(contents.damaged);
        EXPECT_TRUE(contents.keys.empty());
        ASSERT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
        EXPECT_NE(log_.lines()[0].find(path() + " is damaged"), std::string::npos) << log_.lines()[0];
        EXPECT_NE(log_.lines()[0].find("may be sent again"), std::string::npos) << log_.lines()[0];
        EXPECT_TRUE(fs::symlink_status(path() + std::string(DamagedFiles::kSuffix)).type() != fs::file_type::not_found);

        // Set aside: the next read finds nothing to say, and a room is made anew.
        EXPECT_FALSE(record().read().damaged);
        ASSERT_TRUE(record().reserve());
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path())));
        EXPECT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
        if (fs::exists(path() + "-outside")) {
            EXPECT_EQ(read(path() + "-outside").size(), SendingRecord::kRoomBytes) << "what the link named is left alone";
        }
    }
}

} // namespace
} // namespace platform
