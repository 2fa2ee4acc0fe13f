/*
 * Checks how check-in data is split between two places: the device ID and secret in the keychain,
 * the timestamp, digest and the rest in a plist. The tests save through one store object and read
 * back through another store, a keychain wrapper or the raw file, so the results come from
 * persistent storage and not from memory. They also force the two halves apart, with an unwritable
 * plist or a missing one, to pin down which half wins. The last two tests cover the layers below:
 * the keychain wrapper and the plist that can move between directories.
 */
#include "services/instanceid/ZVRInstanceIDCheckinStore.h"

#include "services/instanceid/ZVRInstanceIDStore.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"
#include "tests/services/instanceid/InstanceIDTestEnvironment.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"

#include <gtest/gtest.h>

#include <filesystem>

using instanceid::testing::InstanceIDTestEnvironment;

namespace {

class CheckinStoreTest : public ::testing::Test {
protected:
    // Tests put plists straight into this directory, so it must exist before the body runs; a
    // fatal failure in SetUp makes gtest skip the body.
    void SetUp() override { ASSERT_TRUE(ZVRInstanceIDStore::createApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName)); }

    // The file name is spelled out here while the stores get it from
    // kZVRInstanceIDCheckinPlistFileName. The two must stay in step, or the tests look at a file
    // the store never touches.
    static std::string plistPath()
    {
        return ZVRInstanceIDStore::pathForApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName) + "/svc-checkin.plist";
    }
    // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes
    // on.
    static void writePlist(const std::string& path, const platform::Dictionary& contents)
    {
        ASSERT_TRUE(platform::PropertyListSerialization::writePropertyList(platform::Value(contents), path, platform::PropertyListFormat::XML).ok());
    }
    static ZVRInstanceIDCheckinPreferences fresh(std::string id, std::string secret)
    {
        ZVRInstanceIDCheckinPreferences preferences(std::move(id), std::move(secret));
        // The current time makes the preferences count as valid. The credentials can come only
        // from the constructor, since plist contents are not allowed to set them.
        preferences.updateWithCheckinPlistContents(
            {{std::string(kZVRInstanceIDLastCheckinTimestampKey), ZVRInstanceIDNowMillis()}, {std::string(kZVRInstanceIDDigestKey), "d"}});
        return preferences;
    }

    // Being a member, it is constructed before SetUp touches any directory, and gtest builds a new
    // fixture for each test.
    InstanceIDTestEnvironment environment_;
};

} // namespace

TEST_F(CheckinStoreTest, CredentialsAnOlderInstallationKeptInThePlistMoveToTheKeychain)
{
    // Not a number: the plist also holds the check-in time in milliseconds, whose digits could hold
    // a numeric secret by chance.
    const std::string secret = "secret-token-a7";
    // These two credential keys are the older layout. The timestamp is needed too, as without it
    // hasValidCheckinInfo() below would be false.
    writePlist(plistPath(), {{"SVCInstanceIDDeviceAuthIdKey", "555"}, {"SVCInstanceIDSecretTokenKey", secret},
                                {std::string(kZVRInstanceIDLastCheckinTimestampKey), ZVRInstanceIDNowMillis()}});
    ZVRInstanceIDCheckinStore store(kZVRInstanceIDCheckinPlistFileName, kZVRInstanceIDSubDirectoryName);
    auto legacy = store.cachedCheckinPreferences();
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->deviceID(), "555");
    EXPECT_TRUE(legacy->hasValidCheckinInfo());

    // The service confirms the same credentials: they are pre-cached, yet only the plist held them.
    ZVRInstanceIDCheckinPreferences confirmed = fresh("555", secret);
    // A save that went by this flag alone would skip the keychain and then rewrite the plist
    // without the secret, losing the credentials altogether.
    confirmed.setHasPreCachedAuthCredentials(true);
    ASSERT_TRUE(store.saveCheckinPreferences(confirmed));

    std::ifstream file(plistPath());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. Searching the raw text finds the secret under whatever key it might sit.
    const std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents.find(secret), std::string::npos) << "the secret left the plist";
    // A second store has nothing cached from the first, and the plist no longer holds the secret,
    // so it has to come from the keychain.
    ZVRInstanceIDCheckinStore nextLaunch(kZVRInstanceIDCheckinPlistFileName, kZVRInstanceIDSubDirectoryName);
    auto reloaded = nextLaunch.cachedCheckinPreferences();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->deviceID(), "555");
    EXPECT_EQ(reloaded->secretToken(), secret);
}

TEST_F(CheckinStoreTest, APlistThatCannotBeWrittenTakesBackOnlyNewCredentials)
{
    ZVRInstanceIDCheckinStore store(kZVRInstanceIDCheckinPlistFileName, kZVRInstanceIDSubDirectoryName);
    ASSERT_TRUE(store.saveCheckinPreferences(fresh("1", "2")));
    // Make the plist unwritable: a directory where its temporary file would go cannot be renamed over.
    std::filesystem::remove(plistPath());
    // The file has to be removed first, because a directory cannot be created at a path that a
    // file occupies.
    std::filesystem::create_directories(plistPath() + "/blocked");

    ZVRInstanceIDCheckinPreferences same = fresh("1", "2");
    // The flag says the keychain entry was there before this save, so a failed save must leave it
    // alone: "1|2" survives.
    same.setHasPreCachedAuthCredentials(true);
    EXPECT_FALSE(store.saveCheckinPreferences(same));
    ZVRInstanceIDAuthKeychain keychain(kZVRInstanceIDKeychainIdentifier);
    EXPECT_EQ(keychain.passwordForService(kZVRInstanceIDCheckinKeychainService, kZVRInstanceIDCheckinKeychainAccount), "1|2");

    // Without the flag the credentials count as new and are taken back. The earlier "1|2" is not
    // restored either: the entry ends up absent.
    EXPECT_FALSE(store.saveCheckinPreferences(fresh("3", "4")));
    EXPECT_EQ(keychain.passwordForService(kZVRInstanceIDCheckinKeychainService, kZVRInstanceIDCheckinKeychainAccount), std::nullopt);
}

TEST_F(CheckinStoreTest, KeychainCredentialsWithoutPlistDataAreStale)
{
    ZVRInstanceIDAuthKeychain keychain(kZVRInstanceIDKeychainIdentifier);
    ASSERT_TRUE(keychain.setPassword("7|8", kZVRInstanceIDCheckinKeychainService, kZVRInstanceIDCheckinKeychainAccount));
    ZVRInstanceIDCheckinStore store(kZVRInstanceIDCheckinPlistFileName, kZVRInstanceIDSubDirectoryName);
    auto preferences = store.cachedCheckinPreferences();
    // The store still returns the credentials, with a timestamp of 0. A caller must therefore ask
    // hasValidCheckinInfo() and not just test for a result.
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->lastCheckinTimestampMillis(), 0);
    EXPECT_FALSE(preferences->hasValidCheckinInfo());
}

TEST_F(CheckinStoreTest, AuthKeychainRules)
{
    ZVRInstanceIDAuthKeychain keychain("ze.weather.test");
    std::optional<platform::Error> error;
    EXPECT_EQ(keychain.passwordForService("svc", "", &error), std::nullopt);
    EXPECT_EQ(error->code(), kZVRInstanceIDKeychainInvalidArguments);
    ASSERT_TRUE(keychain.setPassword("old", "svc", "acct"));
    // An empty password is refused and the stored one stays.
    EXPECT_FALSE(keychain.setPassword("", "svc", "acct", &error));
    EXPECT_EQ(keychain.passwordForService("svc", "acct"), "old");
    EXPECT_TRUE(keychain.removePasswordForService("svc", "acct"));
    // Clears what the earlier refusals left, so that the error checked below can only come from
    // the second removal.
    error.reset();
    // Removing an absent item succeeds and still fills in the error, so callers must judge by the
    // return value.
    EXPECT_TRUE(keychain.removePasswordForService("svc", "acct", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::Keychain::kItemNotFound);
    // Another identifier's items are not this wrapper's.
    ZVRInstanceIDAuthKeychain other("ze.weather.other");
    ASSERT_TRUE(other.setPassword("theirs", "svc", "acct"));
    // This wrapper has no items left by now, which still counts as success. Service and account
    // are the same for both wrappers, so only the identifier keeps "theirs" apart.
    EXPECT_TRUE(keychain.removeAllItems());
    EXPECT_EQ(other.passwordForService("svc", "acct"), "theirs");
}

TEST_F(CheckinStoreTest, APlistInDocumentsMovesToApplicationSupportUnlessBothExist)
{
    const std::string documents = platform::Container::documentsPath() + "/moved.plist";
    writePlist(documents, {{"a", "1"}});
    // The test never asks for a move: creating the object and querying its location is enough to
    // bring the file over.
    ZVRInstanceIDBackupExcludedPlist moved("moved", kZVRInstanceIDSubDirectoryName);
    EXPECT_TRUE(moved.fileInApplicationSupport());
    EXPECT_FALSE(std::filesystem::exists(documents));
    EXPECT_EQ(moved.contentAsDictionary()->find("a")->asString()[0], "1");

    writePlist(platform::Container::documentsPath() + "/both.plist", {{"where", "documents"}});
    writePlist(ZVRInstanceIDStore::pathForApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName) + "/both.plist", {{"where", "support"}});
    // With a file in both places neither is overwritten, and the Documents copy is the one that
    // gets read.
    ZVRInstanceIDBackupExcludedPlist both("both", kZVRInstanceIDSubDirectoryName);
    EXPECT_FALSE(both.fileInApplicationSupport());
    EXPECT_EQ(both.contentAsDictionary()->find("where")->asString()[0], "documents");

    // No file of this name exists yet, so the first write goes to Application Support.
    ZVRInstanceIDBackupExcludedPlist written("written", kZVRInstanceIDSubDirectoryName);
    ASSERT_TRUE(written.writeDictionary({{"k", "v"}}));
    const std::string path = written.plistPathInDirectory(ZVRInstanceIDPlistDirectory::ApplicationSupport);
    EXPECT_TRUE(platform::FileManager::defaultManager()->isExcludedFromBackup(path));
    // Owner read and write only, mode 0600. The mask limits the comparison to the nine permission
    // bits.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}
