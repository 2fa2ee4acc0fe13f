/*
 * Exercises the defaults store against real files in a temporary container, with values going in
 * through one handle and coming back through another. Dropping the shared instances stands in for
 * a relaunch: what a new handle returns after that has to come from disk, so a reset marks the
 * border between what is held in memory and what was saved. Around that cycle the tests disturb
 * the file from outside, by damage, replacement, planted links, killed writers or failing writes,
 * and then check the value read, the exact log lines and what is left in the folder. A log capture
 * has to be in place before the store is opened again, because the expected lines are written
 * while the file is being read.
 */
#include "platform/core/Log.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationErrors.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/TemporaryFile.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileWriteCounter.h"
#include "tests/support/TemporaryContainer.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <thread>

using namespace platform;
using platform::testing::TemporaryContainer;

namespace {

// Gives each test a container of its own and a fixed device profile, so neither the machine's
// language settings nor handles left by an earlier test can alter a result.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // container_ is already built when SetUp runs, so the first handle asked for after this
        // reset is opened inside the temporary container.
        platform::SharedInstances::resetAll();
        DeviceProfile profile;
        // The lookup test expects this list back under "AppleLanguages" in the same order, without
        // having stored it.
        profile.preferredLanguages = {"nb-NO", "en-GB"};
        profile.localeIdentifier = "nb_NO";
        profile.timeZoneName = "Europe/Oslo";
        DeviceProfile::setCurrent(profile);
    }
    void TearDown() override
    {
        platform::SharedInstances::resetAll();
    }

    // Built before SetUp and destroyed after TearDown, so the last reset still runs while the
    // folder exists.
    TemporaryContainer container_;
};

// Fails every atomic write while `failing` is set, as a full disk would.
class FailingFileManager : public FileManager {
public:
    // Both overloads are overridden, so a save fails whether it hands over one block of bytes or a
    // list of pieces. With one of them left out, such a save would reach the disk and the failure
    // test would prove nothing.
    Result<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) override
    {
        if (failing)
            return Error(kCocoaErrorDomain, kFileWriteOutOfSpaceError);
        return FileManager::writeFileAtomically(path, bytes, mode);
    }
    Result<void> writeFileAtomically(const std::string& path, std::span<const std::string_view> pieces, mode_t mode) override
    {
        if (failing)
            return Error(kCocoaErrorDomain, kFileWriteOutOfSpaceError);
        return FileManager::writeFileAtomically(path, pieces, mode);
    }
    // Starts out true, so writes fail from the moment the manager is installed; the test clears it
    // through the shared pointer it kept. Atomic, so it may be changed while another thread is
    // writing.
    std::atomic<bool> failing = true;
};

} // namespace

TEST_F(UserDefaultsTest, ValuesSurviveARestartInAnOwnerOnlyFile)
{
    auto defaults = UserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->filePath(), Container::preferencesPath() + "/no.ze.weather.plist");
    defaults->setBool(true, "ZEHasShownIntroKey");
    defaults->setObject("Europe/Oslo", "ZESettingsManagerTimeZoneKey");
    defaults->setInteger(1, "ZESettingsManagerLanguageKey");
    defaults->setObject(Data{1, 2, 3}, "ZEPlaceManagerFavouriteKey");
    defaults->setObject(Array{"a", "b"}, "list");
    // Half a second has an exact binary form, so the comparison after the restart can ask for
    // equality instead of a tolerance.
    defaults->setDate(Date(788961600.5), "when");

    // No synchronize call comes before this, so the setters alone must have produced the file. The
    // mask drops the file type bits and leaves the permissions: 0600 is read and write for the
    // owner and nothing for the group or others.
    struct stat info {};
    ASSERT_EQ(::stat(defaults->filePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    platform::SharedInstances::resetAll();
    auto restarted = UserDefaults::standardUserDefaults();
    // The old handle is still held here, so the new one cannot come to lie at the same address,
    // and different pointers really mean a new object.
    ASSERT_NE(restarted, defaults);
    EXPECT_TRUE(restarted->boolForKey("ZEHasShownIntroKey"));
    EXPECT_EQ(restarted->stringForKey("ZESettingsManagerTimeZoneKey"), "Europe/Oslo");
    EXPECT_EQ(restarted->integerForKey("ZESettingsManagerLanguageKey"), 1);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(restarted->dataForKey("ZEPlaceManagerFavouriteKey"), (Data{1, 2, 3}));
    EXPECT_EQ(restarted->stringArrayForKey("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(restarted->dateForKey("when"), Date(788961600.5));
}

TEST_F(UserDefaultsTest, TypedGettersConvertLikeThePlatform)
{
    auto defaults = UserDefaults::standardUserDefaults();
    // The number is read from the front of the text: the space is skipped and reading stops at the
    // "a", which gives 42.
    defaults->setObject(" 42abc", "text");
    defaults->setDouble(-2.75, "real");
    defaults->setFloat(0.1f, "float");
    defaults->setObject("YES", "yes");
    defaults->setObject(Array{"a", 1}, "mixed");

    EXPECT_EQ(defaults->integerForKey("text"), 42);
    // The fraction is cut off towards zero, so -2.75 gives -2; rounding down would give -3.
    EXPECT_EQ(defaults->integerForKey("real"), -2);
    EXPECT_DOUBLE_EQ(defaults->doubleForKey("real"), -2.75);
    // 0.1f widened to double is about 0.10000000149, not 0.1. Exact equality with the widened
    // value shows that the float was not turned into a nearby decimal on the way.
    EXPECT_EQ(defaults->doubleForKey("float"), static_cast<double>(0.1f)) << "stored at single precision";
    EXPECT_EQ(defaults->floatForKey("float"), 0.1f);
    EXPECT_TRUE(defaults->boolForKey("yes"));
    // A number counts as true when it is not zero, negative ones included.
    EXPECT_TRUE(defaults->boolForKey("real"));
    EXPECT_FALSE(defaults->boolForKey("missing"));
    EXPECT_EQ(defaults->stringForKey("real"), "-2.75");
    // One element that is no string makes the whole string array absent; the strings are not
    // picked out. The plain array getter still returns the same value, and the dictionary getter
    // refuses it because the type is wrong.
    EXPECT_FALSE(defaults->stringArrayForKey("mixed"));
    EXPECT_TRUE(defaults->arrayForKey("mixed"));
    EXPECT_FALSE(defaults->dictionaryForKey("mixed"));
    EXPECT_FALSE(defaults->stringForKey("missing"));
    EXPECT_TRUE(defaults->objectForKey("missing").isNull());
}

TEST_F(UserDefaultsTest, LookupOrderIsSuiteThenDeviceThenRegistration)
{
    auto defaults = UserDefaults::standardUserDefaults();
    // Registered values are the last resort: they answer while nothing is stored under the key.
    defaults->registerDefaults(Dictionary{{"UserAgent", "Ze Weather 4.2.1"}, {"flag", true}});
    EXPECT_EQ(defaults->stringForKey("UserAgent"), "Ze Weather 4.2.1");
    // Neither stored nor registered by the test, this list comes from the profile chosen in SetUp.
    EXPECT_EQ(defaults->stringArrayForKey("AppleLanguages"), (std::vector<std::string>{"nb-NO", "en-GB"}));
    // A stored false must hide the registered true, so a lookup has to tell "set to false" from
    // "not set". Removing the key uncovers the registered true again.
    defaults->setBool(false, "flag");
    EXPECT_FALSE(defaults->boolForKey("flag"));
    defaults->removeObjectForKey("flag");
    EXPECT_TRUE(defaults->boolForKey("flag"));

    // The merged view takes in the registered and the device values, although nothing is stored in
    // the suite at this point.
    Dictionary all = defaults->dictionaryRepresentation();
    EXPECT_EQ(*all.find("UserAgent"), Value("Ze Weather 4.2.1"));
    EXPECT_TRUE(all.contains("AppleLanguages"));

    // The registration domain is never written.
    platform::SharedInstances::resetAll();
    EXPECT_FALSE(UserDefaults::standardUserDefaults()->stringForKey("UserAgent"));
}

TEST_F(UserDefaultsTest, SuitesShareOneStorePerNameAndGroupSuitesLiveInTheGroupContainer)
{
    auto first = UserDefaults::initWithSuiteName("group.no.ze.weather");
    auto second = UserDefaults::initWithSuiteName("group.no.ze.weather");
    ASSERT_TRUE(first && second);
    // The handles are two objects, yet a value set through one is at once visible through the
    // other, because the store behind them is kept per suite name.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->filePath(), container_.path() + "/AppGroup/group.no.ze.weather/Library/Preferences/group.no.ze.weather.plist");
    first->setBool(true, "ZEForecastHasUserSeenNowForecastTutorial");
    EXPECT_TRUE(second->boolForKey("ZEForecastHasUserSeenNowForecastTutorial"));
    // The application's own suite is a separate store, so a key set in the group suite must not
    // show up there.
    EXPECT_TRUE(UserDefaults::standardUserDefaults()->objectForKey("ZEForecastHasUserSeenNowForecastTutorial").isNull());
    EXPECT_TRUE(std::filesystem::exists(first->filePath()));

    // The name becomes part of a file path, so an empty name, a dot name or one with a slash gives
    // no handle at all. "../escape" would otherwise lead out of the preferences folder.
    for (const char* bad : {"", ".", "..", "a/b", "../escape"})
        EXPECT_EQ(UserDefaults::initWithSuiteName(bad), nullptr) << bad;

    // Removing the domain through one handle empties the store for the other as well and deletes
    // the file, instead of leaving an empty property list behind.
    first->removePersistentDomainForName("group.no.ze.weather");
    EXPECT_TRUE(second->objectForKey("ZEForecastHasUserSeenNowForecastTutorial").isNull());
    EXPECT_FALSE(std::filesystem::exists(first->filePath()));
}

TEST_F(UserDefaultsTest, ChangesWrittenByAnotherProcessAreSeen)
{
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject("mine", "owner");
    // Reading once first makes sure the store holds "mine" before the file is changed behind its
    // back.
    ASSERT_EQ(defaults->stringForKey("owner"), "mine");

    std::vector<Value> seen;
    const int token = defaults->addObserver("owner", [&](const Value& v) { seen.push_back(v); });
    // Another process replaces the file, as the widget's reader or a second instance would.
    ASSERT_TRUE(PropertyListSerialization::writePropertyList(Dictionary{{"owner", "theirs"}, {"extra", 7}},
        defaults->filePath(), PropertyListFormat::XML).ok());
    // The lookup itself has to notice that the file was replaced; nothing tells the store to
    // reload. The observer hears of the new value once, and the second lookup does not repeat the
    // call.
    EXPECT_EQ(defaults->stringForKey("owner"), "theirs");
    EXPECT_EQ(defaults->integerForKey("extra"), 7);
    EXPECT_EQ(seen, std::vector<Value>{Value("theirs")});

    // Our next change keeps theirs.
    defaults->setInteger(8, "extra");
    // The change to "extra" must not call an observer of "owner", so the count stays at one.
    EXPECT_EQ(seen.size(), 1u);
    defaults->removeObserver(token);
    // The file is read directly, past the store. It must hold "theirs" together with the new 8: a
    // save built on the older values in memory would have brought "mine" back.
    Result<Value> onDisk = PropertyListSerialization::propertyListWithContentsOfFile(defaults->filePath());
    ASSERT_TRUE(onDisk.ok());
    EXPECT_EQ(*onDisk, (Value(Dictionary{{"owner", "theirs"}, {"extra", 8}})));
}

TEST_F(UserDefaultsTest, ADamagedFileIsSetAsideAndReported)
{
    const std::string path = UserDefaults::standardUserDefaults()->filePath();
    Data good = PropertyListSerialization::dataWithPropertyList(Dictionary{{"key", "value"}, {"other", 1}}, PropertyListFormat::Binary).value();
    // A binary property list ends in a trailer that says where its objects are. Cutting off the
    // last 10 bytes breaks that trailer, so the file cannot be read even though the values near
    // its front are still there.
    Data truncated(good.begin(), good.begin() + static_cast<long>(good.size() - 10));
    ASSERT_TRUE(FileManager::defaultManager()->writeFileAtomically(path, truncated).ok());

    // Dropping the store opened for its path makes the next handle meet the damaged file as a new
    // launch would.
    platform::SharedInstances::resetAll();
    ScopedLogCapture log;
    auto defaults = UserDefaults::standardUserDefaults();
    EXPECT_TRUE(defaults->objectForKey("key").isNull());
    std::optional<UserDefaults::DamagedFile> damaged = defaults->damagedFile();
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->path, path);
    EXPECT_EQ(damaged->error.code(), kPropertyListReadCorruptError);
    EXPECT_EQ(damaged->setAsidePath, path + ".damaged");
    // The whole list of lines is compared, so a second message about the same damage would fail
    // the test too.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"UserDefaults: " + path
        + " is damaged (it does not read back as a property list); the suite starts empty; it is kept as " + path + ".damaged"});
    EXPECT_EQ(FileManager::defaultManager()->contentsAtPath(damaged->setAsidePath).value(), truncated) << "the bytes are kept";
    // The damaged file is moved, not copied: its old name is free until the next save.
    EXPECT_FALSE(std::filesystem::exists(path));

    // Saving anew creates the suite's file again and must leave the file set aside where it is.
    defaults->setObject("fresh", "key");
    EXPECT_EQ(defaults->stringForKey("key"), "fresh");
    EXPECT_TRUE(std::filesystem::exists(damaged->setAsidePath));
}

// What stands at the suite's name and is no file of the store's (planted there, or left by something
// else) is never read through, waited on or taken whole into memory: it is set aside with one line,
// the suite starts empty and is written anew, and the next launch is quiet.
TEST_F(UserDefaultsTest, ALinkAPipeOrAnOversizedFileAtTheSuiteIsSetAsideAndTheSuiteStartsEmpty)
{
    // A valid property list with the very key that is looked up later: if the link were followed,
    // the lookup would return "VICTIM" instead of null.
    const std::string outside = container_.path() + "/outside.plist";
    ASSERT_TRUE(PropertyListSerialization::writePropertyList(Dictionary{{"key", "VICTIM"}}, outside, PropertyListFormat::Binary).ok());
    struct Case {
        const char* name;
        // Puts the obstacle at the suite's path, which must be free: making a link or a pipe fails
        // when the name is taken.
        std::function<void(const std::string&)> plant;
        std::string why;
    };
    // The expected reason tells the cases apart: both links are refused for being links, whatever
    // they point to, and the large file is refused for its size.
    const Case cases[] = {
        {"a link to a file outside", [&](const std::string& path) { std::filesystem::create_symlink(outside, path); },
            "it is a symbolic link, not a regular file"},
        {"a link to /dev/zero", [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); },
            "it is a symbolic link, not a regular file"},
        {"a named pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "it is a named pipe, not a regular file"},
        {"a sparse file of 20 GB",
            [](const std::string& path) {
                // Resizing needs an existing file, so an empty one is made first. 20 shifted left
                // by 30 is 21474836480 bytes, but the file is sparse and takes up hardly any disk
                // space.
                std::ofstream(path).flush();
                std::filesystem::resize_file(path, std::uintmax_t{20} << 30);
            },
            "it holds 20 GB, more than the 32 MB a file of its kind holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SharedInstances::resetAll();
        const std::string path = UserDefaults::standardUserDefaults()->filePath();
        // Clears what the round before left: the newly written suite file and the obstacle that
        // was set aside. Removing a link takes away the link and not its target.
        std::filesystem::remove(path);
        std::filesystem::remove(path + ".damaged");
        c.plant(path);
        // The handle that supplied the path may have a store behind it already, so it is dropped
        // and the planted obstacle is met by a new one.
        platform::SharedInstances::resetAll();
        {
            ScopedLogCapture log;
            auto defaults = UserDefaults::standardUserDefaults();
            EXPECT_TRUE(defaults->objectForKey("key").isNull());
            EXPECT_EQ(log.lines(), std::vector<std::string>{"UserDefaults: " + path + " is damaged (" + c.why
                + "); the suite starts empty; it is kept as " + path + ".damaged"});
            // symlink_status looks at the link itself. Following it would report on the target,
            // which says nothing about whether the link was moved aside.
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path + ".damaged"))) << "it is kept aside";
            defaults->setObject("fresh", "key");
            // The save must put a regular file at the name and not write through whatever stood
            // there.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        }
        platform::SharedInstances::resetAll();
        // The second launch finds an ordinary file, so it must read the value and log nothing.
        ScopedLogCapture nextLaunch;
        EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("key"), "fresh");
        EXPECT_EQ(nextLaunch.lines(), std::vector<std::string>{});
    }
    EXPECT_EQ(PropertyListSerialization::propertyListWithContentsOfFile(outside).value(), Value(Dictionary{{"key", "VICTIM"}}))
        << "the outside file is untouched";
}

// A suite file that still parses but whose bytes changed in place since it was written (a flipped
// key or value) used to be read as it stood. It is set aside, saying how many values went; a file
// another writer replaced whole (without the digest) is read as before, and the next write checks
// again.
TEST_F(UserDefaultsTest, AFileChangedInPlaceSinceItWasWrittenIsSetAside)
{
    auto defaults = UserDefaults::standardUserDefaults();
    // Two values are saved, which is the number the log line below has to report as lost.
    defaults->setObjectsForKeys(Dictionary{{"ZEHasShownIntroKey", true}, {"name", "Oslo"}});
    const std::string path = defaults->filePath();
    // Setting a throwaway attribute shows whether the file system supports them at all. ENOTSUP
    // alone skips the test; after another error it goes on.
    if (::setxattr(path.c_str(), "user.ze.probe", "1", 1, 0) != 0 && errno == ENOTSUP)
        GTEST_SKIP() << "the file system here keeps no user extended attributes";
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t at = bytes.find("Oslo");
    ASSERT_NE(at, std::string::npos);
    // "Oslo" becomes "Xslo". The length stays the same, so the structure of the list is intact and
    // parsing alone cannot notice the change.
    bytes[at] = 'X';
    // Truncating and rewriting keeps the same file, and with it the extended attributes it
    // carries. Replacing it by a rename would bring in a new file without them, which is the other
    // case tested below.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // Guards the premise: if the changed bytes no longer parsed, the test would take the path for
    // unreadable files instead.
    if (!PropertyListSerialization::propertyListWithContentsOfFile(path).ok())
        FAIL() << "the flip was meant to leave a property list";

    platform::SharedInstances::resetAll();
    {
        ScopedLogCapture log;
        auto reread = UserDefaults::standardUserDefaults();
        EXPECT_TRUE(reread->objectForKey("name").isNull());
        EXPECT_EQ(log.lines(), std::vector<std::string>{"UserDefaults: " + path
            + " is damaged (it does not read back as it was written); its 2 values were lost; the suite starts empty; it is kept as "
            + path + ".damaged"});
        // The suite is usable again right after the loss, and this save leaves a file for the
        // other writer to replace.
        reread->setObject("Bergen", "name");
    }

    // Replaced whole by another writer: no digest, read as it is.
    ASSERT_TRUE(PropertyListSerialization::writePropertyList(Dictionary{{"name", "Tromsø"}}, path, PropertyListFormat::Binary).ok());
    platform::SharedInstances::resetAll();
    // One capture covers both reads: the foreign file and the store's own save after it must pass
    // without a line.
    ScopedLogCapture log;
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("name"), "Tromsø");
    UserDefaults::standardUserDefaults()->setObject("Oslo", "name");
    platform::SharedInstances::resetAll();
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("name"), "Oslo");
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheValueAndSynchronizeRetries)
{
    auto defaults = UserDefaults::standardUserDefaults();
    // Saved while writes still succeed, so the file holds "before" and a lost update would show up
    // as that value at the end.
    defaults->setObject("before", "key");
    auto failing = std::make_shared<FailingFileManager>();
    // The previous manager is kept to be put back below, since the replacement applies to the
    // whole process and would reach later tests.
    auto previous = FileManager::setDefaultManagerForTesting(failing);
    {
        ScopedLogCapture log;
        defaults->setObject("after", "key");
        EXPECT_TRUE(log.contains("Cannot write"));
        // The failed save does not roll back the value in memory, and synchronize reports false
        // while the value is not on disk.
        EXPECT_EQ(defaults->stringForKey("key"), "after");
        EXPECT_FALSE(defaults->synchronize());
    }
    failing->failing = false;
    // No setter is called in between, so synchronize has to remember by itself that a save is
    // still due.
    EXPECT_TRUE(defaults->synchronize());
    FileManager::setDefaultManagerForTesting(previous);
    platform::SharedInstances::resetAll();
    // The reset discards the value in memory; "after" can now come from the file alone.
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("key"), "after");
}

// A process killed in the middle of a save left its temporary file in Preferences for ever.
TEST_F(UserDefaultsTest, TemporaryFilesOfKilledWritersAreRemovedAtStart)
{
    // The application's preferences and a group's preferences are separate folders, each cleaned
    // when a suite in it is opened.
    for (const std::string& folder : {Container::preferencesPath(), *Container::groupContainerPath("group.no.ze.weather") + "/Library/Preferences"}) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(FileManager::defaultManager()->createDirectoryAtPath(folder, IntermediateDirectories::Create).ok());
        // A child that started a save and was killed with SIGKILL before its rename.
        platform::testing::ChildProcess writer([&]() -> int {
            (void)TemporaryFile::createBeside(folder + "/suite.plist").value().release();
            ::raise(SIGKILL);
            // Not reached, since SIGKILL cannot be caught; it gives the lambda its return value.
            return 0;
        });
        ASSERT_TRUE(writer.started());
        const std::optional<int> status = writer.waitForExit(30);
        // The child must have died from a signal. A normal exit would mean that it did not end as
        // a killed writer does.
        ASSERT_TRUE(status && WIFSIGNALED(*status));
        // Counts by the same name test that TemporaryFile offers, so other files in the folder do
        // not matter.
        auto leftovers = [&] {
            std::size_t count = 0;
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                count += TemporaryFile::isTemporaryFileName(entry.path().filename().string()) ? 1 : 0;
            return count;
        };
        ASSERT_EQ(leftovers(), 1u);

        platform::SharedInstances::resetAll();
        // The suite opened must live in the folder under test. The lookup of a missing key is
        // there to make the store load.
        if (folder == Container::preferencesPath())
            EXPECT_TRUE(UserDefaults::standardUserDefaults()->objectForKey("key").isNull());
        else
            EXPECT_TRUE(UserDefaults::initWithSuiteName("group.no.ze.weather")->objectForKey("key").isNull());
        EXPECT_EQ(leftovers(), 0u);
    }
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing)
{
    auto defaults = UserDefaults::standardUserDefaults();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread takes its own handle by the name that the standard defaults' file bears,
            // so four handles write to one store at the same time. The keys run from "t0-0" to
            // "t3-9", 40 in all, and no two threads share one.
            auto handle = UserDefaults::initWithSuiteName("no.ze.weather");
            for (int i = 0; i < 10; ++i)
                handle->setInteger(i, strCat("t", t, "-", i));
        });
    for (std::thread& thread : threads)
        thread.join();
    // Reading back after a reset shows what reached the file, where one save could have
    // overwritten another's keys.
    platform::SharedInstances::resetAll();
    auto restarted = UserDefaults::standardUserDefaults();
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(restarted->integerForKey(strCat("t", t, "-", i)), i);
}

TEST_F(UserDefaultsTest, ANewContainerGetsNewStandardDefaults)
{
    auto first = UserDefaults::standardUserDefaults();
    first->setBool(true, "flag");
    // Another container takes over while the first handle is still alive and without a reset, so
    // the lookup itself must notice the change.
    TemporaryContainer other;
    auto second = UserDefaults::standardUserDefaults();
    EXPECT_NE(first->filePath(), second->filePath());
    EXPECT_FALSE(second->boolForKey("flag"));
}

TEST_F(UserDefaultsTest, SeveralKeysAreWrittenInOneGoAndUnchangedValuesNotAtAll)
{
    auto defaults = UserDefaults::standardUserDefaults();
    // Saved before the counter exists, so this write is not counted.
    defaults->setObject("kept", "untouched");
    platform::testing::FileWriteCounter writes;
    int observed = 0;
    // Adds one for a null value only, so setting "removed" to 1 on the next line leaves the count
    // at zero.
    defaults->addObserver("removed", [&](const Value& v) { observed += v.isNull() ? 1 : 0; });
    defaults->setObject(1, "removed");

    // A null value removes its key. The batch adds two keys, removes one and repeats one that
    // already has its value, all in a single write.
    defaults->setObjectsForKeys(Dictionary{{"first", 1}, {"second", "two"}, {"removed", Value()}, {"untouched", "kept"}});
    EXPECT_EQ(writes.count(defaults->filePath()), 2); // the single setObject, then the batch
    EXPECT_EQ(observed, 1);
    // Everything here already stands as asked, including the key that is gone, so neither this
    // batch nor the single set after it may write: the count stays at 2.
    defaults->setObjectsForKeys(Dictionary{{"first", 1}, {"second", "two"}, {"removed", Value()}});
    defaults->setObject(1, "first");
    EXPECT_EQ(writes.count(defaults->filePath()), 2);

    platform::SharedInstances::resetAll();
    auto reread = UserDefaults::standardUserDefaults();
    EXPECT_EQ(reread->integerForKey("first"), 1);
    EXPECT_EQ(reread->stringForKey("second"), "two");
    EXPECT_TRUE(reread->objectForKey("removed").isNull());
    EXPECT_EQ(reread->stringForKey("untouched"), "kept");
}

TEST_F(UserDefaultsTest, LargeDataValuesAreWrittenWholeAndInPlace)
{
    // Values past the size the file is written from in place, around and between small ones.
    Data place(300 * 1024);
    // i * 31 alone would repeat every 256 bytes; i / 977 shifts the pattern as it goes on, so a
    // block written at the wrong offset shows. At i = 977 the sum is 30287 + 1, which leaves 80 in
    // a byte.
    for (std::size_t i = 0; i < place.size(); ++i)
        place[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
    const Data other(64 * 1024, 0xAB);
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject("first", "a");
    defaults->setObject(place, "place");
    defaults->setObject(Data{1, 2, 3}, "small");
    defaults->setObject(other, "other");
    // The same bytes under a second key: each key must read back whole.
    defaults->setObject(place, "copy");
    ASSERT_TRUE(defaults->synchronize());

    const Value expected = Dictionary{{"a", "first"}, {"place", place}, {"small", Data{1, 2, 3}}, {"other", other}, {"copy", place}};
    // The file must match, byte for byte, what the serializer builds in memory from the same
    // values, so writing large values in place may not alter the format.
    EXPECT_EQ(FileManager::defaultManager()->contentsAtPath(defaults->filePath()).value(),
        PropertyListSerialization::dataWithPropertyList(expected, PropertyListFormat::Binary).value());

    platform::SharedInstances::resetAll();
    auto restarted = UserDefaults::standardUserDefaults();
    EXPECT_EQ(restarted->dataForKey("place"), place);
    EXPECT_EQ(restarted->dataForKey("other"), other);
    EXPECT_EQ(restarted->dataForKey("copy"), place);
    EXPECT_EQ(restarted->dataForKey("small"), (Data{1, 2, 3}));
}
