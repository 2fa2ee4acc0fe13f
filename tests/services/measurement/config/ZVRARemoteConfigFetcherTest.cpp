#include "services/measurement/store/ZVRADatabase.h"
#include "services/measurement/engine/ZVRAIdentity.h"
#include "services/measurement/store/ZVRAPersistedConfig.h"
#include "services/measurement/config/ZVRARemoteConfig.h"
#include "services/measurement/config/ZVRARemoteConfigFetcher.h"
#include "tests/services/core/CoreTestEnvironment.h"
#include "tests/services/measurement/MeasurementTestEnvironment.h"
#include "tests/support/SandboxPeerServer.h"

#include "platform/core/RunLoop.h"
#include "platform/core/Thread.h"

#include <atomic>
#include <filesystem>

namespace {

constexpr const char* kFetcherAppID = "1-123-ios-abc";
constexpr const char* kConfigPath = "/config/app/1-123-ios-abc";
constexpr double kTimeout = 20.0;
constexpr const char* kDatabaseName = "ravova-app-measurement.sql";

class MeasurementConfigFetchTest : public MeasurementTestEnvironment {
protected:
    MeasurementConfigFetchTest()
    {
        sandbox.setPeerSetting("measurement.config.settings", "measurement.upload.interval=600000;measurement.config.cache_time=60000");
        persisted = ZVRAPersistedConfig::initWithSuiteName(kZVRAPersistedConfigSuiteName, worker);
        auto options = std::make_shared<zvr::ZVROptions>(platform::Dictionary{{"RAVOVA_APP_ID", kFetcherAppID}});
        ZVRAIdentity::Environment environment;
        environment.identifierForVendor = [] { return std::optional<std::string>("VENDOR"); };
        identity = ZVRAIdentity::initWithPersistedConfig(persisted, options, environment);
        openStore();
    }
    // The store and the fetcher on it, as a launch makes them; the persisted state stays.
    void openStore()
    {
        worker->sync([&] {
            database = ZVRADatabase::initWithDatabaseName(kDatabaseName, [] { return 0.0; });
            remoteConfig = ZVRARemoteConfig::initWithVAVAppID(kFetcherAppID, database);
        });
        auto network = zvr::ZVRNetwork::make("127.0.0.1", zvr::testing::fakeReachabilityApi(platform::kReachabilityFlagReachable));
        ZVRARemoteConfigFetcher::Hooks hooks;
        hooks.uploadDataOrRegisterAlarm = [this] { ++kept; };
        hooks.updateSchedule = [this] { ++failed; };
        fetcher = ZVRARemoteConfigFetcher::make(worker, database, remoteConfig, persisted, identity, network, hooks);
    }
    // A store made anew (its file damaged, replaced or set aside): the configuration it held is
    // gone, the persisted state (its Last-Modified among it) is not.
    void makeStoreAnew()
    {
        worker->sync([&] {
            fetcher.reset();
            remoteConfig.reset();
            database.reset();
            const std::string path = ZVRADatabase::databasePathWithName(kDatabaseName);
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                std::filesystem::remove(path + suffix);
        });
        openStore();
    }
    ~MeasurementConfigFetchTest() override
    {
        worker->sync([&] {
            fetcher.reset();
            remoteConfig.reset();
            database.reset();
        });
        // The persisted state's write timer runs on the worker and may hold its last reference.
        identity.reset();
        persisted.reset();
        worker->sync([] {});
    }

    // Fetches once and waits for the reply's hook.
    void fetch()
    {
        int before = kept + failed;
        worker->async([fetcher = fetcher] { fetcher->fetchRemoteConfig(); });
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return kept + failed > before; }, kTimeout));
        worker->sync([] {});
        EXPECT_FALSE(fetcher->isNetworkRequestPending());
    }
    std::int64_t configVersion() const { return remoteConfig->version(); }
    double lastUpdate()
    {
        double timestamp = 0;
        worker->sync([&] { timestamp = remoteConfig->lastRemoteConfigUpdateTimestamp(); });
        return timestamp;
    }
    std::optional<std::string> lastIfModifiedSince()
    {
        std::vector<sandbox::RecordedUpload> fetches = sandbox.records("measurement");
        if (fetches.empty())
            return std::nullopt;
        const platform::Value* sent = fetches.back().record.asDictionary()->find("ifModifiedSince");
        return sent && sent->asString() ? std::optional<std::string>(*sent->asString()) : std::nullopt;
    }

    platform::testing::SandboxPeerServer sandbox;
    // The database belongs to one thread: the worker queue runs on a thread of its own.
    std::shared_ptr<platform::Thread> workerThread = platform::Thread::startWithRunLoop("zvra.worker");
    std::shared_ptr<platform::DispatchQueue> worker = platform::DispatchQueue::onRunLoop("measurement.worker.test", workerThread->runLoop());
    std::shared_ptr<ZVRADatabase> database;
    std::shared_ptr<ZVRARemoteConfig> remoteConfig;
    std::shared_ptr<ZVRAPersistedConfig> persisted;
    std::shared_ptr<ZVRAIdentity> identity;
    std::shared_ptr<ZVRARemoteConfigFetcher> fetcher;
    std::atomic<int> kept = 0;
    std::atomic<int> failed = 0;
};

} // namespace

TEST_F(MeasurementConfigFetchTest, RepliesThatKeepOrReplaceTheConfiguration)
{
    // 200: applied, and the next fetch is conditional on its Last-Modified.
    fetch();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(configVersion(), 1);
    EXPECT_EQ(remoteConfig->uploadingInterval(), 600);
    EXPECT_EQ(lastIfModifiedSince(), std::nullopt);
    std::optional<std::string> lastModified = persisted->lastModifiedSince();
    ASSERT_TRUE(lastModified);
    EXPECT_EQ(lastUpdate(), now());
    std::vector<sandbox::RecordedUpload> fetches = sandbox.records("measurement");
    const platform::Value* instance = fetches.back().record.asDictionary()->find("appInstanceID");
    EXPECT_NE(*instance->asString(), identity->appInstanceID()) << "the app instance id is recorded masked";

    // 304: the same configuration, its time refreshed.
    clock.clock().advance(100);
    fetch();
    EXPECT_EQ(lastIfModifiedSince(), lastModified);
    EXPECT_EQ(configVersion(), 1);
    EXPECT_EQ(lastUpdate(), now());
    EXPECT_EQ(persisted->lastModifiedSince(), lastModified);

    // A new version on the service: 200 again.
    sandbox.setPeerSetting("measurement.config.version", "2");
    fetch();
    EXPECT_EQ(configVersion(), 2);
    EXPECT_NE(persisted->lastModifiedSince(), lastModified);

    // 404 keeps the configuration and refreshes its time.
    sandbox.setPeerSetting("measurement.config", "missing");
    clock.clock().advance(100);
    fetch();
    EXPECT_EQ(configVersion(), 2);
    EXPECT_EQ(lastUpdate(), now());
    EXPECT_EQ(persisted->lastModifiedSince(), std::nullopt);

    // 204 likewise.
    sandbox.setPeerSetting("measurement.config", "empty");
    clock.clock().advance(100);
    fetch();
    EXPECT_EQ(configVersion(), 2);
    EXPECT_EQ(lastUpdate(), now());
    EXPECT_EQ(kept, 5);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(persisted->lastFailedUploadTimestamp(), 0);
}

TEST_F(MeasurementConfigFetchTest, ABodyThatIsNotAppliedLeavesNoConditionalState)
{
    fetch();
    ASSERT_EQ(configVersion(), 1);
    for (const char* mode : {"other-app", "garbage", "html"}) {
        sandbox.setPeerSetting("measurement.config", mode);
        sandbox.setPeerSetting("measurement.config.version", "3");
        clock.clock().advance(100);
        fetch();
        EXPECT_EQ(configVersion(), 1) << mode;
        EXPECT_EQ(lastUpdate(), now()) << mode << ": answered, so not asked again before the cache time is over";
        EXPECT_EQ(persisted->lastModifiedSince(), std::nullopt) << mode << ": the next fetch asks for the whole body";
    }
    // Once the service serves a good body, it arrives although its time did not change.
    sandbox.setPeerSetting("measurement.config", std::nullopt);
    fetch();
    EXPECT_EQ(lastIfModifiedSince(), std::nullopt);
    EXPECT_EQ(configVersion(), 3);
}

TEST_F(MeasurementConfigFetchTest, FailedFetchesCountAsFailedUploads)
{
    struct Case {
        const char* fault;
        bool backOff;
    } cases[] = {{"=500x1", false}, {"=503x1", true}, {"=429x1", true}, {"=drop", false}};
    for (const Case& c : cases) {
        persisted->setLastBackoffTimestamp(0);
        clock.clock().advance(100);
        sandbox.setFault(std::string(kConfigPath) + c.fault);
        int before = failed;
        fetch();
        sandbox.clearFaults();
        EXPECT_EQ(failed, before + 1) << c.fault;
        EXPECT_EQ(persisted->lastFailedUploadTimestamp(), now()) << c.fault;
        EXPECT_EQ(persisted->lastBackoffTimestamp(), c.backOff ? now() : 0) << c.fault;
        EXPECT_EQ(configVersion(), -1) << c.fault;
    }
    EXPECT_EQ(kept, 0);
}

// A store made anew has no configuration, whatever the persisted state remembers of the last one:
// its fetch asks for the whole body (a conditional one would be answered 304, and the engine would
// go without a configuration until the cache time is over), and a body that cannot be kept answers
// for the launch only: no time is stored that would keep the next launches without one too.
TEST_F(MeasurementConfigFetchTest, AStoreMadeAnewAsksForTheWholeConfiguration)
{
    fetch();
    ASSERT_EQ(configVersion(), 1);
    ASSERT_TRUE(persisted->lastModifiedSince());

    makeStoreAnew();
    ASSERT_EQ(configVersion(), -1);
    clock.clock().advance(100);
    fetch();
    EXPECT_EQ(lastIfModifiedSince(), std::nullopt) << "the fetch was conditional on a configuration the store no longer has";
    EXPECT_EQ(configVersion(), 1);
    EXPECT_EQ(lastUpdate(), now());

    for (const char* mode : {"garbage", "other-app"}) {
        SCOPED_TRACE(mode);
        makeStoreAnew();
        sandbox.setPeerSetting("measurement.config", mode);
        clock.clock().advance(100);
        fetch();
        EXPECT_EQ(configVersion(), -1);
        EXPECT_EQ(lastUpdate(), now()) << "answered for this launch: not asked again before the cache time is over";
        // The next launch: no time was stored for a configuration that was not, so it asks again.
        worker->sync([&] {
            fetcher.reset();
            remoteConfig.reset();
            database.reset();
        });
        openStore();
        EXPECT_EQ(lastUpdate(), 0) << "a fetch time was kept for a configuration that was not";
        sandbox.setPeerSetting("measurement.config", std::nullopt);
        fetch();
        EXPECT_EQ(lastIfModifiedSince(), std::nullopt);
        EXPECT_EQ(configVersion(), 1);
        EXPECT_EQ(lastUpdate(), now());
    }
}
