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
#include <filesystem>
#include <fstream>
#include <sstream>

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

} // namespace
