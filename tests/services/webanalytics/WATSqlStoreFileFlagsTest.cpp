// The store's file marked immutable (chattr +i): unmarked before it is opened or deleted where the
// process may, and where it may not, one line and the file left as it was.

#include "services/webanalytics/WATSqlStore.h"

#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "tests/support/TemporaryContainer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A file manager that cannot read or change the immutable flag, as for a process without the
// privilege; `markedImmutable` makes it report the mark set.
class FlagRefusingFileManager : public platform::FileManager {
public:
    bool refuseRead = false;
    bool markedImmutable = false;

    platform::Result<bool> isImmutable(const std::string& path) const override
    {
        if (refuseRead)
            return platform::makeFileError(EIO, path, "read the flags of", platform::kFileReadNoSuchFileError, platform::kFileReadUnknownError);
        return markedImmutable || *FileManager::isImmutable(path);
    }
    platform::Result<void> setImmutable(const std::string& path, bool) override
    {
        return platform::makeFileError(EPERM, path, "change the flags of", platform::kFileNoSuchFileError, platform::kFileWriteUnknownError);
    }
};

class WATSqlStoreFileFlagsTest : public ::testing::Test {
protected:
    ~WATSqlStoreFileFlagsTest() override
    {
        platform::FileManager::setDefaultManagerForTesting(nullptr);
        // The container cannot be removed around a file that stays marked.
        (void)platform::FileManager::defaultManager()->setImmutable(path(), false);
    }

    std::string path() const { return container_.path() + "/aux.sql"; }
    std::shared_ptr<WATSqlStore> makeStore() { return WATSqlStore::storeWithDatabaseName("aux.sql", container_.path()); }
    // A store file holding one row, closed.
    void makeFileWithARow()
    {
        auto store = makeStore();
        ASSERT_EQ(store->executeSql("CREATE TABLE t (a)"), WATSqlStore::kDone);
        ASSERT_EQ(store->executeSql("INSERT INTO t VALUES (7)"), WATSqlStore::kDone);
        store->closeDatabase();
    }
    std::string fileBytes() const
    {
        std::ifstream in(path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // Marks the file immutable for real; false where this process or file system cannot.
    bool markImmutable()
    {
        platform::Result<void> marked = platform::FileManager::defaultManager()->setImmutable(path(), true);
        return marked.ok() && *platform::FileManager::defaultManager()->isImmutable(path());
    }

    platform::testing::TemporaryContainer container_;
};

// Where the process holds the privilege and the file system keeps the flag.
TEST_F(WATSqlStoreFileFlagsTest, AnImmutableFileIsUnlockedThenOpenedOrDeleted)
{
    makeFileWithARow();
    if (!markImmutable())
        GTEST_SKIP() << "this process cannot mark " << path()
                     << " immutable (the file system keeps no such flag, or CAP_LINUX_IMMUTABLE is missing)";

    auto store = makeStore();
    platform::ScopedLogCapture log;
    ASSERT_TRUE(store->ensureOpenDatabase());
    EXPECT_FALSE(*platform::FileManager::defaultManager()->isImmutable(path()));
    EXPECT_EQ(store->executeSql("SELECT a FROM t WHERE a = 7"), WATSqlStore::kRow) << "the row was kept";
    EXPECT_EQ(store->executeSql("INSERT INTO t VALUES (8)"), WATSqlStore::kDone) << "and the file can be written";

    // Marked again while open: deleting unmarks it first.
    ASSERT_TRUE(markImmutable());
    EXPECT_TRUE(store->closeAndDeleteDatabase());
    EXPECT_FALSE(std::filesystem::exists(path()));
    EXPECT_TRUE(store->closeAndDeleteDatabase()) << "no file is no failure";
    EXPECT_FALSE(log.contains("Failed"));
}

// Without the privilege: the attempt is said in one line, nothing is opened, made or deleted, and
// the file is as it was for a later attempt that may.
TEST_F(WATSqlStoreFileFlagsTest, AFileThatCannotBeUnlockedIsSaidAndKept)
{
    struct Case {
        const char* name;
        bool refuseRead;
        const char* line;
    };
    const Case cases[] = {
        {"flags unreadable", true, "Failed to read database file attributes: "},
        {"mark cannot be cleared", false, "Failed to unlock database file: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeFileWithARow();
        const std::string before = fileBytes();
        auto files = std::make_shared<FlagRefusingFileManager>();
        files->refuseRead = c.refuseRead;
        files->markedImmutable = true;
        platform::FileManager::setDefaultManagerForTesting(files);

        auto store = makeStore();
        platform::ScopedLogCapture log;
        EXPECT_FALSE(store->ensureOpenDatabase());
        EXPECT_EQ(store->executeSql("SELECT a FROM t"), WATSqlStore::kError);
        EXPECT_EQ(store->database(), nullptr);
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(c.line) != std::string::npos; }), 2)
            << "one line per attempt";
        EXPECT_EQ(fileBytes(), before);

        platform::FileManager::setDefaultManagerForTesting(nullptr);
        ASSERT_TRUE(store->ensureOpenDatabase());
        EXPECT_EQ(store->executeSql("SELECT a FROM t WHERE a = 7"), WATSqlStore::kRow);
        ASSERT_TRUE(store->closeAndDeleteDatabase());
    }
}

// A file still marked once the mark could not be cleared cannot be removed either: said, kept.
TEST_F(WATSqlStoreFileFlagsTest, DeletingAFileThatStaysImmutableIsSaidAndKeepsIt)
{
    makeFileWithARow();
    if (!markImmutable())
        GTEST_SKIP() << "this process cannot mark " << path()
                     << " immutable (the file system keeps no such flag, or CAP_LINUX_IMMUTABLE is missing)";
    platform::FileManager::setDefaultManagerForTesting(std::make_shared<FlagRefusingFileManager>());
    auto store = makeStore();
    platform::ScopedLogCapture log;
    EXPECT_FALSE(store->closeAndDeleteDatabase());
    EXPECT_TRUE(log.contains("Failed to delete database: "));
    EXPECT_TRUE(std::filesystem::exists(path()));
}

// What stands at the store's name and is no file of its own: its flags are not read or changed
// through it, what it leads to is never opened (not even a pipe, whose writer an open would let go
// on), and it is set aside once, so the store starts afresh instead of failing at every attempt.
TEST_F(WATSqlStoreFileFlagsTest, WhatIsNoFileOfItsOwnIsSetAsideWithoutOpeningWhatItLeadsTo)
{
    namespace fs = std::filesystem;
    const fs::path outside = container_.path() + "-outside";
    fs::create_directories(outside);
    struct RemoveOutside {
        fs::path folder;
        ~RemoveOutside()
        {
            (void)platform::FileManager::defaultManager()->setImmutable((folder / "file").string(), false);
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removeOutside{outside};
    auto files = platform::FileManager::defaultManager();

    struct Case {
        const char* name;
        // Plants the thing at the store's name; what it leads to outside (empty for nothing).
        std::function<fs::path()> plant;
        const char* why;
    };
    bool immutableKept = true;
    const Case cases[] = {
        {"a link to an immutable file outside",
            [&] {
                const fs::path file = outside / "file";
                std::ofstream(file) << "VICTIM";
                immutableKept = files->setImmutable(file.string(), true).ok() && *files->isImmutable(file.string());
                fs::create_symlink(file, path());
                return file;
            },
            "it is a symbolic link, not a regular file"},
        {"a link to a named pipe outside",
            [&] {
                const fs::path pipe = outside / "pipe";
                EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
                fs::create_symlink(pipe, path());
                return pipe;
            },
            "it is a symbolic link, not a regular file"},
        {"a socket",
            [&] {
                const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, path().c_str(), sizeof address.sun_path - 1);
                EXPECT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
                ::close(socket);
                return fs::path();
            },
            "it is a socket, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(path() + ".damaged", ignored);
        const fs::path ledTo = c.plant();
        // Every open, read, change of its attributes or its flags of what the thing leads to.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        if (!ledTo.empty()) {
            ASSERT_GE(::inotify_add_watch(watch, ledTo.c_str(), IN_OPEN | IN_ACCESS | IN_ATTRIB | IN_MODIFY), 0);
        }

        auto store = makeStore();
        platform::ScopedLogCapture log;
        EXPECT_TRUE(store->ensureOpenDatabase()) << "the store starts afresh";
        char events[4096];
        EXPECT_LT(::read(watch, events, sizeof events), 0) << ledTo << " was opened, read or changed through the link";
        ::close(watch);
        if (ledTo.filename() == "file" && immutableKept) {
            EXPECT_TRUE(*files->isImmutable(ledTo.string())) << "the file outside lost its mark";
        }
        const std::vector<std::string> lines = log.lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [&](const std::string& line) { return line.find(path() + " is damaged (" + c.why) != std::string::npos; }),
            1)
            << ::testing::PrintToString(lines);
        EXPECT_FALSE(log.contains("Failed to read database file attributes"));
        EXPECT_EQ(store->executeSql("CREATE TABLE IF NOT EXISTS t (a)"), WATSqlStore::kDone);
        ASSERT_TRUE(store->closeAndDeleteDatabase());
    }
}

} // namespace
