#include "platform/foundation/FileLock.h"

#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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
