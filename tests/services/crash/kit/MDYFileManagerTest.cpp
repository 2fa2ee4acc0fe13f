/*
 * Tests for the directory tree that holds crash runs, items in processing and prepared packages.
 * Each test starts from a fixture with a host bundle and an MDYFileManager, lets
 * prepareForNewLaunch() create the tree, fills it with small files and checks what a move, removal
 * or query leaves on disk. Failures are provoked by a file manager that refuses paths containing a
 * chosen text, and the messages written meanwhile are read from a log capture. The default file
 * manager is shared by the whole process, so tests replace it through a guard object that restores
 * it.
 */
#include "services/crash/kit/MDYFileManager.h"
#include "services/crash/kit/MDYRunLock.h"

#include "tests/services/crash/kit/CrashKitTestSupport.h"

#include "platform/core/Log.h"
#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

namespace fs = std::filesystem;

// Fails removals and moves of items whose path contains `poison`.
class PoisonedFileManager final : public platform::FileManager {
public:
    explicit PoisonedFileManager(std::string poison) : poison_(std::move(poison)) {}
    platform::Result<void> removeItemAtPath(const std::string& path) override
    {
        // The refusal comes before the base class is called, so a refused item stays on disk
        // untouched and a test can check for it afterwards.
        if (path.find(poison_) != std::string::npos)
            return platform::Error::make("NSCocoaErrorDomain", 513, "refused");
        return platform::FileManager::removeItemAtPath(path);
    }
    platform::Result<void> moveItemAtPath(const std::string& from, const std::string& to) override
    {
        // Only the source is examined. A move whose destination alone contains `poison_` goes
        // through.
        if (from.find(poison_) != std::string::npos)
            return platform::Error::make("NSCocoaErrorDomain", 513, "refused");
        return platform::FileManager::moveItemAtPath(from, to);
    }

private:
    // A plain substring, not a path component: "stuck" matches both ".../stuck" and ".../b-stuck".
    std::string poison_;
};

// Installs a default file manager for one scope. Restoring in the destructor also covers a test
// that an ASSERT leaves early, so a poisoned manager can't leak into the next test.
class ScopedFileManager {
public:
    explicit ScopedFileManager(std::shared_ptr<platform::FileManager> manager)
        : previous_(platform::FileManager::setDefaultManagerForTesting(std::move(manager)))
    {
    }
    ~ScopedFileManager() { platform::FileManager::setDefaultManagerForTesting(previous_); }

private:
    // Shared ownership keeps the replaced manager alive until the destructor hands it back.
    std::shared_ptr<platform::FileManager> previous_;
};

class MDYFileManagerTest : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the host bundle is in
    // place for the whole life of `manager_`. Keep it first.
    KitHostTestBundle bundle_{mdykit::bundleInfo("com.example/weather")};
    MDYFileManager manager_;
};

TEST_F(MDYFileManagerTest, TreeLivesUnderCachesWithAnEscapedNamespaceAndPrivateDirectories)
{
    // The slash of "com.example/weather" becomes an underscore, which keeps the namespace a single
    // path component instead of two nested directories.
    EXPECT_EQ(MDYFileManager::pathNamespace(), "com.example_weather");
    EXPECT_TRUE(manager_.rootPath().ends_with("/com.harborkit.mayday.data/com.example_weather"));
    // Constructing the manager and asking for paths must not touch the disk; the tree appears with
    // prepareForNewLaunch().
    EXPECT_FALSE(fs::exists(manager_.rootPath()));
    ASSERT_TRUE(manager_.prepareForNewLaunch());
    for (const std::string& path : {manager_.rootPath(), manager_.structurePath(), manager_.activePath(),
             manager_.processingPath(), manager_.preparedPath()})
        EXPECT_EQ(mdykit::permissions(path), 0700u) << path;
    const std::optional<std::string> run = manager_.setupNewPathForExecutionIdentifier("0123abcd");
    ASSERT_TRUE(run);
    EXPECT_EQ(*run, manager_.activePath() + "/0123abcd");
    EXPECT_EQ(mdykit::permissions(*run), 0700u);
    // An identifier becomes a directory name below the active path, so names that are empty, climb
    // upwards, contain a slash or start with a dot are refused. The last kind would be skipped by
    // the listings.
    for (const char* bad : {"", "..", "../escape", "a/b", ".hidden"})
        EXPECT_FALSE(manager_.setupNewPathForExecutionIdentifier(bad)) << bad;
}

TEST_F(MDYFileManagerTest, HiddenEntriesAreNeverListedMovedOrRemoved)
{
    ASSERT_TRUE(manager_.prepareForNewLaunch());
    mdykit::writeFile(manager_.activePath() + "/.keep", "x");
    // "b" is created before "a", and one is a directory while the other is a plain file. The
    // expected list a, b therefore checks sorting by path and that both kinds are listed.
    mdykit::writeFile(manager_.activePath() + "/b/metadata.mdyrecord", "x");
    mdykit::writeFile(manager_.activePath() + "/a", "x");
    EXPECT_EQ(manager_.activePathContents(),
        (std::vector<std::string>{manager_.activePath() + "/a", manager_.activePath() + "/b"}));
    EXPECT_TRUE(manager_.moveItemsFromDirectory(manager_.activePath(), manager_.processingPath()));
    EXPECT_TRUE(fs::exists(manager_.activePath() + "/.keep"));
    EXPECT_TRUE(fs::exists(manager_.processingPath() + "/b/metadata.mdyrecord"));
    mdykit::writeFile(manager_.processingPath() + "/.keep", "x");
    EXPECT_TRUE(manager_.removeContentsOfProcessingPath());
    // An empty listing doesn't mean an empty directory: `.keep` is still there, as the next check
    // shows.
    EXPECT_EQ(manager_.processingPathContents(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(manager_.processingPath() + "/.keep"));
}

TEST_F(MDYFileManagerTest, PackageTemporariesOfAKilledRunAreRemovedAtTheNextStartOrWipeThoseOfALiveOneKept)
{
    // Both clean-ups face the same files. They must agree on the package temporaries and differ on
    // the finished package, which a start keeps and a wipe removes.
    const std::vector<std::pair<const char*, std::function<bool(const MDYFileManager&)>>> cleanUps{
        {"start", [](const MDYFileManager& files) { return files.prepareForNewLaunch(); }},
        {"wipe", [](const MDYFileManager& files) { return files.removeContentsOfAllPaths(); }},
    };
    for (const auto& [name, cleanUp] : cleanUps) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(manager_.prepareForNewLaunch());
        // What a run killed while writing its package leaves, beside a finished package.
        const std::string temporary = manager_.packageTemporaryPath("KILLED");
        mdykit::writeFile(temporary, "--KILLED\r\nContent-Disposition: form-data; name=\"api_key\"");
        mdykit::writeFile(manager_.preparedPath() + "/.keep", "x");
        mdykit::writeFile(manager_.preparedPath() + "/DONE.multipartmime", "package");
        // The package a live process (here another descriptor) is about to name.
        const std::string naming = manager_.packageTemporaryPath("NAMING");
        mdykit::writeFile(naming, "--NAMING\r\n");
        // The lock has to stay held across cleanUp(), since it is what separates this temporary
        // from the abandoned one. Letting `held` go out of scope earlier would make the two files
        // look alike.
        const MDYRunLock held = MDYRunLock::tryHold(naming);
        ASSERT_TRUE(held.held());
        EXPECT_TRUE(cleanUp(manager_));
        EXPECT_FALSE(fs::exists(temporary));
        EXPECT_TRUE(fs::exists(naming)) << "removed while a live process names it";
        EXPECT_TRUE(fs::exists(manager_.preparedPath() + "/.keep"));
        EXPECT_EQ(fs::exists(manager_.preparedPath() + "/DONE.multipartmime"), std::string(name) == "start");
        // Clears the whole tree, with the kept files, so that the second clean-up doesn't see
        // leftovers of the first.
        fs::remove_all(manager_.rootPath());
    }
}

TEST_F(MDYFileManagerTest, RemovingEverythingGoesOnAfterAFailure)
{
    ASSERT_TRUE(manager_.prepareForNewLaunch());
    mdykit::writeFile(manager_.processingPath() + "/stuck/signal.mdyrecord", "x");
    // "zz" sorts after "stuck", so its removal shows that the loop went on past the refused item.
    // The prepared and active items show the same for the other directories.
    mdykit::writeFile(manager_.processingPath() + "/zz/signal.mdyrecord", "x");
    mdykit::writeFile(manager_.preparedPath() + "/p.multipartmime", "x");
    mdykit::writeFile(manager_.activePath() + "/run/metadata.mdyrecord", "x");
    // Installed after the fixture files are written, so the refusal affects the removal under test
    // and not the setup.
    ScopedFileManager poisoned(std::make_shared<PoisonedFileManager>("stuck"));
    platform::ScopedLogCapture log;
    EXPECT_FALSE(manager_.removeContentsOfAllPaths());
    EXPECT_TRUE(log.contains("[FileManager] Failed to remove file '" + manager_.processingPath() + "/stuck'"));
    EXPECT_TRUE(fs::exists(manager_.processingPath() + "/stuck"));
    EXPECT_FALSE(fs::exists(manager_.processingPath() + "/zz"));
    EXPECT_EQ(manager_.preparedPathContents(), std::vector<std::string>{});
    EXPECT_EQ(manager_.activePathContents(), std::vector<std::string>{});
}

TEST_F(MDYFileManagerTest, MovingStopsAtTheFirstFailure)
{
    ASSERT_TRUE(manager_.prepareForNewLaunch());
    for (const char* name : {"a", "b-stuck", "c"})
        mdykit::writeFile(manager_.activePath() + "/" + name + "/metadata.mdyrecord", "x");
    ScopedFileManager poisoned(std::make_shared<PoisonedFileManager>("stuck"));
    platform::ScopedLogCapture log;
    EXPECT_FALSE(manager_.moveItemsFromDirectory(manager_.activePath(), manager_.processingPath()));
    EXPECT_TRUE(log.contains("[FileManager] Failed to move file: "));
    // Items are taken in sorted order: "a" is moved, "b-stuck" is refused and "c" is never tried.
    // Unlike removal, a move doesn't go on, and what was already moved isn't taken back.
    EXPECT_EQ(manager_.processingPathContents(), std::vector<std::string>{manager_.processingPath() + "/a"});
    EXPECT_EQ(manager_.activePathContents(),
        (std::vector<std::string>{manager_.activePath() + "/b-stuck", manager_.activePath() + "/c"}));
    // An empty source is turned down with a message of its own. The poison plays no part here, as
    // the empty path doesn't contain it.
    EXPECT_FALSE(manager_.moveItemAtPath("", manager_.processingPath()));
    EXPECT_TRUE(log.contains("[FileManager] Failed to move file, inputs invalid"));
}

TEST_F(MDYFileManagerTest, LegacyTreeIsRemovedAndOnlyASuccessIsReportedAsOne)
{
    ASSERT_TRUE(manager_.prepareForNewLaunch());
    {
        platform::ScopedLogCapture log;
        // With no legacy directory present the call succeeds, leaves the current tree alone and
        // logs nothing about legacy data.
        EXPECT_TRUE(manager_.removeLegacyDirectories());
        EXPECT_TRUE(fs::exists(manager_.activePath()));
        EXPECT_FALSE(log.contains("legacy"));
    }
    // A "sendable" directory under the root is what marks the tree as a legacy one.
    mdykit::writeFile(manager_.rootPath() + "/sendable/old", "x");
    {
        // The poison is the root path itself, so the removal is refused whether it is asked for
        // the root or for something below it.
        ScopedFileManager poisoned(std::make_shared<PoisonedFileManager>(manager_.rootPath()));
        platform::ScopedLogCapture log;
        EXPECT_FALSE(manager_.removeLegacyDirectories());
        EXPECT_TRUE(log.contains("[Mayday:FileManager] Unable to remove legacy directory structure"));
        EXPECT_FALSE(log.contains("Removed legacy structure"));
    }
    platform::ScopedLogCapture log;
    EXPECT_TRUE(manager_.removeLegacyDirectories());
    EXPECT_TRUE(log.contains("[Mayday:FileManager] Removed legacy structure at " + manager_.rootPath()));
    // The whole root goes, current directories included, so prepareForNewLaunch() has to run again
    // before the tree can be used.
    EXPECT_FALSE(fs::exists(manager_.rootPath()));
}

TEST_F(MDYFileManagerTest, FileSizeOfAMissingFileIsLoggedAndAbsent)
{
    ASSERT_TRUE(manager_.prepareForNewLaunch());
    mdykit::writeFile(manager_.preparedPath() + "/p.multipartmime", "12345");
    EXPECT_EQ(manager_.fileSizeAtPath(manager_.preparedPath() + "/p.multipartmime"), 5u);
    platform::ScopedLogCapture log;
    // A missing file yields no value instead of 0, which keeps it distinct from a file that is
    // empty.
    EXPECT_EQ(manager_.fileSizeAtPath(manager_.preparedPath() + "/missing"), std::nullopt);
    EXPECT_TRUE(log.contains("[Client] Unable to read file size"));
}

} // namespace
