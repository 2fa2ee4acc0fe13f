/*
 * Checks how failed writes are sorted into storage faults and other errors, and how a store with
 * such a fault is silenced after one line. A fault is kept under the store's name for the whole
 * process, while a fault of the container counts for every store. Resetting the shared instances
 * plays the part of a new launch, after which writing is tried again. The last test takes the same
 * path through UserDefaults on a disk that is really full.
 */
#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/ScopedSmallDisk.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

class StoreFaultsTest : public ::testing::Test {
protected:
    // Faults outlive a test, so they are dropped on both sides of it. container_ is built before
    // SetUp() and destroyed after TearDown(), so both resets run while it exists.
    void SetUp() override { SharedInstances::resetAll(); }
    void TearDown() override { SharedInstances::resetAll(); }

    testing::TemporaryContainer container_;
};

// Counts lines, not occurrences: the comparison adds 0 or 1, so a line that holds the part twice
// still counts once.
std::size_t linesContaining(const ScopedLogCapture& log, const std::string& part)
{
    std::size_t count = 0;
    for (const std::string& line : log.lines())
        count += line.find(part) != std::string::npos;
    return count;
}

TEST_F(StoreFaultsTest, TellsAStorageFaultFromAnyOtherFailure)
{
    // The cause follows the system error number, also when makeFileError() has wrapped it. The
    // last case has a code for lack of space but no system error beneath it, and so gives no
    // cause.
    const struct {
        const char* name;
        Error error;
        std::optional<std::string> cause;
    } cases[] = {
        {"a full disk", Error::fromErrno(ENOSPC), "no space left on the device"},
        {"a quota used up", Error::fromErrno(EDQUOT), "no space left on the device"},
        {"a read-only file system", Error::fromErrno(EROFS), "the file system is read-only"},
        {"a folder that may not be written", Error::fromErrno(EACCES), "no permission to write there"},
        {"a file error on a full disk", makeFileError(ENOSPC, "/c/f", "write", kFileNoSuchFileError, kFileWriteUnknownError),
            "no space left on the device"},
        {"a file error on a read-only disk", makeFileError(EROFS, "/c/f", "write", kFileNoSuchFileError, kFileWriteUnknownError),
            "the file system is read-only"},
        {"a file missing", Error::fromErrno(ENOENT), std::nullopt},
        {"an interrupted call", Error::fromErrno(EINTR), std::nullopt},
        {"an error without a system cause", Error(kCocoaErrorDomain, kFileWriteOutOfSpaceError), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StoreFaults::causeOf(c.error), c.cause);
    }
}

TEST_F(StoreFaultsTest, AStoreSaysItsFaultOnceAndCountsAsFailedUntilTheNextLaunch)
{
    ScopedLogCapture log;
    EXPECT_FALSE(StoreFaults::hasFailed("Hits"));
    EXPECT_FALSE(StoreFaults::report("Hits", "/c/hits.sqlite", Error::fromErrno(ENOENT))) << "no storage fault";
    EXPECT_FALSE(StoreFaults::hasFailed("Hits"));
    // Every report returns true, but the five together may leave only the one line compared below.
    for (int write = 0; write < 5; ++write)
        EXPECT_TRUE(StoreFaults::report("Hits", "/c/hits.sqlite", ENOSPC));
    EXPECT_TRUE(StoreFaults::hasFailed("Hits"));
    EXPECT_FALSE(StoreFaults::hasFailed("Events")) << "another store still writes";
    EXPECT_EQ(log.lines(), std::vector<std::string>{
        "Hits: cannot write /c/hits.sqlite: no space left on the device; nothing more is stored until the next launch"});
    // A store that says it in a line of its own is recorded without one.
    EXPECT_TRUE(StoreFaults::record("Events", Error::fromErrno(EROFS)));
    EXPECT_TRUE(StoreFaults::hasFailed("Events"));
    EXPECT_EQ(log.lines().size(), 1u);

    // Stands for the next launch: the fault recorded for the store is forgotten.
    SharedInstances::resetAll();
    EXPECT_FALSE(StoreFaults::hasFailed("Hits")) << "a new launch tries again";
}

TEST_F(StoreFaultsTest, AContainerThatCannotBeWrittenSilencesEveryStore)
{
    ScopedLogCapture log;
    StoreFaults::containerFailed("is read-only");
    EXPECT_EQ(StoreFaults::containerFault(), "is read-only");
    // No fault was reported for this store itself; the container's fault alone makes it count as
    // failed.
    EXPECT_TRUE(StoreFaults::hasFailed("Hits"));
    // Still returns true, since the error is a storage fault, but adds no line of its own.
    EXPECT_TRUE(StoreFaults::report("Hits", "/c/hits.sqlite", EROFS));
    EXPECT_TRUE(log.lines().empty()) << "the application said it once for every store";
}

// Preferences on a full disk: one line for the launch however often values change, the values kept
// in memory; the next launch, with the space back, writes them.
TEST_F(StoreFaultsTest, PreferencesOnAFullDiskSayItOnceAndWriteAgainAtTheNextLaunch)
{
    testing::ScopedSmallDisk disk(Container::preferencesPath(), 1024 * 1024);
    ASSERT_TRUE(disk.mounted()) << disk.reason();
    // The disk is full before the preferences are first opened, so none of the changes below finds
    // room.
    ASSERT_TRUE(disk.fill()) << disk.reason();
    auto defaults = UserDefaults::standardUserDefaults();
    {
        ScopedLogCapture log;
        for (int change = 0; change < 20; ++change)
            defaults->setObject(std::to_string(change), "key");
        EXPECT_FALSE(defaults->synchronize());
        // The last of the values 0 to 19 is still served from memory, although synchronize() could
        // not write it.
        EXPECT_EQ(defaults->stringForKey("key"), "19");
        EXPECT_EQ(linesContaining(log, "UserDefaults"), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_EQ(linesContaining(log, "no space left on the device"), 1u) << ::testing::PrintToString(log.lines());
    }
    disk.giveSpaceBack();
    // Space alone is not enough, because a store that failed stays failed until the next launch.
    // The reset follows the return of the space, so the new instance starts with room to write.
    SharedInstances::resetAll();
    auto next = UserDefaults::standardUserDefaults();
    next->setObject("after", "key");
    EXPECT_TRUE(next->synchronize());
    // Drops the values held in memory, so "after" can only come from what synchronize() wrote to
    // the disk.
    SharedInstances::resetAll();
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("key"), "after");
}

} // namespace
} // namespace platform
