/*
 * Checks who the engine says it is: the app instance ID and the advertising, vendor and instance
 * identifiers, along with the persisted configuration and the keychain behind them. The fixture
 * keeps one persisted configuration on its own queue; building another identity or configuration
 * over the same storage stands for a restart. Tests move the clock by hand, which ages cached
 * advertising facts and releases delayed writes. Because those writes run on the queue, a test
 * waits for them, flushes them or asks for them before it reads the storage through a new
 * instance.
 */
#include "services/measurement/support/Data+MD5.h"
#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/engine/ZVRAEnvironmentInfo.h"
#include "services/measurement/engine/ZVRAIdentity.h"
#include "services/measurement/store/ZVRAKeychainWrapper.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"

#include "platform/adsupport/IdentifierManager.h"
#include "platform/core/ClassRegistry.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/TimeZone.h"
#include "platform/security/Keychain.h"
#include "tests/support/MemoryKeychainBackend.h"
#include "platform/ui/application/Application.h"
#include "tests/support/FileWriteCounter.h"

namespace {

// Bounds the wait for a write, so that one that does not come fails the test instead of hanging
// it.
constexpr double kTimeout = 10.0;
const platform::UUID kFirstAdID = *platform::UUID::fromString("11111111-2222-3333-4444-555555555555");
const platform::UUID kSecondAdID = *platform::UUID::fromString("66666666-7777-8888-9999-AAAAAAAAAAAA");

class MeasurementIdentityTest : public MeasurementTestEnvironment {
protected:
    MeasurementIdentityTest()
    {
        // The advertising service is found through the class registry, which is shared by the
        // process; the destructor takes the class out again, and one test does so earlier to play
        // an application without the service.
        platform::IdentifierManager::registerClass();
        persisted = makePersisted();
        options = std::make_shared<zvr::ZVROptions>(platform::Dictionary{{"RAVOVA_APP_ID", "1:123:ios:abc"}});
    }
    ~MeasurementIdentityTest() override
    {
        // The persisted state's write timer runs on the queue and may hold its last reference.
        persisted.reset();
        // An empty block returns only after the blocks queued before it have run, so a write under
        // way is finished before the rest is torn down.
        queue->sync([] {});
        platform::ClassRegistry::shared().unregisterClass(platform::IdentifierManager::kClassName);
        // The default time zone belongs to the process, so the one set by the environment test
        // must not leak into later tests.
        platform::TimeZone::setDefaultTimeZone(std::nullopt);
    }

    std::shared_ptr<ZVRAPersistedConfig> makePersisted()
    {
        // Stands in for the random source. Returning bound - 1, the largest possible draw, makes
        // the result predictable and tests the upper edge; the counter shows how often a value was
        // drawn.
        return ZVRAPersistedConfig::initWithSuiteName(kZVRAPersistedConfigSuiteName, queue, [this](std::uint64_t bound) {
            ++draws;
            return bound - 1;
        });
    }

    // Identities made here share `persisted`, so a second one finds the app instance ID left by
    // the first, as after a restart.
    std::shared_ptr<ZVRAIdentity> makeIdentity(std::shared_ptr<ZVRAASIdentifierManager> manager = nullptr)
    {
        ZVRAIdentity::Environment environment;
        environment.identifierForVendor = [] { return std::optional<std::string>("VENDOR-ID"); };
        environment.advertisingManager = manager ? manager : std::make_shared<ZVRAASIdentifierManager>();
        return ZVRAIdentity::initWithPersistedConfig(persisted, options, environment);
    }

    // Waits until the debounced write happened `writes` times.
    bool waitForWrites(std::int64_t writes)
    {
        // Accepts more writes than asked for, so a test that needs an exact number has to compare
        // writeCount() afterwards.
        return platform::RunLoop::main().runUntil([&] { return persisted->writeCount() >= writes; }, kTimeout);
    }

    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::create("measurement.worker.test");
    std::shared_ptr<ZVRAPersistedConfig> persisted;
    std::shared_ptr<zvr::ZVROptions> options;
    int draws = 0;
};

} // namespace

TEST_F(MeasurementIdentityTest, VersionFields)
{
    using Fields = std::vector<std::optional<std::int64_t>>;
    EXPECT_EQ(ZVRAIdentity::numericFieldsFromAppVersionNumeric("10"), (Fields{10}));
    EXPECT_EQ(ZVRAIdentity::numericFieldsFromAppVersionNumeric(""), Fields{});
    // Characters other than digits are dropped inside a field and the digits joined: "2b3" becomes
    // 23, and only the dots separate fields.
    EXPECT_EQ(ZVRAIdentity::numericFieldsFromAppVersionNumeric("1.2b3.4"), (Fields{1, 23, 4}));
    // The empty field between two dots is skipped, not read as 0.
    EXPECT_EQ(ZVRAIdentity::numericFieldsFromAppVersionNumeric("2..5"), (Fields{2, 5}));
    EXPECT_EQ(ZVRAIdentity::formattedLibraryVersionFromZVROptions(*options), 3404);
    std::string id = ZVRAIdentity::newAppInstanceID();
    // 32 uppercase hexadecimal digits, which means no hyphens.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST_F(MeasurementIdentityTest, RequiresOptions)
{
    // Missing options give a null identity, so a caller has to test the pointer.
    EXPECT_FALSE(ZVRAIdentity::initWithPersistedConfig(persisted, nullptr));
    EXPECT_TRUE(printedLineContaining("Unable to create measurement identity, missing Ravova service information"));
}

TEST_F(MeasurementIdentityTest, AppInstanceIDIsKeptAndRotatesOnlyWhenTheAdvertisingIdentifierChanges)
{
    // The flag says whether tracking is allowed, the reverse of limitedAdTracking(): true here
    // reads back as false, and the false given with the second identifier reads back as true.
    platform::ScopedAdvertisingIdentifier first(kFirstAdID, true);
    std::shared_ptr<ZVRAIdentity> identity = makeIdentity();
    ASSERT_TRUE(identity);
    std::string original = identity->appInstanceID();
    EXPECT_EQ(persisted->appInstanceID(), original);
    // The first identifier ever seen does not rotate the id.
    EXPECT_EQ(identity->resettableDeviceID(), kFirstAdID.UUIDString());
    // The hash is taken over the identifier's text form, not its 16 raw bytes.
    EXPECT_EQ(identity->hashedIDFA(), zvra_MD5String(kFirstAdID.UUIDString()));
    EXPECT_FALSE(identity->limitedAdTracking());
    EXPECT_TRUE(identity->hasLimitedAdTracking());
    EXPECT_EQ(identity->identifierForVendor(), std::nullopt) << "only without an advertising identifier";

    // A restart keeps the id.
    EXPECT_EQ(makeIdentity()->appInstanceID(), original);

    platform::ScopedAdvertisingIdentifier second(kSecondAdID, false);
    // Within the cache time the old facts stand.
    EXPECT_EQ(identity->appInstanceID(), original);
    // 1.5 s is past the default cache time, so the next read fetches the identifier again, sees
    // that it differs and draws a new app instance ID.
    clock.clock().advance(1.5);
    std::string rotated = identity->appInstanceID();
    EXPECT_NE(rotated, original);
    EXPECT_EQ(persisted->appInstanceID(), rotated);
    // The hash of the new identifier is stored along with the new ID. The persisted pair has to
    // move together, or the ID would be kept beside the hash of an identifier it no longer belongs
    // to.
    EXPECT_EQ(persisted->hashedIDFA(), zvra_MD5String(kSecondAdID.UUIDString()));
    EXPECT_TRUE(identity->limitedAdTracking());
    clock.clock().advance(1.5);
    EXPECT_EQ(identity->appInstanceID(), rotated) << "the same identifier again changes nothing";
}

TEST_F(MeasurementIdentityTest, ZeroCacheTimeRefreshesOnEveryRead)
{
    auto database = ZVRADatabase::initWithDatabaseName("ravova-app-measurement.sql", [] { return 0.0; });
    measurement::ACPMeasurementConfig config;
    config.set_vav_app_id("1:123:ios:abc");
    auto* setting = config.add_settings();
    setting->set_key("measurement.ad_id_cache_time");
    setting->set_value("0");
    auto remoteConfig = ZVRARemoteConfig::initWithVAVAppID("1:123:ios:abc", database, config);
    // The setting travels as text. "0" has to arrive as a real zero and not be taken for a missing
    // value, which would bring back the default cache time.
    ASSERT_EQ(remoteConfig->adIDCacheTime(), 0.0);

    // Held by pointer so that the first identifier can be withdrawn by hand before the second is
    // set.
    auto first = std::make_unique<platform::ScopedAdvertisingIdentifier>(kFirstAdID, true);
    std::shared_ptr<ZVRAIdentity> identity = makeIdentity();
    // Set before the first read, so that the zero cache time already applies to the facts that
    // read fetches.
    identity->setRemoteConfig(remoteConfig);
    std::string original = identity->appInstanceID();
    first.reset();
    platform::ScopedAdvertisingIdentifier second(kSecondAdID, true);
    // The clock has not moved between the two reads, so only the zero cache time can explain the
    // new ID.
    EXPECT_NE(identity->appInstanceID(), original);
}

TEST_F(MeasurementIdentityTest, WithoutTheAdvertisingServiceTheVendorIdentifierIsReported)
{
    // Has to come before makeIdentity(): the missing framework is already logged when creation
    // returns.
    platform::ClassRegistry::shared().unregisterClass(platform::IdentifierManager::kClassName);
    std::shared_ptr<ZVRAIdentity> identity = makeIdentity();
    EXPECT_TRUE(printedLineContaining("The AdSupport Framework is not currently linked."));
    EXPECT_FALSE(identity->limitedAdTracking());
    EXPECT_FALSE(identity->hasLimitedAdTracking());
    EXPECT_EQ(identity->resettableDeviceID(), std::nullopt);
    // With no advertising identifier to report, the vendor identifier takes its place; the
    // rotation test checks the opposite case.
    EXPECT_EQ(identity->identifierForVendor(), "VENDOR-ID");
    EXPECT_EQ(identity->zevuriviInstanceID(), std::nullopt);
}

TEST_F(MeasurementIdentityTest, InstanceIdentityFailureIsLogged)
{
    ZVRAIdentity::Environment environment;
    // The result can hold an error, no ID or an ID. A caller gets an empty optional for an error
    // as well, so the log line is what reveals the failure.
    environment.instanceID = [] { return platform::Result<std::optional<std::string>>(platform::Error("test", 7)); };
    auto identity = ZVRAIdentity::initWithPersistedConfig(persisted, options, environment);
    EXPECT_EQ(identity->zevuriviInstanceID(), std::nullopt);
    EXPECT_TRUE(printedLineContaining("Failed to get InstanceID"));
    environment.instanceID = [] { return platform::Result<std::optional<std::string>>(std::optional<std::string>("iid")); };
    EXPECT_EQ(ZVRAIdentity::initWithPersistedConfig(persisted, options, environment)->zevuriviInstanceID(), "iid");
}

TEST_F(MeasurementIdentityTest, EnvironmentFacts)
{
    // -3 * 3600 - 1800 is -12600 seconds, or -210 minutes. The half hour would expose rounding to
    // whole hours, and the sign a mix-up of east and west.
    platform::TimeZone::setDefaultTimeZone(platform::TimeZone::timeZoneForSecondsFromGMT(-3 * 3600 - 1800));
    EXPECT_EQ(ZVRAEnvironmentInfo::sharedInstance()->timeZoneOffsetMinutes(), -210);
    EXPECT_FALSE(ZVRAEnvironmentInfo::sharedInstance()->deviceModel().empty());
    EXPECT_FALSE(ZVRAEnvironmentInfo::sharedInstance()->deviceOSVersion().empty());
}

TEST_F(MeasurementIdentityTest, BurstsOfChangesAreWrittenOnce)
{
    // Created before the first change, so that it sees each write to the file from the beginning.
    platform::testing::FileWriteCounter writes;
    persisted->setLastSuccessfulUploadTimestamp(1);
    clock.clock().advance(0.5);
    persisted->setLastFailedUploadTimestamp(2);
    clock.clock().advance(0.5);
    // The changes fall at 0, 0.5 and 1.0 s. Nothing is on disk at 1.0 s; one more second brings a
    // single write that holds all three.
    persisted->setLastBackoffTimestamp(3);
    EXPECT_EQ(persisted->writeCount(), 0);
    EXPECT_EQ(persisted->lastFailedUploadTimestamp(), 2) << "pending changes read back at once";
    clock.clock().advance(1.0);
    ASSERT_TRUE(waitForWrites(1));
    // Lets work still on the queue finish, so that a surplus second write would show in the counts
    // below.
    queue->sync([] {});
    EXPECT_EQ(persisted->writeCount(), 1);
    // Counts writes to the file itself, independently of the number the configuration reports
    // about itself.
    EXPECT_EQ(writes.count(persisted->preferencesFilePath()), 1);

    // Read back by a new instance, as after a restart.
    persisted = makePersisted();
    EXPECT_EQ(persisted->lastSuccessfulUploadTimestamp(), 1);
    EXPECT_EQ(persisted->lastFailedUploadTimestamp(), 2);
    EXPECT_EQ(persisted->lastBackoffTimestamp(), 3);
}

TEST_F(MeasurementIdentityTest, ResigningFlushesPendingChanges)
{
    persisted->setLastModifiedSince("Wed, 21 Oct 2026 07:28:00 GMT");
    persisted->setStartNewSession(true);
    // No clock step and no wait follow: the pending changes must be on disk when post() returns,
    // because a resigning application may not get to run its timer.
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillResignActiveNotification);
    EXPECT_EQ(persisted->writeCount(), 1);
    persisted = makePersisted();
    EXPECT_EQ(persisted->lastModifiedSince(), "Wed, 21 Oct 2026 07:28:00 GMT");
    EXPECT_TRUE(persisted->startNewSession());
    persisted->setLastModifiedSince(std::nullopt);
    // Writes at once, so the new instance below sees that an empty value removed the stored one
    // and did not merely hide it in memory.
    persisted->synchronizeToDisk();
    EXPECT_EQ(makePersisted()->lastModifiedSince(), std::nullopt);

    persisted->clearValues();
    EXPECT_FALSE(persisted->startNewSession());
}

TEST_F(MeasurementIdentityTest, MidnightOffsetIsChosenOnceAndWrittenAtOnce)
{
    double offset = persisted->midnightOffset();
    // The largest draw gives 86,399,999 milliseconds, or 86399.999 s, which still lies below the
    // 86400 s of a full day.
    EXPECT_EQ(offset, 86399.999);
    EXPECT_GE(offset, 0);
    EXPECT_LT(offset, 86400);
    // Written without any clock step, unlike the delayed changes: an offset lost before it reached
    // the disk would be drawn anew after a restart and come out different.
    EXPECT_EQ(persisted->writeCount(), 1);
    EXPECT_EQ(persisted->midnightOffset(), offset);
    EXPECT_EQ(makePersisted()->midnightOffset(), offset);
    // One draw serves three reads by two instances, so the last two came from the stored value.
    EXPECT_EQ(draws, 1);
}

TEST_F(MeasurementIdentityTest, MeasurementEnabledStateComesFromTheStandardDefaults)
{
    EXPECT_EQ(ZVRAPersistedConfig::measurementEnabledState(), 0);
    platform::UserDefaults::standardUserDefaults()->setInteger(2, kZVRAMeasurementEnabledStateKey);
    EXPECT_EQ(ZVRAPersistedConfig::measurementEnabledState(), 2);
    // A value that is not a number counts as no state at all: the 2 stored before gives way to 0,
    // as when the key is missing.
    platform::UserDefaults::standardUserDefaults()->setObject(platform::Value("x"), kZVRAMeasurementEnabledStateKey);
    EXPECT_EQ(ZVRAPersistedConfig::measurementEnabledState(), 0);
}

TEST_F(MeasurementIdentityTest, KeychainValuesSurviveInTheKeychain)
{
    // The default keychain is replaced for the whole process by one in memory, so the test starts
    // empty and leaves the real one alone; the last line puts the previous one back.
    auto keychain = std::make_shared<platform::Keychain>(std::make_unique<platform::testing::MemoryKeychainBackend>());
    auto previous = platform::Keychain::setDefaultForTesting(keychain);
    // An empty value, identifier or service is refused, one per line, and the lookup after them
    // shows that nothing was stored on the way.
    EXPECT_FALSE(ZVRAKeychainWrapper::upsertKeychainValue("", "_pfo", "no.ze.weather"));
    EXPECT_FALSE(ZVRAKeychainWrapper::upsertKeychainValue("1", "", "no.ze.weather"));
    EXPECT_FALSE(ZVRAKeychainWrapper::upsertKeychainValue("1", "_pfo", ""));
    EXPECT_EQ(ZVRAKeychainWrapper::keychainValueWithIdentifier("_pfo", "no.ze.weather"), std::nullopt);
    ASSERT_TRUE(ZVRAKeychainWrapper::upsertKeychainValue("1", "_pfo", "no.ze.weather"));
    // Storing under an existing identifier replaces the value, where a plain add would run into
    // the duplicate.
    ASSERT_TRUE(ZVRAKeychainWrapper::upsertKeychainValue("2", "_pfo", "no.ze.weather"));
    EXPECT_EQ(ZVRAKeychainWrapper::keychainValueWithIdentifier("_pfo", "no.ze.weather"), "2");
    EXPECT_EQ(ZVRAKeychainWrapper::keychainValueWithIdentifier("_pfo", "other.app"), std::nullopt);
    std::vector<platform::KeychainItem> items;
    // Asks the keychain directly, because the wrapper returns only the value and not how the item
    // is protected.
    ASSERT_EQ(keychain->copyMatching(platform::KeychainQuery::genericPassword("no.ze.weather", "_pfo", "_pfo"), items), platform::Keychain::kSuccess);
    // Such an item can be read while the device is locked and does not move to another device with
    // a backup.
    EXPECT_EQ(items.front().accessibility, platform::kKeychainAccessibleAlwaysThisDeviceOnly);
    ZVRAKeychainWrapper::deleteKeychainValueWithIdentifier("_pfo", "no.ze.weather");
    EXPECT_EQ(ZVRAKeychainWrapper::keychainValueWithIdentifier("_pfo", "no.ze.weather"), std::nullopt);
    platform::Keychain::setDefaultForTesting(previous);
}
