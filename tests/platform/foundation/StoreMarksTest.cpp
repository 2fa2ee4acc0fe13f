#include "platform/core/Log.h"
#include "platform/foundation/DamagedFiles.h"
#include "platform/foundation/FileLock.h"
#include "platform/foundation/StoreMarks.h"
#include "tests/support/LockHolder.h"
#include "tests/support/TemporaryContainer.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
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

// One object keeps its file open for its launch. What another object or process does to the file
// meanwhile (sets a damaged one aside and makes the room anew, removes it, writes over it) is met at
// the next call: the object follows the name, never a file the name no longer names.
TEST_F(StoreMarksTest, AnObjectKeepsItsFileAndFollowsWhatItsNameNamesNow)
{
    const struct {
        const char* name;
        std::function<void()> meanwhile;
        StoreMarks::Values after; // read by the kept object after it raised "sent" to 9
    } cases[] = {
        {"nothing done", [] {}, {{"sent", 9}, {"stored", 40}}},
        {"removed", [] { fs::remove(path()); }, {{"sent", 9}}},
        {"set aside as damaged and made anew elsewhere", [] {
             ::truncate(path().c_str(), 30);
             ASSERT_TRUE(marks().raise({{"other", 1}}));
         }, {{"other", 1}, {"sent", 9}}},
        {"replaced by another file", [] {
             const std::string bytes = read(path());
             fs::remove(path());
             overwrite(path(), bytes);
             ASSERT_TRUE(marks().raise({{"stored", 41}}));
         }, {{"sent", 9}, {"stored", 41}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path());
        fs::remove_all(path() + std::string(DamagedFiles::kSuffix));
        StoreMarks kept = marks();
        ASSERT_TRUE(kept.raise({{"stored", 40}}));
        EXPECT_EQ(StoreMarks::valueOf(kept.read(), "stored"), 40);
        c.meanwhile();
        Result<StoreMarks::Values> raised = kept.raise({{"sent", 9}});
        ASSERT_TRUE(raised) << raised.error().localizedDescription();
        EXPECT_EQ(*raised, c.after);
        EXPECT_EQ(marks().read(), c.after) << "what the kept object raised is in the file its name names";
        EXPECT_EQ(kept.read(), c.after);
    }
}

// renew makes the marks anew (a store that starts anew on purpose); the marks go on from there.
TEST_F(StoreMarksTest, RenewMakesTheMarksAnewLowerOrHigher)
{
    StoreMarks hits = marks();
    Result<StoreMarks::Values> first = hits.renew({{"app", 7}, {"stored", 3}});
    ASSERT_TRUE(first) << first.error().localizedDescription();
    EXPECT_EQ(*first, (StoreMarks::Values{{"app", 7}, {"stored", 3}})) << "a first renew makes the room";
    ASSERT_TRUE(hits.raise({{"stored", 40}, {"sent", 12}}));
    Result<StoreMarks::Values> renewed = hits.renew({{"app", 5}});
    ASSERT_TRUE(renewed);
    EXPECT_EQ(*renewed, (StoreMarks::Values{{"app", 5}}));
    EXPECT_EQ(marks().read(), (StoreMarks::Values{{"app", 5}}));
    ASSERT_TRUE(hits.raise({{"stored", 2}}));
    EXPECT_EQ(marks().read(), (StoreMarks::Values{{"app", 5}, {"stored", 2}}));
    EXPECT_FALSE(hits.renew({{"a b", 1}})) << "what cannot be a mark is refused by renew too";
    EXPECT_EQ(marks().read(), (StoreMarks::Values{{"app", 5}, {"stored", 2}}));
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
}

// Marks kept beside a store live at the store's path, judge damage the same way, and together with
// the marks folder's copy know the higher of each mark.
TEST_F(StoreMarksTest, MarksBesideAStoreAreKeptAtItsPathAndKnownTogetherWithTheMarksFolder)
{
    const std::string folder = container_.path() + "/Application/Library/store";
    fs::create_directories(folder);
    StoreMarks beside("Hits", StoreMarks::Beside{folder + "/taken"});
    EXPECT_EQ(beside.path(), folder + "/taken");
    ASSERT_TRUE(beside.raise({{"sent", 30}}));
    EXPECT_EQ(read(folder + "/taken").size(), StoreMarks::kRoomBytes);
    ASSERT_TRUE(marks().raise({{"stored", 40}, {"sent", 12}}));
    EXPECT_EQ(StoreMarks::highestOf(marks().read(), beside.read()), (StoreMarks::Values{{"sent", 30}, {"stored", 40}}));
    EXPECT_EQ(StoreMarks::highestOf({}, {}), StoreMarks::Values{});

    // Damage beside the store is set aside as the marks folder's is.
    ::truncate((folder + "/taken").c_str(), 30);
    EXPECT_TRUE(StoreMarks("Hits", StoreMarks::Beside{folder + "/taken"}).read().empty());
    ASSERT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
    EXPECT_NE(log_.lines()[0].find(folder + "/taken is damaged"), std::string::npos) << log_.lines()[0];

    // A folder that is gone makes no room: the store it spoke for went with it.
    StoreMarks nowhere("Hits", StoreMarks::Beside{container_.path() + "/Application/Library/gone/taken"});
    EXPECT_FALSE(nowhere.raise({{"sent", 1}}));
    EXPECT_FALSE(fs::exists(container_.path() + "/Application/Library/gone"));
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

// A first raise on a disk with no room for the marks leaves nothing behind that the next launch
// would take for damaged marks. (The file-size limit stands in for a full disk.)
TEST_F(StoreMarksTest, ARoomThatCannotBeMadeIsNotLeftHalfMade)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const struct rlimit limit {100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::_exit(marks().raise({{"stored", 1}}) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the raise fails";
    EXPECT_FALSE(fs::exists(fs::symlink_status(path())));
    EXPECT_TRUE(marks().read().empty());
    EXPECT_TRUE(log_.lines().empty()) << ::testing::PrintToString(log_.lines());
    EXPECT_TRUE(marks().raise({{"stored", 2}})) << "the room is made once there is space";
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
    // A reader meanwhile never sees marks half written (nor sets them aside for it), nor a mark go down.
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        std::int64_t seen = 0;
        for (int i = 0; i < 500; ++i) {
            const std::int64_t now = StoreMarks::valueOf(marks().read(), "stored");
            if (now < seen || !log_.lines().empty())
                ::_exit(2);
            seen = now;
        }
        ::_exit(0);
    }
    children.push_back(reader);
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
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
    testing::LockHolder holder(path(), testing::LockHolder::Kind::Flock);
    ASSERT_TRUE(holder.holds());

    StoreMarks hits = marks();
    EXPECT_FALSE(hits.raise({{"stored", 2}}));
    EXPECT_FALSE(hits.raise({{"stored", 3}})) << "the object does not wait again in this launch";
    ASSERT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
    EXPECT_NE(log_.lines()[0].find(heldElsewhere(path())), std::string::npos) << log_.lines()[0];
    EXPECT_TRUE(hits.read().empty()) << "nor does it read in this launch";
    EXPECT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
    // Nor does another object of the same file, which says nothing more (a read never reads around
    // the lock: a raise elsewhere may be half written).
    StoreMarks another = marks();
    setLockWaitForTesting(60s);
    EXPECT_TRUE(another.read().empty());
    EXPECT_FALSE(another.raise({{"stored", 3}}));
    EXPECT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());

    holder.release();
    EXPECT_TRUE(marks().read().empty()) << "the lock let go is not tried again in this launch";
    setLockWaitForTesting(previous);
    FileLock::forgetForNextLaunch();
    // The store went on sending in the launch that could not raise its marks: the next launch
    // judges nothing by them until it has raised them itself, and the launch after it judges again.
    StoreMarks nextLaunch = marks();
    EXPECT_TRUE(nextLaunch.read().empty()) << "marks left behind are judged by";
    EXPECT_TRUE(nextLaunch.raise({{"stored", 4}})) << "a new launch raises again";
    EXPECT_TRUE(nextLaunch.read().empty()) << "the launch that found them behind judges nothing by them";
    FileLock::forgetForNextLaunch();
    EXPECT_EQ(StoreMarks::valueOf(marks().read(), "stored"), 4);
    EXPECT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
}

// A launch that met the marks held elsewhere only when it read them went on sending without them
// as well: the next launch judges nothing by them either (a store that read no marks raises none
// of what it sent, and the next launch would take that for a loss).
TEST_F(StoreMarksTest, MarksALaunchCouldNotReadAreLeftBehindAsWell)
{
    ASSERT_TRUE(marks().raise({{"stored", 1}}));
    const auto previous = setLockWaitForTesting(50ms);
    {
        testing::LockHolder holder(path(), testing::LockHolder::Kind::Flock);
        ASSERT_TRUE(holder.holds());
        EXPECT_TRUE(marks().read().empty());
    }
    setLockWaitForTesting(previous);
    FileLock::forgetForNextLaunch();
    StoreMarks nextLaunch = marks();
    EXPECT_TRUE(nextLaunch.read().empty()) << "marks a launch could not read are judged by";
    EXPECT_TRUE(nextLaunch.raise({{"stored", 2}}));
    FileLock::forgetForNextLaunch();
    EXPECT_EQ(StoreMarks::valueOf(marks().read(), "stored"), 2);
    EXPECT_EQ(log_.lines().size(), 1u) << ::testing::PrintToString(log_.lines());
}

} // namespace
} // namespace platform
