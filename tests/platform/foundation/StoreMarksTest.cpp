#include "platform/core/Log.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/StoreMarks.h"
#include "tests/support/TemporaryContainer.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StoreMarksTest : public ::testing::Test {
protected:
    static StoreMarks marks() { return StoreMarks("Hits", "hits"); }
    static std::string path() { return marks().path(); }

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

TEST_F(StoreMarksTest, AMarkOnlyGoesUpAndIsWrittenInPlace)
{
    StoreMarks hits = marks();
    EXPECT_TRUE(hits.read().empty()) << "no marks before the first raise";

    Result<StoreMarks::Values> first = hits.raise({{"stored", 40}, {"sent", 12}});
    ASSERT_TRUE(first) << first.error().localizedDescription();
    EXPECT_EQ(*first, (StoreMarks::Values{{"sent", 12}, {"stored", 40}}));
    struct stat before {};
    ASSERT_EQ(::stat(path().c_str(), &before), 0);
    EXPECT_EQ(static_cast<std::size_t>(before.st_size), StoreMarks::kRoomBytes);
    EXPECT_EQ(before.st_mode & 0777, 0600u);

    // A lower value leaves the mark where it is; a new mark joins the others.
    Result<StoreMarks::Values> second = hits.raise({{"stored", 39}, {"sent", 13}, {"bundle", 2}});
    ASSERT_TRUE(second);
    const StoreMarks::Values expected{{"bundle", 2}, {"sent", 13}, {"stored", 40}};
    EXPECT_EQ(*second, expected);
    EXPECT_EQ(marks().read(), expected) << "another object of the store reads what was raised";
    EXPECT_EQ(StoreMarks::valueOf(expected, "stored"), 40);
    EXPECT_EQ(StoreMarks::valueOf(expected, "missing", -1), -1);

    struct stat after {};
    ASSERT_EQ(::stat(path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place, needing no new space";
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());

    // Each store has a file of its own.
    StoreMarks other("Events", "events");
    ASSERT_TRUE(other.raise({{"stored", 7}}));
    EXPECT_EQ(StoreMarks::valueOf(other.read(), "stored"), 7);
    EXPECT_EQ(StoreMarks::valueOf(marks().read(), "stored"), 40);
}

TEST_F(StoreMarksTest, WhatCannotBeAMarkIsRefusedAndChangesNothing)
{
    StoreMarks hits = marks();
    ASSERT_TRUE(hits.raise({{"stored", 1}}));
    StoreMarks::Values tooMany;
    for (int i = 0; i < 200; ++i)
        tooMany.emplace(strCat("mark-number-", i), 1'000'000'000'000 + i);
    for (const StoreMarks::Values& values : {StoreMarks::Values{{"", 1}}, StoreMarks::Values{{"a b", 1}},
             StoreMarks::Values{{"a\nb", 1}}, StoreMarks::Values{{std::string(65, 'a'), 1}}, tooMany}) {
        EXPECT_FALSE(hits.raise(values));
        EXPECT_EQ(marks().read(), (StoreMarks::Values{{"stored", 1}}));
    }
    // The extremes of a mark's value are marks too.
    ASSERT_TRUE(hits.raise({{"low", INT64_MIN}, {"high", INT64_MAX}}));
    EXPECT_EQ(StoreMarks::valueOf(marks().read(), "low"), INT64_MIN);
    EXPECT_EQ(StoreMarks::valueOf(marks().read(), "high"), INT64_MAX);
}

// A marks file that does not read back as this store's marks is set aside once with one line, and
// reads as no marks: the store then says nothing lost on its account. The next raise makes it anew.
TEST_F(StoreMarksTest, ADamagedFileIsSetAsideOnceAndReadsAsNoMarks)
{
    const struct {
        const char* name;
        std::function<void(const std::string& file)> damage;
    } cases[] = {
        {"cut to 0", [](const std::string& file) { ::truncate(file.c_str(), 0); }},
        {"cut short", [](const std::string& file) { ::truncate(file.c_str(), 30); }},
        {"zeroed", [](const std::string& file) { overwrite(file, std::string(StoreMarks::kRoomBytes, '\0')); }},
        {"a byte of a value flipped", [](const std::string& file) {
             std::string bytes = read(file);
             const std::size_t at = bytes.find("stored ") + 7;
             bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
             overwrite(file, bytes);
         }},
        {"bytes after the marks", [](const std::string& file) {
             std::string bytes = read(file);
             bytes[StoreMarks::kRoomBytes - 1] = 'x';
             overwrite(file, bytes);
         }},
        {"another store's marks", [](const std::string& file) {
             StoreMarks other("Events", "events");
             ASSERT_TRUE(other.raise({{"stored", 99}}));
             fs::copy_file(other.path(), file, fs::copy_options::overwrite_existing);
         }},
        {"a link to marks elsewhere", [](const std::string& file) {
             const std::string outside = file + "-outside";
             fs::rename(file, outside);
             fs::create_symlink(outside, file);
         }},
        {"a folder", [](const std::string& file) {
             fs::remove(file);
             fs::create_directory(file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path());
        fs::remove_all(path() + std::string(DamagedFiles::kSuffix));
        fs::remove_all(path() + "-outside");
        ASSERT_TRUE(marks().raise({{"stored", 40}}));
        c.damage(path());
        log_.sink().clear();

        EXPECT_TRUE(marks().read().empty());
        ASSERT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
        EXPECT_NE(log_.lines()[0].find(path() + " is damaged"), std::string::npos) << log_.lines()[0];
        EXPECT_NE(log_.lines()[0].find("marks are made anew"), std::string::npos) << log_.lines()[0];
        EXPECT_TRUE(fs::symlink_status(path() + std::string(DamagedFiles::kSuffix)).type() != fs::file_type::not_found);

        EXPECT_TRUE(marks().read().empty());
        Result<StoreMarks::Values> raised = marks().raise({{"stored", 3}});
        ASSERT_TRUE(raised) << raised.error().localizedDescription();
        EXPECT_EQ(*raised, (StoreMarks::Values{{"stored", 3}}));
        EXPECT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
    }
}

// The same damage met by a raise (no read before it) is set aside the same way, and the raise goes
// on into a room made anew.
TEST_F(StoreMarksTest, ARaiseOverADamagedFileSetsItAsideAndStartsAnew)
{
    ASSERT_TRUE(marks().raise({{"stored", 40}}));
    ::truncate(path().c_str(), 30);
    Result<StoreMarks::Values> raised = marks().raise({{"stored", 5}});
    ASSERT_TRUE(raised) << raised.error().localizedDescription();
    EXPECT_EQ(*raised, (StoreMarks::Values{{"stored", 5}}));
    ASSERT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
    EXPECT_NE(log_.lines()[0].find("it is cut short"), std::string::npos) << log_.lines()[0];
}

TEST_F(StoreMarksTest, ProcessesRaisingAtOnceKeepTheHighestOfAll)
{
    constexpr int kProcesses = 4;
    constexpr int kRaises = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            StoreMarks mine = marks();
            for (int i = 1; i <= kRaises; ++i)
                if (!mine.raise({{"stored", i * kProcesses + p}, {strCat("process-", p), i}}))
                    ::_exit(1);
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const StoreMarks::Values kept = marks().read();
    EXPECT_EQ(StoreMarks::valueOf(kept, "stored"), kRaises * kProcesses + kProcesses - 1);
    for (int p = 0; p < kProcesses; ++p)
        EXPECT_EQ(StoreMarks::valueOf(kept, strCat("process-", p)), kRaises) << "no raise lost to another's";
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
}

TEST_F(StoreMarksTest, ALockHeldElsewhereIsWaitedForOnceAndSaidOnce)
{
    ASSERT_TRUE(marks().raise({{"stored", 1}}));
    const auto previous = setLockWaitForTesting(50ms);
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(path().c_str(), O_RDONLY);
        char byte = ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(toParent[1], &byte, 1);
        (void)!::read(toChild[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');

    StoreMarks hits = marks();
    EXPECT_FALSE(hits.raise({{"stored", 2}}));
    EXPECT_FALSE(hits.raise({{"stored", 3}})) << "the object does not wait again in this launch";
    ASSERT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
    EXPECT_NE(log_.lines()[0].find(heldElsewhere(path())), std::string::npos) << log_.lines()[0];
    EXPECT_EQ(marks().read(), (StoreMarks::Values{{"stored", 1}})) << "reading takes no lock";

    (void)!::write(toChild[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    setLockWaitForTesting(previous);
    EXPECT_TRUE(marks().raise({{"stored", 4}})) << "a new launch raises again";
}

} // namespace
} // namespace platform
