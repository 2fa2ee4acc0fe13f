/*
 * Checks the life of the RSA key pair behind the app identifier: creation, reuse, signing,
 * replacement and deletion. The pair sits in the keychain as two key items, while a plist records
 * its creation time and can also answer the identifier. A launch is simulated by constructing a
 * new store, which starts with no cached pair and must go to the keychain and plist. Many tests
 * then break one side, by deleting the plist, refusing keychain calls or failing a file write, and
 * count the key items to see that no partial or surplus pair stays behind.
 */
#include "services/instanceid/ZVRInstanceIDKeyPairStore.h"

#include "services/instanceid/ZVRInstanceIDStore.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"
#include "tests/services/instanceid/InstanceIDTestEnvironment.h"

#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <filesystem>

using instanceid::testing::InstanceIDTestEnvironment;

namespace {

class KeyPairStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ZVRInstanceIDStore::createApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName)); }

    // One pair is two items of class Key, so 2 means exactly one pair and 0 means none. Items of
    // other classes do not count.
    std::size_t keyItems() const
    {
        std::size_t count = 0;
        for (const platform::KeychainItem& item : environment_.keychainBackend().items())
            count += item.itemClass == platform::KeychainItemClass::Key;
        return count;
    }

    // Mutable so that the const keyItems() can reach the backend through it.
    mutable InstanceIDTestEnvironment environment_;
};

} // namespace

TEST_F(KeyPairStoreTest, TheKeyPairIsMadeOnceAndReloadedByTheNextLaunch)
{
    std::string identifier;
    platform::Data publicKey;
    {
        // The inner scope destroys this store, so the one after it cannot share its cached pair.
        ZVRInstanceIDKeyPairStore firstLaunch;
        std::optional<platform::Error> error;
        auto keyPair = firstLaunch.loadKeyPair(error);
        ASSERT_TRUE(keyPair) << (error ? error->description() : "");
        publicKey = keyPair->publicKeyData();
        identifier = firstLaunch.appIdentity().value_or("");
        EXPECT_EQ(firstLaunch.loadKeyPair(error), keyPair);
    }
    EXPECT_EQ(keyItems(), 2U);
    ZVRInstanceIDKeyPairStore secondLaunch;
    std::optional<platform::Error> error;
    auto reloaded = secondLaunch.loadKeyPair(error);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->publicKeyData(), publicKey);
    EXPECT_EQ(secondLaunch.appIdentity(), identifier);
    // Still 2: reloading neither added a second pair nor left an old one beside it.
    EXPECT_EQ(keyItems(), 2U);

    // The identifier: 11 web-safe characters, the first one of c, d, e, f.
    ASSERT_EQ(identifier.size(), 11U);
    EXPECT_NE(std::string("cdef").find(identifier[0]), std::string::npos);
    EXPECT_EQ(identifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    // The identifier follows from the public key alone, which is why every launch arrives at the
    // same one.
    EXPECT_EQ(ZVRInstanceIDKeyPair::appIdentityWithPublicKeyData(publicKey), identifier);
}

TEST_F(KeyPairStoreTest, IdentifiersAlwaysStartWithCDEOrF)
{
    // The input need not be a real key. The letters c to f are base64 values 28 to 31, 011100 to
    // 011111 in binary, so the first byte of the identifier must have 7 as its upper half. If that
    // were left to chance, about one input in 16 would pass.
    for (int i = 0; i < 64; ++i) {
        const std::string identifier = ZVRInstanceIDKeyPair::appIdentityWithPublicKeyData(platform::Data(1, static_cast<std::uint8_t>(i)));
        ASSERT_EQ(identifier.size(), 11U);
        EXPECT_NE(std::string("cdef").find(identifier[0]), std::string::npos) << identifier;
    }
}

TEST_F(KeyPairStoreTest, SignedParamsVerifyAndTamperingIsRejected)
{
    ZVRInstanceIDKeyPairStore store;
    std::optional<platform::Error> error;
    auto keyPair = store.loadKeyPair(error);
    ASSERT_TRUE(keyPair);
    const std::string params = ZVRInstanceIDJoinLines({"no.ze.weather", ZVRInstanceIDBase64PublicKey(keyPair->publicKeyData())});
    std::optional<std::string> signature = ZVRInstanceIDSignParams(keyPair->privateKey(), params);
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->size(), 342U); // 256 bytes, web-safe base64 without padding
    EXPECT_EQ(signature->find_first_of("+/="), std::string::npos);
    // Rebuilding the key from the exported bytes also shows that they belong to the private key
    // that signed.
    const platform::RSAKey publicKey = platform::RSAKey::fromPublicKeyDER(keyPair->publicKeyData()).value();
    EXPECT_TRUE(ZVRInstanceIDVerifySignedParams(publicKey, params, *signature));
    EXPECT_FALSE(ZVRInstanceIDVerifySignedParams(publicKey, params + "x", *signature));
    std::string tampered = *signature;
    // The swap always yields a different character. An early position matters: 342 characters
    // carry 2052 bits for a 2048-bit signature, so the last one has four spare bits and a change
    // there might alter nothing.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(ZVRInstanceIDVerifySignedParams(publicKey, params, tampered));
    // 300 characters decode to 225 bytes, too short for a 256-byte signature. The text below fails
    // earlier, at decoding, because of its "+". Both must give false.
    EXPECT_FALSE(ZVRInstanceIDVerifySignedParams(publicKey, params, signature->substr(0, 300)));
    EXPECT_FALSE(ZVRInstanceIDVerifySignedParams(publicKey, params, "not+base64"));
}

TEST_F(KeyPairStoreTest, AKeychainKeyPairWithoutRecordedCreationTimeIsReplaced)
{
    platform::Data restoredKey;
    {
        ZVRInstanceIDKeyPairStore store;
        std::optional<platform::Error> error;
        restoredKey = store.loadKeyPair(error)->publicKeyData();
        // The keys stay in the keychain while the plist goes, as when one is restored without the
        // other.
        ASSERT_TRUE(store.removeKeyPairCreationTimePlist());
    }
    ZVRInstanceIDKeyPairStore afterRestore;
    std::optional<platform::Error> error;
    auto keyPair = afterRestore.loadKeyPair(error);
    ASSERT_TRUE(keyPair);
    EXPECT_NE(keyPair->publicKeyData(), restoredKey);
    // The old pair was removed, not merely joined by the new one, which would make 4.
    EXPECT_EQ(keyItems(), 2U);
    // The plist records the new key pair.
    ZVRInstanceIDKeyPairStore nextLaunch;
    EXPECT_EQ(nextLaunch.loadKeyPair(error)->publicKeyData(), keyPair->publicKeyData());
}

TEST_F(KeyPairStoreTest, AfterThreeRefusalsTheKeychainIsLeftAloneAndThePlistAnswersTheIdentifier)
{
    std::string identifier;
    {
        ZVRInstanceIDKeyPairStore store;
        identifier = store.appIdentity().value_or("");
    }
    // A new store is needed here, as the first one could answer from its cache without any
    // keychain load.
    ZVRInstanceIDKeyPairStore store;
    // 100 is far more than the test can use up, so a later load could not succeed by running out
    // of failures.
    environment_.keychainBackend().failLoads(platform::Keychain::kMissingEntitlement, 100);
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::optional<platform::Error> error;
        EXPECT_FALSE(store.loadKeyPair(error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), platform::Keychain::kMissingEntitlement);
    }
    EXPECT_EQ(store.keychainEntitlementsErrorCount(), 3);
    // Three refusals are the limit. From here an unchanged count proves that the store no longer
    // asks the keychain, so the identifier below has to come from the plist.
    const int loads = environment_.keychainBackend().loadCount();
    std::optional<platform::Error> error;
    EXPECT_FALSE(store.loadKeyPair(error));
    EXPECT_EQ(environment_.keychainBackend().loadCount(), loads);
    EXPECT_EQ(store.appIdentity(), identifier);
    EXPECT_EQ(environment_.keychainBackend().loadCount(), loads);
}

namespace {

class FailingPlistWrites : public platform::FileManager {
public:
    platform::Result<void> writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) override
    {
        // Matching on the suffix fails only the key pair plist; other writes go through to the
        // real file manager.
        if (path.ends_with("-keypair.plist"))
            return platform::Error::make("test", 28, "no space");
        return platform::FileManager::writeFileAtomically(path, bytes, mode);
    }
};

} // namespace

TEST_F(KeyPairStoreTest, AFailedPlistWriteLeavesNoKeysBehind)
{
    // The override is process-wide, so it is put back before the test ends. Only EXPECT may stand
    // in between, since a failed ASSERT would return early and leave it in place for later tests.
    auto previous = platform::FileManager::setDefaultManagerForTesting(std::make_shared<FailingPlistWrites>());
    ZVRInstanceIDKeyPairStore store;
    std::optional<platform::Error> error;
    EXPECT_FALSE(store.loadKeyPair(error));
    platform::FileManager::setDefaultManagerForTesting(previous);
    // Keys left without a recorded creation time would be thrown away by the next launch anyway,
    // so a failed write takes them back at once.
    EXPECT_EQ(keyItems(), 0U);
}

TEST_F(KeyPairStoreTest, DeletingTheKeyPairTwiceSucceedsAndAFailedDeletionIsReported)
{
    ZVRInstanceIDKeyPairStore store;
    std::optional<platform::Error> error;
    ASSERT_TRUE(store.loadKeyPair(error));
    EXPECT_TRUE(store.deleteSavedKeyPairWithSubtype(""));
    EXPECT_EQ(keyItems(), 0U);
    // Having nothing to delete counts as success, so a caller can repeat a deletion.
    EXPECT_TRUE(store.deleteSavedKeyPairWithSubtype(""));
    EXPECT_FALSE(store.hasCachedKeyPairs());

    ASSERT_TRUE(store.loadKeyPair(error));
    // The backend's save failures also cover deletions, which is what makes the next call fail.
    environment_.keychainBackend().failSaves(platform::Keychain::kIO, 100);
    EXPECT_FALSE(store.deleteSavedKeyPairWithSubtype("", &error));
    environment_.keychainBackend().failSaves(0, 0);
    // Both items are still there: a failed deletion does not leave half a pair.
    EXPECT_EQ(keyItems(), 2U);
}
