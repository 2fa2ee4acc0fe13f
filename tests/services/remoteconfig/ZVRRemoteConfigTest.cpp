/*
 * Takes a client from defaults through fetching and activation to a restart on the same database,
 * with scripted network and identity answers. Time moves only when a test moves the manual clock,
 * which makes cache expiry, the throttling window and retry delays exact. The fixture's fetch()
 * runs the main run loop until the completion arrives, and start() swaps in a new client that
 * reads back what the previous one stored. Tests that need to act while a fetch is under way call
 * the client directly and wait on the transport's or the identity's counters.
 */
#include "services/remoteconfig/ZVRRemoteConfig.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/core/NotificationCenter.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/ui/application/Application.h"
#include "tests/services/remoteconfig/RemoteConfigTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace zvr;
using namespace zvr::testing;
using rmc::config::RMCAppNamespaceConfigTable;

// The marker keeps bytes that are not UTF-8 distinct from a value that is merely empty.
std::string text(const ZVRRemoteConfigValue& value) { return value.stringValue().value_or("<not UTF-8>"); }

class ZVRRemoteConfigTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the client's queued work ends while the transport,
    // environment and clock still exist. The engine is unregistered here so that a test cut short
    // by an ASSERT does not leave it to the next one.
    ~ZVRRemoteConfigTest() override
    {
        if (config)
            config->waitUntilIdle();
        FakeMeasurementEngine::uninstall();
    }

    // Calling it again in a test acts as a restart: the old client's pending work is finished
    // first, then a new one opens the database in the same container. The transport is kept, so
    // its request count runs on across the restart.
    std::shared_ptr<ZVRRemoteConfig> start()
    {
        if (config)
            config->waitUntilIdle();
        config = ZVRRemoteConfig::make(RMCConfigDBManager::make(), transport);
        return config;
    }

    struct Outcome {
        int status = -1;
        std::optional<platform::Error> error;
        int calls = 0;
        bool onMain = false;
    };

    // The default of 14400 seconds is four hours; tests that want a second request with it advance
    // the clock by 20000 first.
    Outcome fetch(double expiration = 14400)
    {
        // Shared with the completion, so one that arrives after the wait below has given up still
        // writes to live memory.
        auto outcome = std::make_shared<Outcome>();
        config->fetchWithExpirationDuration(expiration, [outcome](int status, std::optional<platform::Error> error) {
            outcome->status = status;
            outcome->error = std::move(error);
            outcome->calls += 1;
            outcome->onMain = platform::RunLoop::main().isCurrent();
        });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return outcome->calls > 0; }, 10.0));
        // Drains what is queued behind the first completion, so a second call would be counted
        // before the check.
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(outcome->calls, 1) << "one completion per fetch";
        EXPECT_TRUE(outcome->onMain);
        return *outcome;
    }

    // Declared first, so manual time is in force before the environment and the client are built,
    // and ends after they are destroyed.
    platform::ScopedManualClock clock;
    CoreTestEnvironment environment{kAppInfo};
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<ZVRRemoteConfig> config;

    void SetUp() override
    {
        // A stand-in for the identity service unless a test scripts its own.
        RMCInstanceIDProvider::setShared(std::make_shared<ScriptedIdentity>());
        start();
    }
};

TEST(ZVRRemoteConfigValue, Readings)
{
    auto value = [](std::string_view bytes) { return ZVRRemoteConfigValue(platform::Data(bytes.begin(), bytes.end()), 0); };
    struct Case {
        const char* bytes;
        bool boolean;
        double number;
    };
    // In " +00Yes" the blank, sign and zeros are passed over and the Y makes it true, though as a
    // number it reads 0. "2.5x" gives 2.5, since the number is read as far as it goes.
    for (const Case& c : {Case{" +00Yes", true, 0}, Case{"true", true, 0}, Case{"1", true, 1}, Case{"0", false, 0},
             Case{"false", false, 0}, Case{"", false, 0}, Case{"-7", true, -7}, Case{"2.5x", true, 2.5}}) {
        EXPECT_EQ(value(c.bytes).boolValue(), c.boolean) << c.bytes;
        EXPECT_EQ(value(c.bytes).numberValue(), c.number) << c.bytes;
    }
    // These two bytes are not valid UTF-8, so there is no string, and without one the boolean is
    // false.
    ZVRRemoteConfigValue invalid(platform::Data{0xff, 0xfe}, 0);
    EXPECT_FALSE(invalid.stringValue());
    EXPECT_FALSE(invalid.boolValue());
    EXPECT_NE(invalid.debugDescription().find("Source: 0"), std::string::npos);
    ZVRRemoteConfigValue empty;
    EXPECT_EQ(empty.source(), ZVRRemoteConfigSourceStatic);
    EXPECT_EQ(*empty.stringValue(), "");
}

TEST_F(ZVRRemoteConfigTest, LaunchDefaultsAndThreeLayerFallback)
{
    // A boolean default is stored as text, so false reads back as "0" with the default layer as
    // its source.
    config->setDefaults({{"experiment01", ""}, {"restore_state", false}});
    ZVRRemoteConfigValue restore = config->configValueForKey("restore_state");
    EXPECT_EQ(text(restore), "0");
    EXPECT_FALSE(restore.boolValue());
    EXPECT_EQ(restore.source(), ZVRRemoteConfigSourceDefault);
    EXPECT_EQ(text((*config)["experiment01"]), "");

    ZVRRemoteConfigValue missing = config->configValueForKey("nothing");
    EXPECT_TRUE(missing.dataValue().empty());
    EXPECT_EQ(missing.numberValue(), 0);
    EXPECT_EQ(missing.source(), ZVRRemoteConfigSourceStatic);
    // Naming a source looks in that layer alone and gives no value if the key is missing there:
    // restore_state has a default but was never fetched. A source outside the known ones, such as
    // 7, gives a static value instead.
    EXPECT_FALSE(config->configValueForKey("restore_state", kZVRNamespaceZevurivi, ZVRRemoteConfigSourceRemote));
    EXPECT_TRUE(config->configValueForKey("restore_state", kZVRNamespaceZevurivi, ZVRRemoteConfigSourceDefault));
    EXPECT_EQ(config->configValueForKey("x", kZVRNamespaceZevurivi, 7)->source(), ZVRRemoteConfigSourceStatic);

    // Kinds of defaults: a date as device-time text, numbers in the C locale, an array skipped.
    platform::Date date = platform::Date::fromTimeIntervalSince1970(0);
    config->setDefaults({{"when", date}, {"ratio", 1.5}, {"count", 3}, {"list", platform::Array{1}}}, "other");
    EXPECT_EQ(text(config->configValueForKey("ratio", "other")), "1.5");
    EXPECT_EQ(text(config->configValueForKey("count", "other")), "3");
    // The text depends on the device's time zone, so only its length is compared, 19 characters
    // for this pattern.
    EXPECT_EQ(text(config->configValueForKey("when", "other")).size(), std::string("yyyy-MM-dd HH:mm:ss").size());
    EXPECT_EQ(config->configValueForKey("list", "other").source(), ZVRRemoteConfigSourceStatic);
    // Four defaults were passed and the array was skipped, which leaves three.
    EXPECT_EQ(config->allKeysFromSource(ZVRRemoteConfigSourceDefault, "other").size(), 3U);
    EXPECT_EQ(config->allKeysFromSource(ZVRRemoteConfigSourceDefault).size(), 2U) << "other namespaces stay";

    // The earlier call set two keys in this namespace and this one sets one; experiment01 is gone,
    // not merged.
    config->setDefaults({{"restore_state", true}});
    EXPECT_EQ(config->allKeysFromSource(ZVRRemoteConfigSourceDefault).size(), 1U) << "a namespace is replaced whole";
}

TEST_F(ZVRRemoteConfigTest, FetchActivateAndRestartWithoutResurrectingDroppedNamespaces)
{
    config->setDefaults({{"restore_state", false}});
    // Two namespaces are fetched here, while the second answer below carries only the first, which
    // is what makes "dropped" disappear.
    transport->answer(responseWith({{std::string(kZVRNamespaceZevurivi), RMCAppNamespaceConfigTable::Update,
                                        {{"restore_state", "1"}, {"experiment01", "A"}}},
        {"dropped", RMCAppNamespaceConfigTable::Update, {{"k", "v"}}}}));
    Outcome outcome = fetch();
    EXPECT_EQ(outcome.status, RMCConfigFetchStatusSuccess);
    EXPECT_FALSE(outcome.error);
    EXPECT_FALSE(config->configValueForKey("restore_state").boolValue()) << "fetched values wait for activation";

    EXPECT_TRUE(config->activateFetched());
    EXPECT_FALSE(config->activateFetched()) << "nothing new since";
    EXPECT_TRUE(config->configValueForKey("restore_state").boolValue());
    EXPECT_EQ(config->configValueForKey("restore_state").source(), ZVRRemoteConfigSourceRemote);
    EXPECT_EQ(config->keysWithPrefix("").size(), 2U);
    EXPECT_EQ(config->keysWithPrefix("exp"), std::set<std::string>{"experiment01"});
    EXPECT_EQ(text(config->configValueForKey("k", "dropped")), "v");

    // More than the default four hours, so the next fetch asks the service instead of using the
    // cache.
    clock->advance(20000);
    transport->answer(responseWith(
        {{std::string(kZVRNamespaceZevurivi), RMCAppNamespaceConfigTable::Update, {{"restore_state", "0"}}}}));
    EXPECT_EQ(fetch().status, RMCConfigFetchStatusSuccess);
    // Puts the activation one second after the fetch, so the two stored times differ; the last
    // check of this test expects the fetch time to be one second before now.
    clock->advance(1);
    EXPECT_TRUE(config->activateFetched());
    EXPECT_EQ(config->configValueForKey("k", "dropped").source(), ZVRRemoteConfigSourceStatic);

    // The new client has only the database to go by, so the checks that follow show what was
    // stored. experiment01 is missing because the second answer replaced the namespace's entries
    // as a whole.
    start();
    EXPECT_EQ(config->configValueForKey("k", "dropped").source(), ZVRRemoteConfigSourceStatic)
        << "a namespace dropped by activation stays gone after a restart";
    EXPECT_EQ(text(config->configValueForKey("restore_state")), "0");
    EXPECT_EQ(config->configValueForKey("experiment01").source(), ZVRRemoteConfigSourceStatic);
    EXPECT_EQ(config->lastFetchStatus(), RMCConfigFetchStatusSuccess);
    EXPECT_EQ(config->lastFetchError(), RMCConfigErrorCodeSuccess);
    EXPECT_FALSE(config->activateFetched()) << "the apply time survives the restart too";
    EXPECT_EQ(config->lastFetchTime().timeIntervalSince1970(), clock->now().timeIntervalSince1970() - 1);
}

TEST_F(ZVRRemoteConfigTest, ActivationNeedsASuccessLaterThanTheLastApply)
{
    EXPECT_FALSE(config->activateFetched()) << "nothing fetched";
    transport->answer(responseWith({{"ns", RMCAppNamespaceConfigTable::Update, {{"k", "v"}}}}));
    fetch();
    // Equal times: the success and the activation happen at the same instant on the manual clock.
    EXPECT_TRUE(config->activateFetched());
    // With the first apply at T, the next success falls at T + 20000, past the cache's expiry and
    // later than the apply.
    clock->advance(20000);
    fetch();
    EXPECT_TRUE(config->activateFetched()) << "a later success activates";
}

TEST_F(ZVRRemoteConfigTest, DeveloperModeSettings)
{
    EXPECT_FALSE(config->configSettings().isDeveloperModeEnabled());
    // Set twice on purpose: the request must carry the developer variable once, not once per call.
    config->setConfigSettings(ZVRRemoteConfigSettings(true));
    config->setConfigSettings(ZVRRemoteConfigSettings(true));
    EXPECT_TRUE(config->configSettings().isDeveloperModeEnabled());
    transport->answer(responseWith({}));
    fetch(1);
    ASSERT_EQ(transport->requests.size(), 1U);
    const auto& variables = transport->requests[0].packagedataarray(0).customvariablearray();
    ASSERT_EQ(variables.size(), 1);
    EXPECT_EQ(variables[0].name(), "_rmc_developer");
    EXPECT_EQ(variables[0].value(), "true");
    // No settings means developer mode off, and the restart below checks that the stored state
    // agrees.
    config->setConfigSettings(std::nullopt);
    EXPECT_FALSE(config->configSettings().isDeveloperModeEnabled());
    start();
    EXPECT_FALSE(config->configSettings().isDeveloperModeEnabled());
}

TEST_F(ZVRRemoteConfigTest, FreshCacheAnswersWithoutARequest)
{
    fetch();
    ASSERT_EQ(transport->requestCount(), 1U);
    // The success is now 3600 seconds old, within the 14400 the next call accepts, so it is
    // reported without a post.
    clock->advance(3600);
    Outcome outcome = fetch(14400);
    EXPECT_EQ(outcome.status, RMCConfigFetchStatusSuccess);
    EXPECT_EQ(transport->requestCount(), 1U);
}

// A database damaged and recovered in part holds a part of the configuration at most: the next fetch
// asks the service for the rest at once, though the fetch recovered with it is an hour old. It once
// waited out the fetch's four hours, while the line said the rest is fetched again.
TEST_F(ZVRRemoteConfigTest, ADatabaseRecoveredInPartFetchesTheRestAtOnce)
{
    // The values alone take 300 × 100 = 30000 bytes, enough that cutting the file in half loses
    // some rows and leaves others to recover.
    std::vector<std::pair<std::string, std::string>> entries;
    for (int key = 0; key < 300; ++key)
        entries.emplace_back("k" + std::to_string(key), std::string(100, 'v'));
    transport->answer(responseWith({{"ns", RMCAppNamespaceConfigTable::Update, entries}}));
    fetch();
    ASSERT_EQ(transport->requestCount(), 1U);
    const std::string path = RMCConfigDBManager::pathForDatabase();
    // The client finishes its writes and is released before the file is cut, so that nothing is
    // written over the damage afterwards.
    config->waitUntilIdle();
    config.reset();
    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);

    clock->advance(3600);
    // Capturing starts before the new client opens the database, so that messages about the
    // recovery are not missed.
    platform::ScopedLogCapture log;
    start();
    // An intact database would answer this from the cache, as an hour is well under 14400 seconds.
    // The second request therefore shows that the recovered fetch was not taken as fresh.
    Outcome outcome = fetch(14400);
    EXPECT_TRUE(log.contains("rows were recovered; the rest is fetched again")) << ::testing::PrintToString(log.lines());
    EXPECT_EQ(outcome.status, RMCConfigFetchStatusSuccess);
    EXPECT_EQ(transport->requestCount(), 2U) << "the rest was not fetched";
}

TEST_F(ZVRRemoteConfigTest, ChangedAppVersionBypassesCacheAndThrottle)
{
    // Five successes at 0, 2, 4, 6 and 8 seconds, each two seconds after the last and so past the
    // one-second expiration. They use up the window, and the sixth attempt at 10 seconds is
    // refused.
    for (int i = 0; i < 5; ++i) {
        fetch(1);
        clock->advance(2);
    }
    EXPECT_EQ(fetch(1).status, RMCConfigFetchStatusThrottled);
    environment.writeInfo({{"CFBundleIdentifier", "no.ze.weather"}, {"CFBundleVersion", "43"}});
    RMCInstanceIDProvider::setShared(std::make_shared<ScriptedIdentity>()); // the shared state was reset
    // Both the four-hour expiration and the full window would hold this fetch back; the changed
    // bundle version overrides them. It is the sixth request, as the throttled attempt sent none.
    EXPECT_EQ(fetch(14400).status, RMCConfigFetchStatusSuccess);
    EXPECT_EQ(transport->requestCount(), 6U);
    EXPECT_EQ(transport->requests.back().packagedataarray(0).appversion(), "43");
}

TEST_F(ZVRRemoteConfigTest, SixthSuccessWithinTheWindowIsThrottledUntilTheFirstIsAnHourOld)
{
    double first = clock->now().timeIntervalSince1970();
    // The successes fall at first, first + 60 and so on to first + 240, and the sixth attempt
    // comes at first + 300.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(fetch(1).status, RMCConfigFetchStatusSuccess);
        clock->advance(60);
    }
    Outcome throttled = fetch(1);
    EXPECT_EQ(throttled.status, RMCConfigFetchStatusThrottled);
    ASSERT_TRUE(throttled.error);
    EXPECT_EQ(throttled.error->code(), RMCConfigErrorCodeThrottled);
    // The error tells when fetching is possible again: one hour after the oldest success in the
    // window, not after the refused attempt.
    EXPECT_EQ(*platform::Value(throttled.error->userInfo())["error_throttled_end_time_seconds"].asNumber(), first + 3600);
    EXPECT_EQ(config->lastFetchStatus(), RMCConfigFetchStatusThrottled);
    EXPECT_EQ(transport->requestCount(), 5U);
    // One second past the hour the first success no longer counts, four remain, and the fetch goes
    // through.
    clock->setNow(platform::Date::fromTimeIntervalSince1970(first + 3600 + 1));
    EXPECT_EQ(fetch(1).status, RMCConfigFetchStatusSuccess);
    EXPECT_EQ(transport->requestCount(), 6U);
}

TEST_F(ZVRRemoteConfigTest, TwoQuickCallsSendOneRequest)
{
    // A completed fetch gives the client a last status, which is what the overlapping call is
    // answered with further down.
    fetch(1);
    clock->advance(10);
    transport->hold();
    auto calls = std::make_shared<std::vector<int>>();
    config->fetchWithExpirationDuration(1, [calls](int status, auto) { calls->push_back(status); });
    // Waits until the held request has reached the transport, so the next call is sure to find a
    // fetch in flight.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return transport->requestCount() == 2; }, 10.0));
    config->fetchWithExpirationDuration(1, [calls](int status, auto) { calls->push_back(status); });
    // This completion comes while the reply is still held, so it belongs to the second call, which
    // sent no request of its own.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return calls->size() == 1; }, 10.0));
    EXPECT_EQ(calls->front(), RMCConfigFetchStatusSuccess) << "the in-flight answer is the last status";
    // Now the first call gets its reply. Two requests in all: the opening fetch and the held one.
    transport->release();
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return calls->size() == 2; }, 10.0));
    EXPECT_EQ(transport->requestCount(), 2U);
}

TEST_F(ZVRRemoteConfigTest, ServerFaultsAndJunkAreFailuresThatKeepTheFetchedLayer)
{
    transport->answer(responseWith({{"ns", RMCAppNamespaceConfigTable::Update, {{"k", "v"}}},
        {"extra", RMCAppNamespaceConfigTable::Update, {{"x", "y"}}}}));
    fetch(1);
    // The body sent with HTTP 500 is itself a well-formed answer, so the status alone must reject
    // it. Had it been read, k would be "changed" instead of "v" at the end.
    auto internal = responseWith({{"ns", RMCAppNamespaceConfigTable::Update, {{"k", "changed"}}}});
    auto* metadata = internal.add_internalmetadataarray();
    metadata->set_key("no.ze.weather:throttling_success_rate");
    metadata->set_value("1");

    struct Case {
        const char* name;
        RMCConfigReply reply;
    };
    const Case cases[] = {
        {"HTTP 500", RMCConfigReply{500, gzipped(internal), std::nullopt}},
        {"not gzip", RMCConfigReply{200, platform::Data{1, 2, 3}, std::nullopt}},
        {"gzip of junk", RMCConfigReply{200, *tbx_dataByGzippingData(platform::Data{0xff, 0xff, 0xff}), std::nullopt}},
        {"transport error", RMCConfigReply{std::nullopt, std::nullopt, platform::Error("net", 4)}},
        {"too large", RMCConfigReply{200, platform::Data(kRMCMaximumReplyBytes + 1, 0), std::nullopt}},
    };
    for (const Case& c : cases) {
        // Ten minutes apart, the fifth fault has four failures before it, one short of the five
        // after which FailuresAreThrottledEvenBeforeTheFirstSuccess expects a refusal.
        clock->advance(600);
        transport->replies = {c.reply};
        Outcome outcome = fetch(1);
        EXPECT_EQ(outcome.status, RMCConfigFetchStatusFailure) << c.name;
        ASSERT_TRUE(outcome.error) << c.name;
        EXPECT_EQ(outcome.error->code(), RMCConfigErrorCodeFailure) << c.name;
        EXPECT_EQ(config->lastFetchError(), RMCConfigErrorCodeFailure) << c.name;
    }
    EXPECT_TRUE(config->activateFetched()) << "the first success is still there to activate";
    EXPECT_EQ(text(config->configValueForKey("k", "ns")), "v");
    EXPECT_EQ(text(config->configValueForKey("x", "extra")), "y");
}

TEST_F(ZVRRemoteConfigTest, FailuresAreThrottledEvenBeforeTheFirstSuccess)
{
    // The single reply repeats, so each post in this test gets the 503.
    transport->replies = {RMCConfigReply{503, platform::Data{}, std::nullopt}};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(fetch(1).status, RMCConfigFetchStatusFailure);
        clock->advance(10);
    }
    EXPECT_EQ(fetch(1).status, RMCConfigFetchStatusThrottled);
    EXPECT_EQ(transport->requestCount(), 5U);
    // The five failures came at 0 to 40 seconds; at 3650 the latest is 3610 seconds old, so the
    // window is empty and a request is sent again, to fail as before.
    clock->advance(3600);
    EXPECT_EQ(fetch(1).status, RMCConfigFetchStatusFailure);
}

TEST_F(ZVRRemoteConfigTest, RequestCarriesIdentityCheckinAndUserProperties)
{
    // The test keeps its own identity service so that it can read the token requests afterwards.
    auto identity = std::make_shared<ScriptedIdentity>();
    RMCInstanceIDProvider::setShared(identity);
    FakeMeasurementEngine::install();
    config->setVAVProjectID("1:42:ios:abc");
    config->setSenderID("42");
    fetch();
    ASSERT_EQ(transport->requests.size(), 1U);
    const auto& request = transport->requests[0];
    EXPECT_EQ(identity->tokenRequests, std::vector<std::string>{"42/*"});
    // A signed 64-bit reading stops at 9223372036854775807 and would lose the upper half of the
    // range.
    EXPECT_EQ(request.androidid(), 18446744073709551615ULL) << "read as unsigned";
    EXPECT_EQ(request.securitytoken(), 4242U);
    EXPECT_EQ(request.devicedataversioninfo(), "version-7");
    EXPECT_EQ(request.clientversion(), 2);
    EXPECT_EQ(request.devicetype(), rmc::config::RMCConfigDeviceType_Ios);
    ASSERT_EQ(request.packagedataarray_size(), 1);
    const auto& package = request.packagedataarray(0);
    EXPECT_EQ(package.packagename(), "no.ze.weather");
    EXPECT_EQ(package.vavprojectid(), "1:42:ios:abc");
    EXPECT_EQ(package.appinstanceid(), "instance-1");
    EXPECT_EQ(package.appinstanceidtoken(), "token-1");
    EXPECT_EQ(package.sdkversion(), 10201);
    EXPECT_EQ(package.appversion(), "42");
    ASSERT_EQ(package.analyticsuserpropertyarray_size(), 2);
    EXPECT_EQ(package.analyticsuserpropertyarray(0).name(), "favourite_kind");
    // The engine reports visits as the number 3; the request carries property values as text.
    EXPECT_EQ(package.analyticsuserpropertyarray(1).value(), "3");
    // These fields have to be absent, not merely zero, and the has_ accessors tell the two apart.
    EXPECT_FALSE(package.has_versioncode());
    EXPECT_FALSE(request.has_config());
    EXPECT_NE(transport->urls[0].find("/config"), std::string::npos);
    EXPECT_EQ(transport->timeouts[0], 60);

    FakeMeasurementEngine::uninstall();
    // Past the default expiration, so the following fetch builds a new request, this time with no
    // engine registered.
    clock->advance(20000);
    fetch();
    EXPECT_EQ(transport->requests.back().packagedataarray(0).analyticsuserpropertyarray_size(), 0)
        << "without the engine the request carries no user properties";
}

TEST_F(ZVRRemoteConfigTest, BusyTokenServiceIsRetriedThriceThenTheFetchFails)
{
    auto identity = std::make_shared<ScriptedIdentity>();
    // One busy answer for the first request and one for each of three retries, so no token is ever
    // obtained and nothing is posted.
    identity->busyAnswers = 4;
    RMCInstanceIDProvider::setShared(identity);
    config->setSenderID("42");
    double start = clock->now().timeIntervalSince1970();
    auto outcome = std::make_shared<Outcome>();
    config->fetchWithExpirationDuration(1, [outcome](int status, std::optional<platform::Error> error) {
        outcome->status = status;
        outcome->error = error;
        outcome->calls += 1;
    });
    // The delays grow by five seconds: requests at 0, 5, 15 and 30. Before each step 1, 2 and 3 of
    // them must have been answered, which is step / 5.
    for (double step : {5.0, 10.0, 15.0}) {
        ASSERT_TRUE(platform::RunLoop::main().runUntil(
            [&] { return identity->answeredTokenRequests == static_cast<std::size_t>(step / 5); }, 10.0))
            << identity->answeredTokenRequests << " token requests answered before the " << step << " s step";
        config->waitUntilIdle(); // the retry is scheduled
        platform::RunLoop::main().runUntilIdle();
        // Advancing earlier, before the retry is scheduled, would make its delay count from the
        // later time, and the test would wait for it in vain.
        clock->advance(step);
    }
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return outcome->calls > 0; }, 10.0));
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->status, RMCConfigFetchStatusFailure);
    ASSERT_EQ(identity->tokenRequestTimes.size(), 4U);
    EXPECT_EQ(identity->tokenRequestTimes[1] - start, 5);
    EXPECT_EQ(identity->tokenRequestTimes[2] - start, 15);
    EXPECT_EQ(identity->tokenRequestTimes[3] - start, 30);
    EXPECT_EQ(transport->requestCount(), 0U);

    // The next attempt starts with its own retries and is not stuck "in flight".
    identity->busyAnswers = 1;
    clock->advance(3600);
    auto second = std::make_shared<Outcome>();
    config->fetchWithExpirationDuration(1, [second](int status, auto) {
        second->status = status;
        second->calls += 1;
    });
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return identity->answeredTokenRequests == 5; }, 10.0));
    config->waitUntilIdle();
    clock->advance(5);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return second->calls > 0; }, 10.0));
    EXPECT_EQ(second->status, RMCConfigFetchStatusSuccess);
}

TEST_F(ZVRRemoteConfigTest, CheckinFailureGoesOnWithoutCredentials)
{
    auto identity = std::make_shared<ScriptedIdentity>();
    // fetchCheckinInfo now reports an error, so the request goes out with the identifier at its
    // default of 0.
    identity->checkin.reset();
    RMCInstanceIDProvider::setShared(identity);
    EXPECT_EQ(fetch().status, RMCConfigFetchStatusSuccess);
    EXPECT_EQ(transport->requests[0].androidid(), 0U);
    EXPECT_TRUE(identity->tokenRequests.empty()) << "no sender, no token";
}

TEST_F(ZVRRemoteConfigTest, ReadyNotificationConfiguresAndMissingIdsRaiseAfterTheUsageRecord)
{
    auto app = std::make_shared<ZVRApp>("noIDs", std::make_shared<ZVROptions>());
    EXPECT_THROW(config->configureConfig(app), ZVRRemoteConfigException);

    auto noSender = std::make_shared<ZVRApp>(
        "noSender", std::make_shared<ZVROptions>(platform::Dictionary{{"RAVOVA_APP_ID", "1:42:ios:abc"}}));
    EXPECT_THROW(config->configureConfig(noSender), ZVRRemoteConfigException);
    // The project ID was taken over before the missing sender raised, so it remains set despite
    // the exception.
    EXPECT_EQ(config->VAVProjectID(), "1:42:ios:abc");

    ZVRRemoteConfig::registerForAppReadyNotification();
    // The exception reaches the poster, so the observer runs during post. No app named "missing"
    // exists.
    EXPECT_THROW(platform::NotificationCenter::defaultCenter().post(std::string(kZVRAppReadyToConfigureSDKNotification),
                     ZVRApp::classObject(), platform::Dictionary{{std::string(kZVRAppNameKey), "missing"}}),
        ZVRRemoteConfigException);

    ZVRApp::configure();
    EXPECT_TRUE(ZVRRemoteConfig::remoteConfig()->VAVProjectID().has_value()) << "the default app configured the client";
    // The fixture's destructor waits for its own client only, so the shared client is brought to
    // rest here.
    ZVRRemoteConfig::remoteConfig()->waitUntilIdle();
}

// The ready observation outlived the application's will-terminate notification, so an app announced
// while the process ended still configured the client.
TEST_F(ZVRRemoteConfigTest, WillTerminateEndsTheReadyObservation)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    // Serves as a probe: an observer raises because the app does not exist, while without an
    // observer the post has no effect.
    const auto announceMissingApp = [&] {
        center.post(std::string(kZVRAppReadyToConfigureSDKNotification), ZVRApp::classObject(),
            platform::Dictionary{{std::string(kZVRAppNameKey), "missing"}});
    };
    ZVRRemoteConfig::registerForAppReadyNotification();
    EXPECT_THROW(announceMissingApp(), ZVRRemoteConfigException) << "observed";

    // The notification only queues the end of the observation, so the first probe after it still
    // raises and the one after the run loop has drained does not.
    center.post(platform::kApplicationWillTerminateNotification);
    EXPECT_THROW(announceMissingApp(), ZVRRemoteConfigException) << "the observation ends on the main queue";
    platform::RunLoop::main().runUntilIdle();
    EXPECT_NO_THROW(announceMissingApp()) << "no longer observed";

    // Registering again observes again.
    ZVRRemoteConfig::registerForAppReadyNotification();
    EXPECT_THROW(announceMissingApp(), ZVRRemoteConfigException);
}

TEST_F(ZVRRemoteConfigTest, DefaultsFromAPropertyListStopAtTheFirstBundleThatHasIt)
{
    std::string library = environment.containerPath() + "/LibraryBundle";
    std::filesystem::create_directories(library);
    // A failed ASSERT leaves only this lambda, not the test; the checks after each write would
    // then fail in turn.
    auto write = [](const std::string& path, const platform::Value& plist) {
        ASSERT_TRUE(platform::PropertyListSerialization::writePropertyList(plist, path, platform::PropertyListFormat::XML).ok());
    };
    write(library + "/Defaults.plist", platform::Dictionary{{"from", "library"}});
    config->setDefaultsFromPlistFileName("Defaults", kZVRNamespaceZevurivi, library);
    EXPECT_EQ(text(config->configValueForKey("from")), "library") << "not in the main bundle: the library's";

    // An array at the root cannot supply defaults, but the file's presence already ends the
    // search, so the library's copy is not read again and the earlier defaults stay.
    write(environment.resourcesPath() + "/Defaults.plist", platform::Array{"not", "a", "dictionary"});
    config->setDefaultsFromPlistFileName("Defaults", kZVRNamespaceZevurivi, library);
    EXPECT_EQ(text(config->configValueForKey("from")), "library") << "the main bundle has it: no further look, nothing changes";

    // Once the main bundle's file is a dictionary, its defaults win over the library's.
    write(environment.resourcesPath() + "/Defaults.plist", platform::Dictionary{{"from", "main"}});
    config->setDefaultsFromPlistFileName("Defaults", kZVRNamespaceZevurivi, library);
    EXPECT_EQ(text(config->configValueForKey("from")), "main");
}

} // namespace
