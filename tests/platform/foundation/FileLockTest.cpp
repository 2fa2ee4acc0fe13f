#include "platform/foundation/FileLock.h"

#include "tests/support/LockHolder.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>

using namespace platform;
using platform::testing::TemporaryContainer;

namespace {

// flock belongs to an open file description, so two opens in one process stand for two processes.
class FileLockTest : public ::testing::Test {
protected:
    int open(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        return fd;
    }

    void TearDown() override
    {
        for (int fd : {first_, second_})
            if (fd >= 0)
                ::close(fd);
    }

    TemporaryContainer container_;
    std::string path_ = container_.path() + "/held";
    int first_ = -1;
    int second_ = -1;
};

TEST_F(FileLockTest, HeldLocksKeepOthersOutUntilTheirDescriptorCloses)
{
    const struct {
        FileLockKind held;
        FileLockKind asked;
        bool granted;
    } cases[] = {
        {FileLockKind::Shared, FileLockKind::Shared, true},
        {FileLockKind::Shared, FileLockKind::Exclusive, false},
        {FileLockKind::Exclusive, FileLockKind::Shared, false},
        {FileLockKind::Exclusive, FileLockKind::Exclusive, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.held)) + " held, " + std::to_string(static_cast<int>(c.asked)) + " asked");
        first_ = open(path_);
        second_ = open(path_);
        ASSERT_TRUE(lockFile(first_, c.held));
        EXPECT_EQ(lockFile(second_, c.asked), c.granted);
        if (!c.granted) {
            // Refused at once, with the errno that tells "held elsewhere" from a failure.
            EXPECT_EQ(errno, EWOULDBLOCK);
            ::close(first_);
            first_ = -1;
            EXPECT_TRUE(lockFile(second_, c.asked, FileLockWait::Bounded));
        }
        TearDown();
        first_ = second_ = -1;
    }
}

// A lock kept by another holder is waited for lockWait() at most, then given up with the errno
// that says so; one let go during the wait is taken.
TEST_F(FileLockTest, ABoundedWaitGivesUpOnALockKeptAndTakesOneLetGo)
{
    const std::chrono::milliseconds previous = setLockWaitForTesting(std::chrono::milliseconds(100));
    first_ = open(path_);
    second_ = open(path_);
    ASSERT_TRUE(lockFile(first_, FileLockKind::Exclusive));
    for (const FileLockKind asked : {FileLockKind::Shared, FileLockKind::Exclusive}) {
        errno = 0;
        EXPECT_FALSE(lockFile(second_, asked, FileLockWait::Bounded));
        EXPECT_EQ(errno, EWOULDBLOCK);
    }

    // Let go well within a bound far longer than any letting go takes.
    setLockWaitForTesting(std::chrono::seconds(60));
    std::thread holder([fd = std::exchange(first_, -1)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::close(fd);
    });
    EXPECT_TRUE(lockFile(second_, FileLockKind::Exclusive, FileLockWait::Bounded));
    holder.join();
    setLockWaitForTesting(previous);
}

// The tests below stand for another process with a second open of the file locked by lockFile(),
// which the process's own FileLocks do not know of, as they would not know another process's.
class FileLockOwnerTest : public FileLockTest {
protected:
    void SetUp() override
    {
        FileLock::forgetForNextLaunch();
        previous_ = setLockWaitForTesting(std::chrono::milliseconds(100));
        first_ = open(path_);
        second_ = open(path_);
    }
    void TearDown() override
    {
        setLockWaitForTesting(previous_);
        FileLock::forgetForNextLaunch();
        FileLockTest::TearDown();
    }
    // Whether another holder could take the file's lock now.
    bool freeForOthers()
    {
        const int other = open(path_);
        const bool free = lockFile(other, FileLockKind::Exclusive);
        ::close(other);
        return free;
    }

    std::chrono::milliseconds previous_{};
};

// Another process that holds a lock costs the launch one wait, said by the take that waited; every
// later take of the file gives up at once, even once the holder has let go, until the next launch.
TEST_F(FileLockOwnerTest, ALockHeldElsewhereIsWaitedForOnceALaunch)
{
    ASSERT_TRUE(lockFile(first_, FileLockKind::Exclusive));
    {
        const FileLock waited = FileLock::take(second_, FileLockKind::Shared);
        EXPECT_TRUE(waited.heldElsewhere());
        EXPECT_TRUE(waited.saysHeldElsewhere());
        EXPECT_EQ(waited.error(), EWOULDBLOCK);
    }
    ::close(std::exchange(first_, -1));
    // A bound no test would wait out: the takes below must not wait at all.
    setLockWaitForTesting(std::chrono::seconds(60));
    for (const FileLockKind kind : {FileLockKind::Shared, FileLockKind::Exclusive}) {
        const int another = open(path_);
        const FileLock again = FileLock::take(another, kind);
        ::close(another);
        EXPECT_TRUE(again.heldElsewhere());
        EXPECT_FALSE(again.saysHeldElsewhere()) << "said twice in one launch";
    }
    FileLock::forgetForNextLaunch();
    EXPECT_TRUE(FileLock::take(second_, FileLockKind::Exclusive).held()) << "the next launch did not try again";
}

// A thread that holds a lock and takes it again through another descriptor (a walk of the folder
// it holds) goes on under it at once, where a second file lock would wait for itself; the lock
// stays until the outer take lets go.
TEST_F(FileLockOwnerTest, ATakeNestedInTheSameThreadsGoesOnUnderIt)
{
    setLockWaitForTesting(std::chrono::seconds(60));
    std::optional<FileLock> outer = FileLock::take(first_, FileLockKind::Exclusive);
    ASSERT_TRUE(outer->held());
    {
        const FileLock inner = FileLock::take(second_, FileLockKind::Exclusive);
        EXPECT_TRUE(inner.held());
        EXPECT_FALSE(inner.saysHeldElsewhere());
    }
    EXPECT_FALSE(freeForOthers()) << "the inner take let the outer's lock go";
    outer.reset();
    EXPECT_TRUE(freeForOthers());
}

// Another thread's hold is never taken for another process's: the take waits for it in the
// process, and the file is not given up for the launch. Held longer than the bound, the other
// thread's lock may make the take fail, but never say another process holds it.
TEST_F(FileLockOwnerTest, AnotherThreadsHoldIsNoOtherProcesss)
{
    for (const std::chrono::milliseconds held : {std::chrono::milliseconds(20), std::chrono::milliseconds(500)}) {
        SCOPED_TRACE(held.count());
        std::optional<FileLock> holding = FileLock::take(first_, FileLockKind::Exclusive);
        ASSERT_TRUE(holding->held());
        FileLock::Outcome outcome = FileLock::Outcome::Held;
        bool said = true;
        std::thread other([&] {
            const FileLock taken = FileLock::take(second_, FileLockKind::Exclusive);
            outcome = taken.outcome();
            said = taken.saysHeldElsewhere();
        });
        std::this_thread::sleep_for(held);
        holding.reset();
        other.join();
        EXPECT_NE(outcome, FileLock::Outcome::HeldElsewhere);
        EXPECT_FALSE(said);
        EXPECT_TRUE(FileLock::take(second_, FileLockKind::Exclusive).held()) << "given up for the launch";
    }
}

// The lock keeps an open file of its own: the caller may close its descriptor while it holds the
// lock, and letting go unlocks the file even while the caller's descriptor is still open.
TEST_F(FileLockOwnerTest, TheLockOutlivesTheCallersDescriptorAndGoesWithTheObject)
{
    {
        const int caller = open(path_);
        const FileLock lock = FileLock::take(caller, FileLockKind::Exclusive);
        ::close(caller);
        ASSERT_TRUE(lock.held());
        EXPECT_FALSE(freeForOthers());
    }
    EXPECT_TRUE(freeForOthers());
    {
        const FileLock lock = FileLock::take(first_, FileLockKind::Exclusive);
        ASSERT_TRUE(lock.held());
    }
    EXPECT_TRUE(freeForOthers()) << "still locked through the caller's open descriptor";
}

// Another process that takes the lock back the moment it lets go, again and again, never keeps a
// waiter out until the bound: the lock it lets go is left to the waiter it sees.
TEST_F(FileLockOwnerTest, AWaiterIsNotStarvedByAHolderTakingTheLockBackAgainAndAgain)
{
    // Far longer than a waiter that is handed the lock takes to get it.
    setLockWaitForTesting(std::chrono::seconds(2));
    std::atomic<bool> done = false;
    std::atomic<int> holds = 0;
    std::thread holder([&] {
        while (!done) {
            const FileLock lock = FileLock::take(first_, FileLockKind::Exclusive);
            holds += lock.held();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        for (const int before = holds; holds < before + 2;)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(lockFile(second_, FileLockKind::Exclusive, FileLockWait::Bounded));
        ::flock(second_, LOCK_UN);
    }
    done = true;
    holder.join();
}

// Another program's record lock over the whole file is no waiter for the lock: letting go leaves
// it nothing and does not wait for it (every marks file of a launch cost the bound, silently, while
// another program kept such a lock on it).
TEST_F(FileLockOwnerTest, ARecordLockOverTheWholeFileIsNoWaiterToLeaveTheLockTo)
{
    platform::testing::LockHolder recordLock(path_, platform::testing::LockHolder::Kind::Fcntl);
    ASSERT_TRUE(recordLock.holds());
    // A bound no test would wait out: letting go must not wait at all.
    setLockWaitForTesting(std::chrono::seconds(20));
    const auto started = std::chrono::steady_clock::now();
    {
        const FileLock lock = FileLock::take(first_, FileLockKind::Exclusive);
        EXPECT_TRUE(lock.held()) << "flock and record locks do not meet";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "letting go waited for a record lock";
}

// A lock another layer met held elsewhere (SQLite's) counts as this one's: said once, and the
// file's locks give up at once for the launch.
TEST_F(FileLockOwnerTest, ALockRecordedHeldElsewhereIsGivenUpAtOnce)
{
    EXPECT_FALSE(FileLock::wasHeldElsewhere(path_));
    EXPECT_TRUE(FileLock::recordHeldElsewhere(path_));
    EXPECT_FALSE(FileLock::recordHeldElsewhere(path_)) << "said twice in one launch";
    EXPECT_TRUE(FileLock::wasHeldElsewhere(path_));
    setLockWaitForTesting(std::chrono::seconds(60));
    const FileLock lock = FileLock::take(first_, FileLockKind::Exclusive);
    EXPECT_TRUE(lock.heldElsewhere());
    EXPECT_FALSE(lock.saysHeldElsewhere());
    EXPECT_FALSE(FileLock::recordHeldElsewhere(container_.path() + "/missing"));
}

TEST_F(FileLockTest, ANameRemovedOrReplacedNoLongerNamesTheOpenFile)
{
    first_ = open(path_);
    EXPECT_TRUE(namesOpenFile(path_, first_));
    const std::string moved = path_ + ".moved";
    ASSERT_EQ(std::rename(path_.c_str(), moved.c_str()), 0);
    EXPECT_FALSE(namesOpenFile(path_, first_));
    second_ = open(path_);
    EXPECT_FALSE(namesOpenFile(path_, first_));
    EXPECT_TRUE(namesOpenFile(path_, second_));
    EXPECT_TRUE(namesOpenFile(moved, first_));
}

} // namespace
