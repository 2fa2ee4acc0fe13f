/*
 * Exercises app registration, naming, identifier checks and deletion, together with the install
 * identifier, the daily report and the measurement start that go with them. Tests that touch app
 * state build a CoreTestEnvironment first, which resets the shared state and installs an offline
 * event logger; guards declared after it are destroyed before its destructor resets again. What an
 * app reports is therefore read from queue files on disk, and a test has to drain the logger
 * before it looks there. Notifications are checked through observers added before the call that
 * posts them.
 */
#include "services/core/ZVRApp.h"

#include "platform/core/ClassRegistry.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/application/Application.h"
#include "services/core/ZVRConfiguration.h"
#include "services/core/ZVRCoreErrors.h"
#include "services/core/ZVRMeasurementStart.h"
#include "tests/services/core/CoreTestEnvironment.h"
#include "tests/support/NotificationRecorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zvr {
namespace {

using testing::CoreTestEnvironment;

// Stands in for the measurement engine: registered under its class name, records each start.
class RecordingMeasurementEngine final : public ZVRMeasurementEngineClass {
public:
    // Holds the very pointers the engine was given, so a test can compare them by identity with
    // the app's options and the shared configuration.
    struct Call {
        std::shared_ptr<RUZOzodidavoConfiguration> configuration;
        std::shared_ptr<ZVROptions> options;
    };
    // The list is static because the class registry's factory makes the engine: a test never holds
    // that instance and can only reach its calls through the class. It also outlives a test, so
    // ScopedMeasurementEngine has to clear it.
    static std::vector<Call>& calls()
    {
        static std::vector<Call> c;
        return c;
    }
    void startWithConfiguration(std::shared_ptr<RUZOzodidavoConfiguration> configuration, std::shared_ptr<ZVROptions> options) override
    {
        calls().push_back({std::move(configuration), std::move(options)});
    }
};

// Makes the recording engine available by class name for one scope. A test that leaves it out runs
// configure with no engine, which MissingMeasurementEngineIsLoggedAndConfigurationGoesOn relies
// on.
class ScopedMeasurementEngine {
public:
    ScopedMeasurementEngine()
    {
        // Calls left by an earlier test in the same process would otherwise spoil the counts.
        RecordingMeasurementEngine::calls().clear();
        // The factory returns a new engine each time it runs. Since the calls are kept statically,
        // it does not matter which instance is started.
        platform::ClassRegistry::shared().registerClass<ZVRMeasurementEngineClass>(std::string(kZVRMeasurementClassName),
            [] { return std::make_shared<RecordingMeasurementEngine>(); }, {std::string(kZVRMeasurementStartCapability)});
    }
    // The registration would otherwise still stand when this scope ends, and a later test
    // expecting no engine could find one.
    ~ScopedMeasurementEngine() { platform::ClassRegistry::shared().unregisterClass(kZVRMeasurementClassName); }
};

// Collects the paths of regular files at any depth under `root`. The order is whatever the
// directory iteration gives, so callers count the files or read a single one, and do not rely on
// position.
std::vector<std::string> queuedFiles(const std::string& root)
{
    std::vector<std::string> files;
    // A queue that was never written has no folder, and the iterator below would throw on it; that
    // case counts as no files.
    if (!std::filesystem::exists(root))
        return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    return files;
}

TEST(ZVRAppTest, ConfigureRegistersStartsMeasurementOnceAndAnnounces)
{
    CoreTestEnvironment environment;
    ScopedMeasurementEngine engine;
    platform::testing::NotificationRecorder ready;
    // Has to be in place before configure, which posts during the call.
    ready.observe(platform::NotificationCenter::defaultCenter(), std::string(kZVRAppReadyToConfigureSDKNotification));

    // An observer may look the app up while the announcement is posted under the registry lock.
    std::shared_ptr<ZVRApp> seenByObserver;
    // Filtered on the class object as sender, so this observer also fails to fire if the
    // announcement comes from an app instance instead.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(std::string(kZVRAppReadyToConfigureSDKNotification),
        ZVRApp::classObject().get(), nullptr, [&](const platform::Notification& n) {
            seenByObserver = ZVRApp::appNamed(*n.userInfo().find(std::string(kZVRAppNameKey))->asString());
        });

    ZVRApp::configure();

    auto app = ZVRApp::defaultApp();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name(), kZVRDefaultAppName);
    // The app was already registered when the announcement went out, and the lookup gave the same
    // object as the one found afterwards.
    EXPECT_EQ(seenByObserver, app);
    ASSERT_EQ(RecordingMeasurementEngine::calls().size(), 1u);
    // Compares pointers: the engine must receive the app's own options object, not one with equal
    // contents.
    EXPECT_EQ(RecordingMeasurementEngine::calls()[0].options, app->options());
    EXPECT_EQ(RecordingMeasurementEngine::calls()[0].configuration, RUZOzodidavoConfiguration::sharedInstance());

    auto received = ready.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].sender(), ZVRApp::classObject().get());
    EXPECT_EQ(platform::Value(received[0].userInfo())[kZVRAppNameKey], platform::Value("__ZVRAPP_DEFAULT"));
    EXPECT_EQ(platform::Value(received[0].userInfo())[kZVRRavovaAppIDKey], platform::Value("1:123456789012:ios:0a1b2c3d4e5f6789"));

    // The usage record of the registration.
    const auto& record = app->icoreConfiguration();
    EXPECT_EQ(record.configuration_type(), ZVR_SVCCORESvcCoreConfiguration::Core);
    EXPECT_EQ(record.pod_name(), ZVR_SVCCORESvcCoreConfiguration::Zevurivi);
    EXPECT_EQ(record.icore_version(), "3403000");
    EXPECT_EQ(record.app_id(), "1:123456789012:ios:0a1b2c3d4e5f6789");
    EXPECT_EQ(record.bundle_id(), "no.ze.weather");
    EXPECT_EQ(record.app_count(), 1);
    EXPECT_TRUE(record.use_default_app());
    EXPECT_EQ(record.min_supported_ios_version(), "60000");
    ASSERT_EQ(record.sdk_service_installed_size(), 1);
    EXPECT_EQ(record.sdk_service_installed(0), ZVR_SVCCORESvcCoreConfiguration::Measurement);
    EXPECT_EQ(record.install(), ZVRApp::installString());

    // Configuring twice is a programming error.
    EXPECT_THROW(ZVRApp::configure(), ZVRCoreException);
    // The refused second call must leave no trace: still one engine start and one announcement.
    EXPECT_EQ(RecordingMeasurementEngine::calls().size(), 1u);
    EXPECT_EQ(ready.received().size(), 1u);
}

TEST(ZVRAppTest, ConfigureWithoutOptionsFileRaisesAndQueuesTheError)
{
    // Passing nullopt leaves the options file out of the bundle, so configure has nothing to read.
    CoreTestEnvironment environment({{"CFBundleIdentifier", "no.ze.weather"}}, std::nullopt);
    EXPECT_THROW(ZVRApp::configure(), ZVRCoreException);
    EXPECT_FALSE(ZVRApp::defaultApp());
    auto diaglog = ZVRDiaglogLogger::sharedInstance();
    // Waits for the logger's pending work; without it the file may not be on disk yet.
    diaglog->drain();
    // The queue keeps its files by account and then by log source, here greenhouse and 137.
    auto files = queuedFiles(diaglog->logDirectory() + "/greenhouse/137");
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> events;
    // The function returns the length of the whole records at the start. Equality with the file
    // size means there is no torn tail.
    ASSERT_EQ(ZVRDiaglogCompleteRecordsPrefix(bytes, &events), bytes.size());
    ASSERT_EQ(events.size(), 1u);
    ZVR_DIAGLOGLogEvent event;
    ASSERT_TRUE(event.ParseFromString(events[0]));
    // The message is nested: the file holds a log event, and that event's source_extension holds
    // the serialized usage record, so two parses are needed.
    ZVR_SVCCORESvcCoreConfiguration record;
    ASSERT_TRUE(record.ParseFromString(event.source_extension()));
    EXPECT_TRUE(record.error_info().has_error());
    EXPECT_EQ(record.error_info().error_code(), -100);
    EXPECT_EQ(record.error_info().error_domain(), kZVRCoreErrorDomain);
}

// A default app configured silently may be replaced by a later configure, unlike an announced one,
// for which the second call throws.
TEST(ZVRAppTest, ConfiguringWithoutNotificationMayBeFollowedByConfigure)
{
    CoreTestEnvironment environment;
    platform::testing::NotificationRecorder ready;
    ready.observe(platform::NotificationCenter::defaultCenter(), std::string(kZVRAppReadyToConfigureSDKNotification));
    ZVRApp::configureWithoutSendingNotification();
    // Holding the first app keeps it alive, so its address cannot be reused and the inequality
    // below really means a new object.
    auto first = ZVRApp::defaultApp();
    EXPECT_TRUE(ready.received().empty());
    ZVRApp::configure();
    EXPECT_NE(ZVRApp::defaultApp(), first);
    EXPECT_EQ(ready.received().size(), 1u);
    EXPECT_THROW(ZVRApp::configureWithOptions(nullptr), ZVRCoreException);
}

TEST(ZVRAppTest, MissingMeasurementEngineIsLoggedAndConfigurationGoesOn)
{
    CoreTestEnvironment environment;
    // Opened before configure, since the log line is written during that call.
    platform::ScopedLogCapture capture;
    ZVRApp::configure();
    EXPECT_TRUE(ZVRApp::defaultApp());
    EXPECT_TRUE(capture.contains("I-COR000022"));
}

// The rows share one environment and run in order: the last row is refused only because the row
// before it registered the same name.
TEST(ZVRAppTest, NamedAppsAreCheckedInOrder)
{
    CoreTestEnvironment environment;
    auto options = ZVROptions::initWithContentsOfFile(testing::kFixtureOptionsPath);
    struct Case {
        std::optional<std::string> name;
        bool withOptions;
        const char* reason; // nullptr: accepted
    };
    // The two rows with escaped bytes are UTF-8 letters outside ASCII, so "Letters" means ASCII
    // letters only. The empty name has a reason of its own and is not reported as a character
    // error.
    const Case cases[] = {
        {std::nullopt, true, "Neither name nor options can be nil."},
        {"valid", false, "Neither name nor options can be nil."},
        {"", true, "Name cannot be empty."},
        {"__ZVRAPP_DEFAULT", true, "Name cannot be __ZVRAPP_DEFAULT."},
        {"with-hyphen", true, "App name should only contain Letters, Numbers and Underscore."},
        {"caf\xc3\xa9", true, "App name should only contain Letters, Numbers and Underscore."},
        {"\xc5\xa1", true, "App name should only contain Letters, Numbers and Underscore."},
        {"Mixed_Case_09", true, nullptr},
        {"Mixed_Case_09", true, "App named Mixed_Case_09 has already been configured."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.value_or("(none)"));
        if (c.reason) {
            try {
                ZVRApp::configureWithName(c.name, c.withOptions ? options : nullptr);
                // Reached only when no exception was thrown. It records a failure without leaving
                // the loop, so the remaining rows still run.
                ADD_FAILURE() << "accepted";
            } catch (const ZVRCoreException& e) {
                EXPECT_EQ(e.reason(), c.reason);
            }
        } else {
            EXPECT_NO_THROW(ZVRApp::configureWithName(c.name, options));
            EXPECT_TRUE(ZVRApp::appNamed(*c.name));
        }
    }
    // Only the accepted row left an app behind; the refused ones registered nothing.
    EXPECT_EQ(ZVRApp::allApps().size(), 1u);
}

TEST(ZVRAppTest, AppIdentifierValidationTable)
{
    CoreTestEnvironment environment;
    // Taken from the bundle identifier that the environment writes by default; version 2
    // identifiers are checked against it.
    std::uint64_t fingerprint = ZVRHash::calculatedFingerprintForString("no.ze.weather");
    // Sixteen digits for 64 bits, plus the terminating null.
    char hex[17];
    // Zero padding keeps leading zeros, so the text has sixteen digits whatever the fingerprint
    // is. The cast matches the argument to the format on platforms where the 64-bit type is a
    // different one.
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fingerprint));
    struct Case {
        std::optional<std::string> appID;
        bool valid;
    };
    // Version 1 needs the ios platform and a lower-case hexadecimal part, with nothing after it,
    // not even a newline. Version 2 must also carry the bundle's fingerprint, so the fixed value
    // is valid only if the fingerprint happens to equal it. The last version 2 row has 17 digits,
    // which is 68 bits. Versions 3 and 12 pass whatever follows the colon.
    const Case cases[] = {
        {std::nullopt, false},
        {"", false},
        {"1:123456789012:ios:0a1b2c3d", true},
        {"1:123456789012:android:0a1b2c3d", false},
        {"1:123456789012:ios:0A1B", false},
        {"1:123:ios:", false},
        {"1:123:ios:ab:cd", false},
        {"3:anything at all", true},
        {"12:whatever", true},
        {"x1:123:ios:ab", false},
        {std::string("2:123456789012:ios:") + hex, true},
        {"2:123456789012:ios:0123456789abcdef", fingerprint == 0x0123456789abcdefull},
        {"2:123456789012:ios:1234567890abcdef0", false}, // more than 64 bits
        {"1:123:ios:ab\n", false},
        {"1:", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appID.value_or("(none)"));
        EXPECT_EQ(ZVRApp::validateAppID(c.appID), c.valid);
    }
    // A huge value from an edited file is judged like any other, without exhausting the stack.
    std::string huge = "1:" + std::string(300000, '7') + ":ios:" + std::string(300000, 'a');
    // Checks the format step alone on 600,007 characters (2 + 300,000 + 5 + 300,000), which a
    // matcher recursing per character could not survive.
    EXPECT_TRUE(ZVRApp::validateAppIDFormat(huge, "1:"));
    EXPECT_FALSE(ZVRApp::validateAppID(huge)); // its hexadecimal part is longer than 64 bits
}

TEST(ZVRAppTest, InvalidAppIdentifierRaisesBeforeRegistering)
{
    CoreTestEnvironment environment;
    ZVROptions::Values values;
    // The platform part is android, so the format check fails and no app may be left in the
    // registry.
    values.ravovaAppID = "1:123:android:ab";
    EXPECT_THROW(ZVRApp::configureWithOptions(ZVROptions::initWithValues(values)), ZVRCoreException);
    EXPECT_TRUE(ZVRApp::allApps().empty());
}

TEST(ZVRAppTest, DeletionAnnouncesOnceAndUnknownAppsAreRefused)
{
    CoreTestEnvironment environment;
    platform::testing::NotificationRecorder deleted;
    deleted.observe(platform::NotificationCenter::defaultCenter(), std::string(kZVRAppDeleteNotification));
    ZVRApp::configure();
    // This pointer keeps the app alive after it leaves the registry, so deleteApp can be called on
    // it again.
    auto app = ZVRApp::defaultApp();
    // Starts empty to tell a handler that never ran from one that reported false. It is read
    // straight after each call, so the handler must have run before deleteApp returns.
    std::optional<bool> result;
    app->deleteApp([&](bool ok) { result = ok; });
    EXPECT_EQ(result, true);
    EXPECT_FALSE(ZVRApp::defaultApp());
    app->deleteApp([&](bool ok) { result = ok; });
    EXPECT_EQ(result, false);
    // The refused second deletion posts nothing.
    ASSERT_EQ(deleted.received().size(), 1u);
    EXPECT_EQ(platform::Value(deleted.received()[0].userInfo())[kZVRAppNameKey], platform::Value("__ZVRAPP_DEFAULT"));
}

TEST(ZVRAppTest, InstallIdentifierIsMadeOnceAndKept)
{
    CoreTestEnvironment environment;
    auto first = ZVRApp::installString();
    ASSERT_TRUE(first);
    // The length of a UUID written as text: 32 digits and 4 hyphens.
    EXPECT_EQ(first->size(), 36u);
    EXPECT_EQ(ZVRApp::installString(), first);
    auto path = *ZVRApp::filePathURLWithName(kZVRInstallFileName);
    // Only the owner may read and write the file, mode 0600.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // An unreadable install file does not mint a new identity.
    std::filesystem::permissions(path, std::filesystem::perms::none);
    if (!ZVRApp::stringAtURL(path)) { // root reads anything; the check only means something otherwise
        // The identifier is read from the file again rather than served from memory, and a file
        // that exists but cannot be read gives no identifier instead of a new one.
        EXPECT_FALSE(ZVRApp::installString());
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    } else {
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // With the permissions restored the first identifier is back, so the failed read did not
    // overwrite the file.
    EXPECT_EQ(ZVRApp::installString(), first);
}

TEST(ZVRAppTest, ServiceRecordsAndServiceNames)
{
    CoreTestEnvironment environment;
    struct Case {
        const char* name;
        int number;
    };
    // The match is case-sensitive: "Ads" gives 2 but "ads" gives 0. InstanceID also maps to 0, the
    // same as an unknown name.
    const Case cases[] = {{"Ads", 2}, {"Invites", 21}, {"Messaging", 17}, {"Crash", 13}, {"Measurement", 18},
        {"RemoteConfig", 19}, {"Database", 15}, {"DynamicLinks", 20}, {"Auth", 14}, {"Storage", 16}, {"Analytics", 9},
        {"SignIn", 5}, {"InstanceID", 0}, {"ads", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ZVRApp::mapFromServiceStringToTypeEnum(c.name), c.number) << c.name;

    ZVR_SVCCORESvcCoreConfiguration record;
    ZVRApp::populateLogProto(record, std::nullopt);
    EXPECT_TRUE(record.has_error_info());
    // The doubled "has" is the generated presence check for the field has_error. With no error the
    // error_info message is present, but that field is left unset.
    EXPECT_FALSE(record.error_info().has_has_error());
}

TEST(ZVRAppTest, DailyReportOncePerDayAndAgainWhenTheClockGoesBack)
{
    CoreTestEnvironment environment;
    // Time stands still from here until the test moves it, so the day boundaries are exact.
    platform::ScopedManualClock clock;
    auto diaglog = ZVRDiaglogLogger::sharedInstance();
    // Drains the logger, then counts the whole records in every queue file, whatever the account
    // or source. It counts events, not files, because one file can hold several.
    auto countEvents = [&] {
        diaglog->drain();
        std::size_t events = 0;
        for (const auto& file : queuedFiles(diaglog->logDirectory())) {
            std::ifstream in(file, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            std::vector<std::string> parsed;
            ZVRDiaglogCompleteRecordsPrefix(bytes, &parsed);
            events += parsed.size();
        }
        return events;
    };
    ZVRApp::configure();
    std::size_t afterRegistration = countEvents();
    EXPECT_EQ(afterRegistration, 1u);
    // The registration report wrote the time: becoming active now sends nothing.
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    EXPECT_EQ(countEvents(), afterRegistration);
    // One second more than a day of 86,400 seconds.
    clock.clock().advance(86401);
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    // Lets the first report's work finish before the second activation, which then must add
    // nothing: the count rises by one, not two.
    diaglog->drain();
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    EXPECT_EQ(countEvents(), afterRegistration + 1);
    // If the first report was at T, the last was at T + 86,401 and the clock now reads T -
    // 172,799. The elapsed time is negative, so a check for "more than a day has passed" alone
    // would stay silent until the clock caught up.
    clock.clock().setNow(platform::Date(clock.clock().now().timeIntervalSinceReferenceDate() - 3 * 86400));
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationDidBecomeActiveNotification);
    EXPECT_EQ(countEvents(), afterRegistration + 2);
}

TEST(ZVRAppTest, AnalyticsConfigurationStoresThenAnnounces)
{
    CoreTestEnvironment environment;
    auto configuration = RUZOzodidavoConfiguration::sharedInstance();
    std::vector<std::pair<bool, std::int64_t>> seen;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        std::string(kRUZOzodidavoConfigurationSetEnabledNotification), configuration.get(), nullptr,
        [&](const platform::Notification& n) {
            // The defaults are read inside the callback because afterwards both entries would show
            // the final state, 1. A flag missing from the user info reads as true, which the
            // expected first pair, false and 2, would expose.
            seen.emplace_back(platform::Value(n.userInfo())[n.name()].asBool().value_or(true),
                platform::UserDefaults::standardUserDefaults()->integerForKey(kZVRMeasurementEnabledStateDefaultsKey));
        });
    configuration->setAnalyticsCollectionEnabled(false);
    configuration->setIsEnabled(true);
    // Each announcement comes after the stored state (2 disabled, 1 enabled).
    EXPECT_EQ(seen, (std::vector<std::pair<bool, std::int64_t>>{{false, 2}, {true, 1}}));
}

TEST(ZVRAppTest, AssociationRegistryCreatesOnceAndRefusesReentry)
{
    auto host = std::make_shared<int>(1);
    int created = 0;
    // Counts its runs, so the test can tell a stored object from one made again. The cast to void
    // keeps the string's own deleter.
    auto make = [&] {
        ++created;
        return std::static_pointer_cast<void>(std::make_shared<std::string>("object"));
    };
    auto first = ZVRAppAssociationRegistration::registeredObjectWithHost(host, "k", make);
    auto second = ZVRAppAssociationRegistration::registeredObjectWithHost(host, "k", make);
    EXPECT_EQ(first, second);
    EXPECT_EQ(created, 1);
    // The inner call asks for the same host and key while the outer one is still creating its
    // object. It throws, and the exception passes out through the outer call.
    EXPECT_THROW(ZVRAppAssociationRegistration::registeredObjectWithHost(host, "again",
                     [&] { return ZVRAppAssociationRegistration::registeredObjectWithHost(host, "again", make); }),
        ZVRAssociationReentryError);
    // The failed creation left no placeholder behind.
    EXPECT_TRUE(ZVRAppAssociationRegistration::registeredObjectWithHost(host, "again", make));
}

} // namespace
} // namespace zvr
