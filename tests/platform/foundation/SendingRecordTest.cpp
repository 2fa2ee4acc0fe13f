#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/SendingRecord.h"
#include "platform/foundation/StoreMarks.h"
#include "tests/support/LockHolder.h"
#include "tests/support/TemporaryContainer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>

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

// A valid record older than the last one written (put back from a backup or another launch's copy)
// tells only what went when it was written: it is said once in one line, what it names is still
// read, and it is numbered anew, so the next launch finds it current. The record last written, put
// back as it is, says nothing.
TEST_F(SendingRecordTest, AnOlderCopyIsSaidOnceAndWhatItNamesStillRead)
{
    const std::string legacyList = "c:1:1000";
    const struct {
        const char* name;
        // What is written before the copy is taken, and after it.
        std::vector<std::string> before;
        std::vector<std::string> after;
        // The copy itself, when it is not the file as it stood (a room or a record of earlier launches).
        std::string planted;
        std::vector<std::string> read;
        bool older;
    } cases[] = {
        {"the room made before the batch went", {}, {"c:2:2000"}, "", {}, true},
        {"the record of an earlier batch", {"c:1:1000"}, {"c:2:2000"}, "", {"c:1:1000"}, true},
        {"a cleared record", {"c:1:1000", ""}, {"c:2:2000"}, "", {}, true},
        {"the room of an earlier launch, zeros", {}, {"c:2:2000"}, std::string(SendingRecord::kRoomBytes, '\0'), {}, true},
        {"a record of an earlier launch, without a number", {}, {"c:2:2000"},
            "hits-accepted 1 " + std::to_string(Digest::fnv1a64(legacyList)) + " " + legacyList + "\n", {"c:1:1000"}, true},
        {"the record last written", {"c:1:1000", "", "c:2:2000"}, {}, "", {"c:2:2000"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Container::libraryPath());
        fs::create_directories(Container::libraryPath());
        ASSERT_TRUE(record().reserve());
        for (const std::string& keys : c.before)
            ASSERT_TRUE(keys.empty() ? record().clear() : record().write({keys}));
        std::string copy = c.planted.empty() ? read(path()) : c.planted;
        copy.resize(SendingRecord::kRoomBytes, '\0');
        for (const std::string& keys : c.after)
            ASSERT_TRUE(record().write({keys}));
        overwrite(path(), copy);
        log_.sink().clear();

        const SendingRecord::Contents contents = record().read();
        EXPECT_EQ(contents.keys, c.read);
        EXPECT_FALSE(contents.damaged);
        EXPECT_EQ(contents.older, c.older);
        ASSERT_EQ(log_.lines().size(), c.older ? 1u : 0u) << ::testing::PrintToString(log_.lines());
        if (c.older) {
            EXPECT_NE(log_.lines()[0].find(path() + " is an older copy"), std::string::npos) << log_.lines()[0];
            EXPECT_NE(log_.lines()[0].find("may be sent again"), std::string::npos) << log_.lines()[0];
        }

        // Said once: the next read finds the same keys, current, and says nothing more.
        const SendingRecord::Contents again = record().read();
        EXPECT_EQ(again.keys, c.read);
        EXPECT_FALSE(again.older);
        EXPECT_EQ(log_.lines().size(), c.older ? 1u : 0u) << ::testing::PrintToString(log_.lines());
        EXPECT_FALSE(fs::exists(path() + std::string(DamagedFiles::kSuffix))) << "an older copy is no damage";
    }
}

// A record of an earlier launch, written before records were numbered, reads as it was written
// and says nothing; the first write numbers it.
TEST_F(SendingRecordTest, ARecordOfAnEarlierLaunchReadsAsWritten)
{
    const std::string list = "c:7:1000,o:2:999";
    std::string legacy = "hits-accepted 1 " + std::to_string(Digest::fnv1a64(list)) + " " + list + "\n";
    legacy.resize(SendingRecord::kRoomBytes, '\0');
    overwrite(path(), legacy);

    EXPECT_EQ(record().read().keys, (std::vector<std::string>{"c:7:1000", "o:2:999"}));
    ASSERT_TRUE(record().reserve());
    ASSERT_TRUE(record().clear());
    const SendingRecord::Contents cleared = record().read();
    EXPECT_TRUE(cleared.keys.empty());
    EXPECT_FALSE(cleared.older);
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
}

// Uploaders make a record for each use. A lock another process holds on the record's marks costs
// the launch one wait and one line naming the marks, whichever record meets it first; the records
// are still read and written, and the marks are left alone until the next launch, even once the
// holder lets go.
TEST_F(SendingRecordTest, ALockHeldOnItsMarksIsWaitedForAndSaidOnceALaunch)
{
    ASSERT_TRUE(record().reserve());
    ASSERT_TRUE(record().write({"a"}));
    const std::string marks = StoreMarks("Hits", "hits-accepted").path();
    testing::LockHolder holder(marks, testing::LockHolder::Kind::Flock);
    ASSERT_TRUE(holder.holds());
    const std::chrono::milliseconds previous = setLockWaitForTesting(std::chrono::milliseconds(50));

    EXPECT_EQ(record().read().keys, std::vector<std::string>{"a"});
    ASSERT_TRUE(record().reserve());
    ASSERT_TRUE(record().write({"b"}));
    EXPECT_EQ(record().read().keys, std::vector<std::string>{"b"});
    holder.release();
    ASSERT_TRUE(record().clear());
    setLockWaitForTesting(previous);
    ASSERT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
    EXPECT_NE(log_.lines()[0].find(heldElsewhere(marks)), std::string::npos) << log_.lines()[0];

    // The marks were left behind what the launch wrote: the next launch judges nothing by them.
    FileLock::forgetForNextLaunch();
    EXPECT_TRUE(StoreMarks("Hits", "hits-accepted").read().empty());
}

} // namespace
} // namespace platform
