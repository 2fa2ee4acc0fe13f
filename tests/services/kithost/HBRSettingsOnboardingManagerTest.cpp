// The settings road against the sandbox's kit-host peer over HTTPS, pinned to the sandbox's CA.

#include "services/kithost/HBRSettingsOnboardingManager.h"

#include "services/kithost/HBRApplicationFacts.h"

#include "tests/services/kithost/KitHostTestBundle.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/SandboxPeerServer.h"
#include "tests/support/ScopedReadOnlyFolder.h"
#include "tests/support/ScopedSmallDisk.h"

#include "platform/core/DispatchQueue.h"
#include "platform/core/DispatchSemaphore.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/ServiceEndpoints.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/stat.h>

using platform::testing::SandboxPeerServer;

namespace {

// These values come back in the requests: the tests look for the identifier, both versions and the
// name in what the sandbox recorded.
platform::Dictionary infoDictionary()
{
    return platform::Dictionary{
        {"CFBundleIdentifier", "no.ze.weather"},
        {"CFBundleVersion", "42"},
        {"CFBundleShortVersionString", "4.2"},
        {"CFBundleName", "Weather"},
        {"Harbor", platform::Dictionary{{"APIKey", "0123456789abcdef"}}},
    };
}

// Fills all sixteen UUID bytes with one value, so the expected text is easy to write: 0xab gives
// \"ab\" sixteen times, 32 characters.
HBRExecutableSlice slice(std::string architecture, std::uint8_t fill)
{
    HBRExecutableSlice s;
    s.architecture = std::move(architecture);
    s.uuid = std::array<std::uint8_t, 16>{};
    s.uuid->fill(fill);
    return s;
}

// Points the services back at the sandbox when a test that pointed them elsewhere ends.
struct RestoreServer {
    std::string sandbox;
    // As a destructor this also runs when an ASSERT leaves the test early, so later requests do
    // not go to a server that has stopped.
    ~RestoreServer() { platform::ServiceEndpoints::setServer(sandbox); }
};

// Each test gets its own bundle, sandbox and counters. makeManager() builds the manager and its
// pinned client, runRoad() drives it to the finished signal, and the observer notes when the
// settings were announced.
class HBRSettingsOnboardingManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        observer_ = platform::NotificationCenter::defaultCenter().addObserver(kHBRSettingsAvailableNotification, nullptr,
            nullptr, [this](const platform::Notification&) {
                ++notifications_;
                // Storing the number of records at the moment of the notification lets a test tell
                // whether it came before or after a given request.
                recordsAtNotification_ = sandbox_.records("kithost").size();
            });
    }

    // Trusting the sandbox, or the server whose authority is `caFile`.
    std::shared_ptr<HBRSettingsOnboardingManager> makeManager(std::optional<std::string> caFile = std::nullopt)
    {
        auto model = HBRApplicationIdentiferModel::initWithInstallID("11111111-2222-3333-4444-555555555555",
            {slice("x86_64", 0xab)});
        const std::string authority = caFile.value_or(sandbox_.caFile());
        // The same file supplies both the pinned certificates and the anchors path, so a server
        // under another authority is refused.
        auto pinner = std::make_shared<HBRCertificatePinner>(
            HBRCertificatePinner::certificatesFromPEMFile(authority), authority);
        auto client = HBRNetworkClient::createWithSessionConfiguration(
            platform::URLSessionConfiguration::defaultSessionConfiguration(), nullptr, pinner);
        // Retries go at once: the back-off itself is the network client's tests' business.
        client->setRetryScheduler([](double, std::function<void()> block) {
            platform::DispatchQueue::global()->async(std::move(block));
        });
        auto manager = HBRSettingsOnboardingManager::initWithApplicationIdentifierModel(model, client);
        // The signal is the tests' only sign that the road has ended, whether it succeeded, failed
        // or was shut down.
        manager->setSessionFinishedHandler([this] { finished_.signal(); });
        return manager;
    }

    // Runs the road to its end; returns the kit-host records.
    std::vector<sandbox::RecordedUpload> runRoad(const std::shared_ptr<HBRSettingsOnboardingManager>& manager)
    {
        // Two kits are passed so that the create form can be checked for a library besides the kit
        // host itself.
        manager->beginSettingsAndOnboardingOperationsWithAPIKey("0123456789abcdef",
            {{"com.harborkit.mayday", "3.10.1"}, {kHBRKitIdentifier, kHBRKitDisplayVersion}});
        EXPECT_TRUE(finished_.wait(20));
        // The records pile up for as long as the sandbox lives, so a test that runs the road more
        // than once has to allow for the earlier ones.
        return sandbox_.records("kithost");
    }

    static std::string kind(const sandbox::RecordedUpload& upload)
    {
        return *upload.record["kind"].asString();
    }

    KitHostTestBundle bundle_{infoDictionary()};
    SandboxPeerServer sandbox_;
    std::shared_ptr<platform::NotificationCenter::Token> observer_;
    // Atomic because the notification may be posted from another thread than the one running the
    // test.
    std::atomic<int> notifications_{0};
    std::atomic<std::size_t> recordsAtNotification_{0};
    platform::DispatchSemaphore finished_{0};
};

TEST_F(HBRSettingsOnboardingManagerTest, NewApplicationIsCreatedThenSettingsDownloadedAgainWithOneNotification)
{
    // The peer reports the application as new, which makes the manager create it and then fetch
    // the settings a second time.
    sandbox_.setPeerSetting("kithost.settings", "new");
    auto manager = makeManager();
    auto records = runRoad(manager);

    // An assertion rather than an expectation, because the lines below index the three records.
    ASSERT_EQ(records.size(), 3U);
    EXPECT_EQ(kind(records[0]), "settings");
    EXPECT_EQ(kind(records[1]), "create");
    EXPECT_EQ(kind(records[2]), "settings");
    EXPECT_EQ(notifications_.load(), 1);
    EXPECT_EQ(recordsAtNotification_.load(), 3U); // after the second download
    EXPECT_TRUE(manager->hasAttemptedAppConfigure());

    const platform::Value& settings = records[0].record;
    EXPECT_EQ(settings["app"], platform::Value("no.ze.weather"));
    EXPECT_EQ(settings["build_version"], platform::Value("42"));
    EXPECT_EQ(settings["display_version"], platform::Value("4.2"));
    EXPECT_EQ(settings["source"], platform::Value("1"));
    const std::string uuid = "abababababababababababababababab";
    // The instance is the SHA-1 of the UUID's 32 hex characters, not of its 16 raw bytes.
    EXPECT_EQ(settings["instance"], platform::Value(HBRSHA1HexString(uuid.data(), 32)));
    EXPECT_TRUE(settings["icon_hash"].isNull()); // the bundle has no icon

    const platform::Value& form = records[1].record["fields"];
    EXPECT_EQ(form["app[identifier]"], platform::Value("no.ze.weather"));
    EXPECT_EQ(form["app[name]"], platform::Value("Weather"));
    EXPECT_EQ(form["app[build][libraries][com.harborkit.sdk.ios]"], platform::Value("1.6.11"));
    EXPECT_EQ(form["app[build][libraries][com.harborkit.mayday]"], platform::Value("3.10.1"));
    // infoDictionary() names no minimum version. The form then carries 0.0.0, whereas a missing
    // icon leaves its field out.
    EXPECT_EQ(form["app[minimum_sdk_version]"], platform::Value("0.0.0"));
    EXPECT_TRUE(form["app[icon][hash]"].isNull());
    // The slices arrive as one flat list, each architecture followed by its UUID.
    EXPECT_EQ(records[1].record["slices"], platform::Value(platform::Array{"x86_64", uuid}));

    // The cache holds the last document, readable through the model.
    EXPECT_EQ(manager->settingsModel()->appStatus(), "activated");
}

TEST_F(HBRSettingsOnboardingManagerTest, UpdateRequiredNotifiesBeforeTheUpdate)
{
    sandbox_.setPeerSetting("kithost.settings", "update");
    auto records = runRoad(makeManager());

    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(kind(records[0]), "settings");
    EXPECT_EQ(kind(records[1]), "update");
    EXPECT_EQ(records[1].path, "/spi/v1/platforms/ios/apps/no.ze.weather");
    EXPECT_EQ(records[1].method, "PUT");
    EXPECT_EQ(notifications_.load(), 1);
    // One record at the time of the notification means that the settings had arrived and the
    // update had not yet been recorded. The kits need not wait for the update to finish.
    EXPECT_EQ(recordsAtNotification_.load(), 1U);
}

TEST_F(HBRSettingsOnboardingManagerTest, ActivatedApplicationDownloadsOnceAndNotifies)
{
    // No peer setting is made here: the sandbox's usual answer is an activated application, which
    // needs neither a create nor an update.
    auto manager = makeManager();
    auto records = runRoad(manager);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(notifications_.load(), 1);
    EXPECT_FALSE(manager->hasAttemptedAppConfigure());

    // The client is invalidated: nothing more is sent in this process.
    std::atomic<bool> answered{false};
    manager->networkClient()->startDataTaskWithRequest(platform::URLRequest(sandbox_.url("/x")), 0,
        [&](const auto&, const auto&, const auto& error) { answered = error.has_value(); });
    // Read straight after the call without any wait, so an invalidated client has to report its
    // error before startDataTaskWithRequest returns.
    EXPECT_TRUE(answered.load());
}

TEST_F(HBRSettingsOnboardingManagerTest, FailedDownloadKeepsYesterdaysSettingsAndPostsNothing)
{
    auto manager = makeManager();
    auto files = platform::FileManager::defaultManager();
    // The folder does not exist until something creates it, so it comes before the write.
    ASSERT_TRUE(files->createDirectoryAtPath(HBRSettingsOnboardingManager::settingsDirectoryPath(),
        platform::IntermediateDirectories::Create).ok());
    const std::string yesterday = "{\"app\":{\"status\":\"activated\"},\"features\":{\"collect_reports\":false}}";
    ASSERT_TRUE(files->writeFileAtomically(manager->settingsPath(), yesterday).ok());

    // Set before the road starts, so that the first download already meets the failure.
    sandbox_.setFault("/spi/v2/platforms/ios/apps/no.ze.weather/settings=503x2");
    auto records = runRoad(manager);

    EXPECT_TRUE(records.empty());
    EXPECT_EQ(notifications_.load(), 0);
    auto kept = files->contentsAtPath(manager->settingsPath());
    ASSERT_TRUE(kept.ok());
    // Compared byte for byte: a failed download must neither empty the file nor write it anew.
    EXPECT_EQ(std::string(kept->begin(), kept->end()), yesterday);
}

// A server that answers with something other than a settings document (an error page behind a
// proxy, a body cut short, a list) must not cost the kits the settings they had.
TEST_F(HBRSettingsOnboardingManagerTest, AReplyThatIsNotAJSONObjectKeepsYesterdaysSettings)
{
    const std::string yesterday = "{\"app\":{\"status\":\"activated\"},\"features\":{\"collect_reports\":false}}";
    // The bodies are, in turn, not JSON, JSON but a list, an object cut short, nothing at all, and
    // a valid value that is not an object.
    for (const std::string body : {"<html><body>Bad gateway</body></html>", "[1,2,3]", "{\"app\":{\"status\":", "", "null"}) {
        platform::testing::LoopbackHTTPServer server;
        // Status 200 and a JSON content type pass every check made on the response itself, so only
        // the body can be the reason for refusing it.
        platform::testing::ScriptedReply reply = platform::testing::replyWith(200, body);
        reply.contentType = "application/json";
        server.reply("/spi/v2/platforms/ios/apps/no.ze.weather/settings", reply);
        ASSERT_TRUE(platform::ServiceEndpoints::setServer(server.url("")));
        // Declared after the server and so destroyed before it: the services already point back at
        // the sandbox when the server goes away.
        RestoreServer restore{sandbox_.baseURL()};

        // This server has its own authority, and a manager pinned to the sandbox's would fail
        // before it ever saw the body.
        auto manager = makeManager(server.caFile());
        auto files = platform::FileManager::defaultManager();
        ASSERT_TRUE(files->createDirectoryAtPath(HBRSettingsOnboardingManager::settingsDirectoryPath(),
            platform::IntermediateDirectories::Create).ok());
        ASSERT_TRUE(files->writeFileAtomically(manager->settingsPath(), yesterday).ok());

        manager->beginSettingsAndOnboardingOperationsWithAPIKey("0123456789abcdef", {{kHBRKitIdentifier, kHBRKitDisplayVersion}});
        ASSERT_TRUE(finished_.wait(20)) << body;

        // One request only. An unusable body is neither asked for again nor followed by a create
        // or an update. The server is new in each round, so the count starts at zero.
        EXPECT_EQ(server.requests().size(), 1U) << body;
        EXPECT_EQ(notifications_.load(), 0) << body;
        auto kept = files->contentsAtPath(manager->settingsPath());
        ASSERT_TRUE(kept.ok()) << body;
        EXPECT_EQ(std::string(kept->begin(), kept->end()), yesterday) << body;
        // And the kits still read yesterday's document.
        EXPECT_EQ(manager->settingsModel()->appStatus(), "activated") << body;
    }
}

TEST_F(HBRSettingsOnboardingManagerTest, SuccessfulDownloadReplacesTheCacheAndRemovesOtherFiles)
{
    auto manager = makeManager();
    const std::string directory = HBRSettingsOnboardingManager::settingsDirectoryPath();
    auto files = platform::FileManager::defaultManager();
    ASSERT_TRUE(files->createDirectoryAtPath(directory, platform::IntermediateDirectories::Create).ok());
    // Stands for a leftover in the settings folder, which a successful download is expected to
    // clear away.
    ASSERT_TRUE(files->writeFileAtomically(directory + "/stale.tmp", std::string_view("x")).ok());
    ASSERT_TRUE(files->writeFileAtomically(manager->settingsPath(), std::string_view("{}")).ok());
    // Makes the model parse and keep the empty document. Without this read the last check would
    // pass even if the held copy were never dropped.
    ASSERT_TRUE(manager->settingsModel()->settingsDictionary().has_value()); // parsed and held

    runRoad(manager);

    EXPECT_EQ(files->contentsOfDirectoryAtPath(directory).value(), std::vector<std::string>{"settings.json"});
    struct stat info {};
    ASSERT_EQ(::stat(manager->settingsPath().c_str(), &info), 0);
    // The mask strips the file type bits from the mode. What remains must be read and write for
    // the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    // The held document was dropped, so the next read sees the new file.
    EXPECT_EQ(manager->settingsModel()->appStatus(), "activated");
}

TEST_F(HBRSettingsOnboardingManagerTest, AdvertisingTokenIsSentOnlyWhenReportedAndNonEmpty)
{
    struct Case {
        std::optional<bool> reportIdentifiers;
        std::string token;
        bool sent;
    } cases[] = {{std::nullopt, "ad-token-1234", true}, {false, "ad-token-1234", false}, {true, "", false}};
    for (const Case& c : cases) {
        platform::Dictionary info = infoDictionary();
        // This replaces the whole Harbor dictionary, so the API key has to be given again.
        if (c.reportIdentifiers)
            info.set("Harbor", platform::Dictionary{{"APIKey", "0123456789abcdef"}, {"ReportIdentifiers", *c.reportIdentifiers}});
        KitHostTestBundle bundle(info);
        // Set again once the case's own bundle is in place, so that the requests end up in the
        // sandbox's records.
        platform::ServiceEndpoints::setServer(sandbox_.baseURL());
        // All cases share one sandbox, so each is judged by the one record it adds.
        std::size_t before = sandbox_.records("kithost").size();
        auto manager = makeManager();
        manager->setAdvertisingTokenProvider([&] { return std::optional<std::string>(c.token); });
        auto records = runRoad(manager);
        ASSERT_EQ(records.size(), before + 1);
        // Looks for the key itself, since an empty value would still mean that the field had been
        // sent.
        EXPECT_EQ(records.back().record.asDictionary()->contains("advertisingToken"), c.sent) << c.token;
    }
}

TEST_F(HBRSettingsOnboardingManagerTest, EndpointOverridesNeedHTTPS)
{
    // The fixture points the services at the sandbox, which has to be undone for the built-in
    // endpoints to show.
    platform::ServiceEndpoints::clearServer();
    auto manager = makeManager();
    EXPECT_EQ(manager->valueForConfigurationKey("SettingsEndpoint"), kHBRDefaultSettingsEndpoint);
    {
        platform::Dictionary info = infoDictionary();
        info.set("Mayday", platform::Dictionary{{"SettingsEndpoint", "https://from-info.example"}});
        KitHostTestBundle bundle(info);
        EXPECT_EQ(manager->valueForConfigurationKey("SettingsEndpoint"), "https://from-info.example");
        // The Info dictionary still holds its own address at this point, so the result shows that
        // the environment comes first, then the dictionary, then the default.
        platform::testing::ScopedEnvironmentVariable environment("SettingsEndpoint", "https://from-environment.example");
        EXPECT_EQ(manager->valueForConfigurationKey("SettingsEndpoint"), "https://from-environment.example");
        // rfind with position 0 can match only at the start of the string, so this is a test for a
        // prefix.
        EXPECT_EQ(manager->settingsURL()->rfind("https://from-environment.example/spi/v2/platforms/ios/apps/", 0), 0U);
    }
    // A plain http address is passed over and the default stays in force.
    platform::testing::ScopedEnvironmentVariable plain("ConfigureEndpoint", "http://elsewhere.example");
    EXPECT_EQ(manager->valueForConfigurationKey("ConfigureEndpoint"), kHBRDefaultConfigureEndpoint);
}

// A settings document that cannot be stored (a full disk, a folder that cannot be written) said so
// two or three times: "Unable to complete settings download", "failed to download settings" and the
// pinned roots' own line. The kit host says it once a launch, in the one line of its files.
TEST_F(HBRSettingsOnboardingManagerTest, ASettingsDocumentThatCannotBeStoredIsSaidOnce)
{
    const struct {
        const char* name;
        bool fullDisk;
        const char* cause;
    } cases[] = {
        {"on a full disk", true, "no space left on the device"},
        {"in a settings folder that cannot be written", false, "the file system is read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The line is said once per launch. Without this reset the second case would stay silent,
        // because the first has already spoken.
        platform::StoreFaults::forgetForNextLaunch();
        const std::string directory = HBRSettingsOnboardingManager::settingsDirectoryPath();
        ASSERT_TRUE(platform::FileManager::defaultManager()->createDirectoryAtPath(directory, platform::IntermediateDirectories::Create).ok());
        // Only one of the two is filled in each round, and leaving the round undoes it before the
        // next case begins.
        std::optional<platform::testing::ScopedSmallDisk> disk;
        std::optional<platform::testing::ScopedReadOnlyFolder> readOnly;
        if (c.fullDisk) {
            disk.emplace(platform::Container::applicationPath(), 1024 * 1024);
            // Where the disk cannot be mounted the test is skipped with the reason, since the
            // fault cannot be produced there.
            if (!disk->mounted())
                GTEST_SKIP() << disk->reason();
            // Created a second time because the small disk now covers the application path and
            // hides the folder made above. It has to happen before the disk is filled.
            ASSERT_TRUE(platform::FileManager::defaultManager()->createDirectoryAtPath(directory, platform::IntermediateDirectories::Create).ok());
            ASSERT_TRUE(disk->fill()) << disk->reason();
        } else {
            // Applied after the folder has been created, which would otherwise fail itself.
            readOnly.emplace(directory);
            if (!readOnly->mounted())
                GTEST_SKIP() << readOnly->reason();
        }
        // Capturing starts after the preparations, so lines about them are not counted with the
        // manager's.
        platform::ScopedLogCapture log;
        auto manager = makeManager();
        runRoad(manager);
        // The kit host's lines about the download and its files.
        std::vector<std::string> said;
        for (const std::string& line : log.lines())
            if (line.starts_with("[Harbor]") && (line.find("settings") != std::string::npos || line.find("write") != std::string::npos))
                said.push_back(line);
        // Asserted because the next lines read the first element. On failure every collected line
        // is printed.
        ASSERT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
        EXPECT_TRUE(said[0].starts_with("[Harbor]: cannot write ")) << said[0];
        EXPECT_NE(said[0].find(c.cause), std::string::npos) << said[0];
        EXPECT_EQ(notifications_.load(), 0);
    }
}

TEST_F(HBRSettingsOnboardingManagerTest, ShutdownEndsARoadStillWaitingForItsDownload)
{
    // A settings server that answers only when told to.
    platform::testing::LoopbackHTTPServer slow;
    // `arrived` tells the test that the request is in the handler, and `answer` holds the handler
    // until the test lets it go.
    platform::DispatchSemaphore arrived(0), answer(0);
    slow.handle("/spi/v2/platforms/ios/apps/no.ze.weather/settings", [&](const httplib::Request&, httplib::Response& response) {
        arrived.signal();
        // The limit lets the handler finish by itself if the test ends before it signals.
        answer.wait(30.0);
        response.status = 200;
        response.set_content(R"({"app":{"status":"activated"},"features":{}})", "application/json");
    });
    ASSERT_TRUE(platform::ServiceEndpoints::setServer(slow.url("")));
    RestoreServer restore{sandbox_.baseURL()};

    auto manager = makeManager(slow.caFile());
    manager->beginSettingsAndOnboardingOperationsWithAPIKey("0123456789abcdef", {{kHBRKitIdentifier, kHBRKitDisplayVersion}});
    // Waiting here makes sure that the shutdown meets a download in progress and not one that has
    // yet to start.
    ASSERT_TRUE(arrived.wait(20));
    manager->shutdown();
    // Five seconds is well below the handler's thirty, and no answer has been released yet, so the
    // road can only have ended through the shutdown.
    EXPECT_TRUE(finished_.wait(5));

    // A semaphore of its own gives the test something to wait on. Reading the counter straight
    // after the answer could miss a notification that comes a little later.
    platform::DispatchSemaphore notified(0);
    auto late = platform::NotificationCenter::defaultCenter().addObserver(kHBRSettingsAvailableNotification, nullptr,
        nullptr, [&](const platform::Notification&) { notified.signal(); });
    // Released only now, so that the reply comes after the shutdown is complete.
    answer.signal();
    // The answer finds the request cancelled: no document is stored and nothing is announced.
    EXPECT_FALSE(notified.wait(1.0));
    EXPECT_FALSE(platform::FileManager::defaultManager()->fileExistsAtPath(manager->settingsPath()));
    EXPECT_EQ(notifications_.load(), 0);
}

} // namespace
