/*
 * Checks a key-value store kept in one property list file: what reaches the disk, how typed reads
 * treat mismatched types, what a damaged or unwritable file leads to, and how keys move in from
 * the platform's standard defaults. Some tests use the shared store, where resetting the shared
 * instances stands for a new launch. Others construct a store on a folder of their own, where a
 * second object on the same folder plays that part. Log captures are opened just before the calls
 * whose lines they check, since loading and migrating can both log.
 */
#include "services/kithost/MDYUserDefaults.h"

#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/TemporaryContainer.h"

#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Shared instances are reset on both sides of a test, so no test sees a store loaded for another
// one. GoogleTest runs TearDown before the fixture's members are destroyed, so the last reset
// happens while container_ still exists.
class MDYUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::SharedInstances::resetAll(); }
    void TearDown() override { platform::SharedInstances::resetAll(); }

    platform::testing::TemporaryContainer container_;

    // Keeps only the permission bits, so the file type does not disturb the comparison: a regular
    // file with st_mode 0100600 gives 0600. A failed stat is reported with EXPECT because
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value.
    static mode_t mode(const std::string& path)
    {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 0777;
    }
};

TEST_F(MDYUserDefaultsTest, FirstLaunchWritesOnePrivateKeyAndUnsynchronisedValuesAreLost)
{
    auto defaults = MDYUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->directoryURL(), MDYUserDefaults::generateDirectoryURL());
    EXPECT_TRUE(defaults->objectForKey("k").isNull());
    defaults->setObject(platform::Value("v"), "k");
    defaults->synchronize();
    // Must come after synchronize(): this value exists only in memory, and the checks below rely
    // on it never being written.
    defaults->setObject(platform::Value("lost"), "unsynchronised");

    // Reads the file directly instead of asking the store, which would also answer from memory.
    // Comparing the whole dictionary shows that no key besides "k" was written.
    auto plist = platform::PropertyListSerialization::propertyListWithContentsOfFile(defaults->fileURL());
    ASSERT_TRUE(plist.ok());
    EXPECT_EQ(*plist, platform::Value(platform::Dictionary{{"k", "v"}}));
    EXPECT_EQ(mode(defaults->fileURL()), 0600U);
    EXPECT_EQ(mode(defaults->directoryURL()), 0700U);

    // Without this reset the next call would hand back the same store, which still holds
    // "unsynchronised" in memory.
    platform::SharedInstances::resetAll(); // the next launch
    auto next = MDYUserDefaults::standardUserDefaults();
    EXPECT_EQ(next->stringForKey("k"), "v");
    EXPECT_TRUE(next->objectForKey("unsynchronised").isNull());
}

TEST_F(MDYUserDefaultsTest, TypedReads)
{
    platform::testing::TemporaryContainer folder;
    MDYUserDefaults defaults(folder.path() + "/d");
    defaults.setObject(platform::Value("YES"), "string");
    defaults.setObject(platform::Value(1), "number");
    defaults.setBool(true, "flag");
    // Reads do not convert between strings and other types: the string "YES" is not true, and the
    // number 1 has no string form. The number 1 does read as true.
    EXPECT_FALSE(defaults.boolForKey("string"));
    EXPECT_EQ(defaults.stringForKey("number"), std::nullopt);
    EXPECT_TRUE(defaults.boolForKey("number"));
    EXPECT_TRUE(defaults.boolForKey("flag"));
    // Storing a null value over true makes the flag read as false, like a key that was never set.
    defaults.setObject(platform::Value(), "flag");
    EXPECT_FALSE(defaults.boolForKey("flag"));
    defaults.removeAllObjects();
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
}

// A folder where the file belongs is set aside with what it holds (never removed), in one line that
// names it and says what was lost. The store it stands in place of is gone: the launch is no first
// one (it once was, sending a second install and making a new install identifier).
TEST_F(MDYUserDefaultsTest, ADirectoryWhereTheFileBelongsIsSetAsideWithItsContents)
{
    platform::testing::TemporaryContainer folder;
    const std::string directory = folder.path() + "/d";
    const std::string file = directory + "/MDYUserDefaults.plist";
    // Creating "inner" with its intermediate folders also makes a folder at the very path of the
    // store file.
    ASSERT_TRUE(platform::FileManager::defaultManager()->createDirectoryAtPath(file + "/inner", platform::IntermediateDirectories::Create).ok());
    platform::ScopedLogCapture log;
    MDYUserDefaults defaults(directory);
    const std::vector<std::string> lines = log.lines();
    // Counts lines, not mentions: a line that names both the old path and the ".damaged" one,
    // which contains it, still counts once.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(file) != std::string::npos; }), 1)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(log.contains(file + " is damaged (it is a folder, not a regular file); the kits' install identifier"));
    // The path is free again, and constructing the store does not write a new file there.
    EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(defaults.fileURL()));
    EXPECT_TRUE(platform::FileManager::defaultManager()->fileExistsAtPath(file + ".damaged/inner"));
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());
    EXPECT_TRUE(defaults.lostStoredValues());
}

// A store file that is no property list of ours (cut, zeroed, overwritten) is set aside once with a
// line saying what was lost, and the store starts empty, knowing that it lost what it kept.
TEST_F(MDYUserDefaultsTest, ADamagedFileIsSetAsideOnceWithWhatWasLost)
{
    platform::testing::TemporaryContainer folder;
    const std::string directory = folder.path() + "/d";
    ASSERT_TRUE(platform::FileManager::defaultManager()->createDirectoryAtPath(directory, platform::IntermediateDirectories::Create).ok());
    const std::string file = directory + "/MDYUserDefaults.plist";
    // Four kinds of damage: text that is no property list, zero bytes, XML cut off before its
    // closing tags, and a well-formed list whose root is a string instead of a dictionary. The
    // zero bytes need the explicit length 4, as a view made from the literal alone would end at
    // the first zero.
    for (const std::string_view bytes : {std::string_view("garbage"), std::string_view("\0\0\0\0", 4),
             std::string_view("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"),
             std::string_view("<?xml version=\"1.0\"?><plist version=\"1.0\"><string>a</string></plist>")}) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        // The folder is shared by all passes, so from the second one on a ".damaged" file is
        // already there when the store sets the next one aside.
        ASSERT_TRUE(platform::FileManager::defaultManager()->writeFileAtomically(file, bytes).ok());
        platform::ScopedLogCapture log;
        MDYUserDefaults damaged(directory);
        EXPECT_TRUE(damaged.dictionaryRepresentation().empty());
        EXPECT_TRUE(damaged.lostStoredValues());
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_TRUE(log.contains(file + " is damaged"));
        EXPECT_TRUE(log.contains("install identifier"));
        EXPECT_FALSE(log.contains("failed to read existing UserDefaults file"));
        EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(file));
        EXPECT_TRUE(platform::FileManager::defaultManager()->fileExistsAtPath(file + ".damaged"));
        // Set aside once: the next store finds nothing to say.
        platform::ScopedLogCapture quiet;
        MDYUserDefaults next(directory);
        // The flag tells what this object met while loading. The ".damaged" file still lying
        // beside the path does not raise it again.
        EXPECT_FALSE(next.lostStoredValues());
        EXPECT_TRUE(quiet.lines().empty());
    }
}

TEST_F(MDYUserDefaultsTest, MigrationMovesKeysOutOfTheStandardDefaults)
{
    auto standard = platform::UserDefaults::standardUserDefaults();
    auto defaults = MDYUserDefaults::standardUserDefaults();

    // Nothing to move: nothing changes anywhere.
    defaults->migrateFromNSUserDefaults({"a", "b"});
    // A migration that finds none of its keys does not create even an empty file.
    EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(defaults->fileURL()));

    standard->setObject(platform::Value("install-1"), "iuuid");
    EXPECT_EQ(defaults->objectForKeyByMigratingFromNSUserDefaults("iuuid"), platform::Value("install-1"));
    EXPECT_TRUE(standard->objectForKey("iuuid").isNull());
    // No synchronize() is called here: the migration itself has to put the value on disk.
    auto plist = platform::PropertyListSerialization::propertyListWithContentsOfFile(defaults->fileURL());
    ASSERT_TRUE(plist.ok());
    EXPECT_EQ((*plist)["iuuid"], platform::Value("install-1"));

    standard->setObject(platform::Value(1), "a");
    standard->setObject(platform::Value(2), "c");
    // "b" is set nowhere and sits between two keys that are, so this shows that a missing key does
    // not stop the ones after it.
    defaults->migrateFromNSUserDefaults({"a", "b", "c"});
    EXPECT_EQ(defaults->objectForKey("a"), platform::Value(1));
    EXPECT_EQ(defaults->objectForKey("c"), platform::Value(2));
    EXPECT_TRUE(standard->objectForKey("a").isNull());
    EXPECT_TRUE(standard->objectForKey("c").isNull());
    EXPECT_TRUE(defaults->objectForKeyByMigratingFromNSUserDefaults("").isNull());
}

TEST_F(MDYUserDefaultsTest, MigrationLeavesKeysInTheStandardDefaultsWhenTheStoreCannotBeWritten)
{
    // A read-only folder for the store: nothing can be written there.
    const std::string folder = container_.path() + "/store";
    ASSERT_TRUE(platform::FileManager::defaultManager()->createDirectoryAtPath(folder, platform::IntermediateDirectories::Create).ok());
    // The folder has to exist before this line, since nothing can be created in it afterwards.
    // Where the read-only state cannot be set up, the test is skipped with the reason.
    platform::testing::ScopedReadOnlyFolder readOnly(folder);
    if (!readOnly.mounted())
        GTEST_SKIP() << readOnly.reason();
    MDYUserDefaults defaults(folder);
    auto standard = platform::UserDefaults::standardUserDefaults();
    standard->setObject(platform::Value("install-1"), "iuuid");
    standard->setObject(platform::Value(1), "a");
    platform::ScopedLogCapture log;

    // The caller still gets the value although it could not be saved. A key may leave the standard
    // defaults only once the store's file holds it, otherwise a failed write would lose it at the
    // next launch.
    EXPECT_EQ(defaults.objectForKeyByMigratingFromNSUserDefaults("iuuid"), platform::Value("install-1"));
    defaults.migrateFromNSUserDefaults({"a"});
    EXPECT_TRUE(log.contains("cannot write " + folder + "/MDYUserDefaults.plist: the file system is read-only"));
    // The next launch still finds them, so the installation keeps its identifier.
    EXPECT_EQ(standard->objectForKey("iuuid"), platform::Value("install-1"));
    EXPECT_EQ(standard->objectForKey("a"), platform::Value(1));
    // After the failed write the key is in both places: the store serves it from memory for this
    // run, and the standard defaults keep it for the next.
    EXPECT_EQ(defaults.objectForKey("a"), platform::Value(1));
}

} // namespace
