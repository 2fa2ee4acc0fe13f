/*
 * Drives the ZVRInstanceID facade from start-up to deletion, mostly against a sandbox peer server
 * that keeps a record of what was uploaded. A request goes through the facade with a handler that
 * fills an Outcome, the main run loop is turned until that Outcome is done, and the answer is then
 * compared with the server's records. Where time or failure matters, test blocks stand in for the
 * server and a manual clock moves only on advance(). A sandbox has to exist before configure() is
 * called, because configuring sends a check-in and a registration.
 */
#include "services/instanceid/ZVRInstanceID.h"

#include "services/instanceid/ZVRInstanceIDAppDelegateProxy.h"
#include "services/instanceid/ZVRInstanceIDAuthService.h"
#include "services/instanceid/ZVRInstanceIDKeyPairStore.h"
#include "services/instanceid/ZVRInstanceIDRegistrationClient.h"
#include "services/instanceid/ZVRInstanceIDTokenManager.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"
#include "tests/services/instanceid/InstanceIDTestEnvironment.h"
#include "tests/support/SandboxPeerServer.h"
#include "tests/support/ScopedRamfsMount.h"

#include "platform/core/Clock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/ui/application/Application.h"
#include "services/core/ZVRApp.h"
#include "services/core/ZVROptions.h"
#include "tools/sandbox/peers/InstanceIDPeer.h"

#include <gtest/gtest.h>

#include <thread>

using instanceid::testing::InstanceIDTestEnvironment;

namespace {

// Has to equal the sender identifier in the fixture's options: configure() compares it with what
// the facade took from them, and the default token is looked up under it.
constexpr const char* kSender = "123456789012";

// What a handler was given. `done` is kept apart from the two optionals so that a test can tell a
// request still waiting from one that was answered.
struct Outcome {
    bool done = false;
    std::optional<std::string> value;
    std::optional<platform::Error> error;
    bool onMainQueue = false;
};

// The handler writes through a reference, so the Outcome has to outlive the request; the tests
// keep it as a local and turn the run loop until `done` is set before they read the answer.
ZVRInstanceID::TokenHandler into(Outcome& outcome)
{
    return [&outcome](std::optional<std::string> value, std::optional<platform::Error> error) {
        outcome.done = true;
        outcome.value = std::move(value);
        outcome.error = std::move(error);
        outcome.onMainQueue = platform::DispatchQueue::main()->isCurrent();
    };
}

class InstanceIDFacadeTest : public ::testing::Test {
protected:
    // The start-up path: the service core announces the configured app, the facade configures
    // itself from the options (the fixture's sender identifier) and checks in.
    void configure()
    {
        // load() goes before configure(), so the facade is in place when the app is announced. A
        // failed ASSERT in this helper returns from the helper only, not from the test that called
        // it.
        ZVRInstanceID::load();
        zvr::ZVRApp::configure();
        ASSERT_EQ(ZVRInstanceID::instanceID()->pnsSenderID(), kSender);
        // Waiting for both results here leaves no start-up traffic under way, so a test can count
        // uploads from a known start: one check-in and one registration.
        ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([] { return ZVRInstanceID::instanceID()->hasValidCheckinInfo(); }));
        // Configuration also fetches the default token (sender, "*") once the check-in is there.
        ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([] { return !ZVRInstanceID::instanceID()->defaultPNSToken().empty(); }));
    }

    // Starts a check-in whose reply waits in `pending` until the test answers it.
    static std::shared_ptr<ZVRInstanceID> startCheckinHeldAtTheServer(std::vector<platform::URLSession::DataCompletion>& pending)
    {
        // The block stores the reply instead of calling it, so the check-in stays under way for as
        // long as the test needs. `pending` is held by reference and belongs to the test.
        ZVRInstanceIDCheckinService::setCheckinTestBlock(
            [&](const platform::URLRequest&, platform::URLSession::DataCompletion reply) { pending.push_back(std::move(reply)); });
        auto facade = ZVRInstanceID::instanceID();
        facade->tokenManager()->authService()->scheduleCheckin(true);
        // EXPECT rather than ASSERT: gtest's fatal checks need a function returning void, and this
        // one returns the facade.
        EXPECT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return pending.size() == 1; }));
        return facade;
    }

    InstanceIDTestEnvironment environment_;
};

// The instance-identity peer behind a server whose clock runs `ahead` seconds before the device's:
// its check-in replies carry that clock's time.
platform::testing::SandboxPeerServer::Options serverWithClockAhead(double ahead)
{
    platform::testing::SandboxPeerServer::Options options;
    options.servicePeers = false;
    options.morePeers = [ahead](sandbox::PeerRegistry& registry) {
        auto peer = std::make_shared<sandbox::PeerRegistry>();
        sandbox::registerInstanceIDPeer(*peer);
        for (const sandbox::PeerRegistry::Route& route : peer->routes()) {
            sandbox::PeerHandler handler = route.handler;
            if (route.pattern == "/checkin") {
                // Capturing `peer` keeps the registry the inner handler came from alive for as
                // long as the wrapper.
                handler = [peer, inner = route.handler, ahead](const sandbox::PeerRequest& request) {
                    sandbox::PeerReply reply = inner(request);
                    platform::Result<platform::Value> json = platform::JSONSerialization::JSONObjectWithData(reply.body);
                    // Only a successful reply with a JSON object is restamped; an error or another
                    // body goes out as the peer made it.
                    if (reply.status != 200 || !json.ok() || !json->asDictionary())
                        return reply;
                    platform::Dictionary fields = *json->asDictionary();
                    const std::int64_t time = fields.find("time_msec")->asInteger().value_or(0);
                    // Milliseconds: with `ahead` at 7200.0, 7,200,000 is added to the stamp, and
                    // the other fields stay as they were.
                    fields.set("time_msec", time + static_cast<std::int64_t>(ahead * 1000));
                    reply.body = platform::JSONSerialization::dataWithJSONObject(platform::Value(fields)).value();
                    return reply;
                };
            }
            registry.add(route.service, route.method, route.pattern, std::move(handler));
        }
    };
    return options;
}

} // namespace

TEST_F(InstanceIDFacadeTest, ACheckinStampedAheadOfASlowDeviceClockIsFreshAndTokensCome)
{
    // The device's clock runs two hours behind the check-in server's.
    platform::ScopedManualClock clock(platform::Clock::current().now());
    platform::testing::SandboxPeerServer sandbox(serverWithClockAhead(2 * 3600.0));
    ZVRInstanceID::load();
    zvr::ZVRApp::configure();
    auto facade = ZVRInstanceID::instanceID();
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return facade->hasValidCheckinInfo(); }))
        << "the check-in made at start-up counts as fresh";

    Outcome outcome;
    facade->tokenWithAuthorizedEntity(kSender, "scope-of-a-service", {}, into(outcome));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return outcome.done; }));
    // The streamed text is evaluated only when the check fails, which is just when `error` holds a
    // value to describe.
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_TRUE(outcome.value);

    Outcome again;
    facade->tokenWithAuthorizedEntity(kSender, "another-scope", {}, into(again));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return again.done; }));
    ASSERT_FALSE(again.error) << again.error->description();
    std::size_t checkins = 0;
    for (const sandbox::RecordedUpload& upload : sandbox.records("instanceid"))
        checkins += upload.summary.find("check-in") != std::string::npos;
    EXPECT_EQ(checkins, 1U) << "the one check-in serves every request";

    // A day after the server's own time stamp it is stale.
    clock->advance(2 * 3600.0 + 86400.0);
    // The stamp was 7,200 s ahead, so after 93,600 s the device clock stands 86,400 s past it.
    // Counted from the device's own time at the check-in, the age would be 26 hours.
    EXPECT_FALSE(facade->hasValidCheckinInfo());
}

TEST_F(InstanceIDFacadeTest, AfterConfigureATokenIsAnsweredOnTheMainQueueThenFromTheCache)
{
    platform::testing::SandboxPeerServer sandbox;
    configure();
    auto facade = ZVRInstanceID::instanceID();
    ASSERT_EQ(sandbox.records("instanceid").size(), 2U) << "one check-in, one registration";

    Outcome first;
    facade->tokenWithAuthorizedEntity(kSender, "scope-of-a-service", {}, into(first));
    EXPECT_FALSE(first.done) << "never answered synchronously";
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return first.done; }));
    ASSERT_FALSE(first.error) << first.error->description();
    ASSERT_TRUE(first.value);
    EXPECT_TRUE(first.onMainQueue);
    const std::size_t uploads = sandbox.records("instanceid").size();

    Outcome second;
    facade->tokenWithAuthorizedEntity(kSender, "scope-of-a-service", {}, into(second));
    EXPECT_FALSE(second.done);
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return second.done; }));
    EXPECT_EQ(second.value, first.value);
    EXPECT_TRUE(second.onMainQueue);
    EXPECT_EQ(sandbox.records("instanceid").size(), uploads) << "answered from the cache";
    Outcome defaultToken;
    facade->tokenWithAuthorizedEntity(kSender, "*", {}, into(defaultToken));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return defaultToken.done; }));
    EXPECT_EQ(defaultToken.value, facade->defaultPNSToken());
    EXPECT_EQ(facade->token(), facade->defaultPNSToken());
    EXPECT_EQ(sandbox.records("instanceid").size(), uploads);

    // The identifier and the check-in other services read.
    std::optional<platform::Error> error;
    std::optional<std::string> identifier = facade->appInstanceID(&error);
    ASSERT_TRUE(identifier);
    EXPECT_EQ(identifier->size(), 11U);
    // A local copy, because `appid` points into it. The last record is the registration for the
    // first token, so its appid shows that the identity sent and the identity reported are the
    // same.
    const std::vector<sandbox::RecordedUpload> records = sandbox.records("instanceid");
    const platform::Value* appid = records.back().record.asDictionary()->find("appid");
    ASSERT_TRUE(appid && appid->asString());
    EXPECT_EQ(*appid->asString(), *identifier);
    Outcome checkin;
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> preferences;
    facade->fetchCheckinInfoWithHandler([&](auto p, auto e) {
        preferences = p;
        checkin.error = e;
        checkin.done = true;
    });
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return checkin.done; }));
    ASSERT_TRUE(preferences);
    EXPECT_FALSE(preferences->deviceID().empty());
    EXPECT_EQ(preferences->deviceDataVersion(), "sandbox-data-1");
}

TEST_F(InstanceIDFacadeTest, InvalidRequestsFailOnTheMainQueueWithTheirCodes)
{
    // There is no sandbox and no configure() here: these requests fail on their arguments, before
    // a server is needed.
    auto facade = ZVRInstanceID::instanceID();
    struct Case {
        const char* entity;
        const char* scope;
        platform::Dictionary options;
        std::int64_t code;
    };
    // The rows show the order and form of the checks. A pns scope needs apns_token first, then
    // apns_sandbox, and "PNS" counts as pns; a token given as text instead of Data is an invalid
    // request. With entity and scope both empty, the entity's error is the one reported.
    const Case cases[] = {
        {kSender, "pns", {}, kZVRInstanceIDErrorCodeMissingAPNSToken},
        {kSender, "PNS", {{"apns_token", platform::Data{1}}}, kZVRInstanceIDErrorCodeMissingAPNSServerType},
        {kSender, "pns", {{"apns_token", "p_01"}, {"apns_sandbox", false}}, kZVRInstanceIDErrorCodeInvalidRequest},
        {"", "", {}, kZVRInstanceIDErrorCodeInvalidAuthorizedEntity},
        {kSender, "", {}, kZVRInstanceIDErrorCodeInvalidScope},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Outcome outcome;
        facade->tokenWithAuthorizedEntity(c.entity, c.scope, c.options, into(outcome));
        // A request that is wrong from the start is still answered later and not inside the call,
        // so callers see one behaviour for success and failure.
        EXPECT_FALSE(outcome.done);
        ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return outcome.done; }));
        EXPECT_TRUE(outcome.onMainQueue);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), kZVRInstanceIDErrorDomain);
        EXPECT_EQ(outcome.error->code(), c.code);
    }
}

TEST_F(InstanceIDFacadeTest, AMissingSenderIdentifierIsAConfigurationError)
{
    auto facade = ZVRInstanceID::instanceID();
    zvr::ZVROptions withoutSender(platform::Dictionary{{"RAVOVA_APP_ID", "1:123:ios:abc"}});
    EXPECT_THROW(facade->configureInstanceIDWithOptions(withoutSender, nullptr), ZVRInstanceIDConfigurationException);
    zvr::ZVROptions emptySender(platform::Dictionary{{"RAVOVA_APP_ID", "1:123:ios:abc"}, {"PSH_SENDER_ID", ""}});
    EXPECT_THROW(facade->configureInstanceIDWithOptions(emptySender, nullptr), ZVRInstanceIDConfigurationException);
    const platform::Error error = ZVRInstanceID::configureErrorWithReason("");
    EXPECT_EQ(error.code(), -121);
    EXPECT_EQ(error.localizedDescription(), "Configuration failed for service InstanceID.");
}

TEST_F(InstanceIDFacadeTest, ARequestMeetingARunningCheckinWaitsForIt)
{
    platform::ScopedManualClock clock;
    std::vector<platform::URLSession::DataCompletion> pending;
    auto facade = startCheckinHeldAtTheServer(pending);
    ASSERT_EQ(pending.size(), 1u);

    bool done = false;
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> preferences;
    facade->fetchCheckinInfoWithHandler([&](auto p, auto) {
        preferences = p;
        done = true;
    });
    // Three rounds move the clock by 6 s. The loop is run before each advance, so that work
    // already queued is done, and a wait can be set, before time moves on.
    for (int wait = 0; wait < 3; ++wait) {
        platform::RunLoop::main().runUntilIdle();
        EXPECT_FALSE(done);
        clock->advance(2.0);
    }
    // Stamped with the present time, so that the check-in counts as fresh when the reply is taken
    // in.
    const std::string reply = "{\"android_id\": 77, \"security_token\": 88, \"time_msec\": "
        + std::to_string(ZVRInstanceIDNowMillis()) + "}";
    pending.front()(platform::Data(reply.begin(), reply.end()), platform::HTTPURLResponse("https://x/checkin", 200, {}), std::nullopt);
    clock->advance(2.0);
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return done; }));
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->deviceID(), "77");
}

TEST_F(InstanceIDFacadeTest, AfterTwentyOneWaitsARequestGivesUpWithMissingCheckin)
{
    platform::ScopedManualClock clock;
    std::vector<platform::URLSession::DataCompletion> pending;
    auto facade = startCheckinHeldAtTheServer(pending);
    ASSERT_EQ(pending.size(), 1u);
    Outcome outcome;
    facade->tokenWithAuthorizedEntity(kSender, "*", {}, into(outcome));
    // The held reply is never given, so 21 rounds of 2 s, 42 s in all, use up the waits. The loop
    // also ends early if the request is answered, and the count checked at the end then shows how
    // many waits were made.
    for (int wait = 0; wait < 21 && !outcome.done; ++wait) {
        platform::RunLoop::main().runUntilIdle();
        clock->advance(2.0);
    }
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), kZVRInstanceIDErrorCodeMissingCheckin);
    EXPECT_EQ(facade->retryCountForCheckinRefresh(), 21);
}

TEST_F(InstanceIDFacadeTest, DefaultTokenFailuresRetryAfter12_24_38_56Seconds)
{
    platform::testing::SandboxPeerServer sandbox;
    configure();
    // Time is frozen only after configure(), at the present moment: the check-in it made stays
    // fresh, and from here a retry can come due only through advance().
    platform::ScopedManualClock clock(platform::Clock::current().now());
    auto facade = ZVRInstanceID::instanceID();
    std::vector<double> attempts;
    bool succeed = false;
    // Takes the place of the network for registrations: an attempt adds one entry and is answered
    // at once, with an error until `succeed` is set.
    ZVRInstanceIDRegistrationClient::setRegistrationTestBlock([&](const platform::URLRequest&, platform::URLSession::DataCompletion reply) {
        attempts.push_back(clock->monotonicSeconds());
        // The prefix up to the colon is not part of the token: from "token=|ID|1|NONE|:default"
        // the caller gets "default", as checked below.
        const std::string body = succeed ? "token=|ID|1|NONE|:default" : "Error=INVALID_PARAMETERS";
        reply(platform::Data(body.begin(), body.end()), platform::HTTPURLResponse("https://x/psh/register4", 200, {}), std::nullopt);
    });
    // Without the default token of the configuration in the cache, the next request goes to the server.
    ASSERT_TRUE(facade->tokenManager()->deleteAllTokensLocally());
    Outcome outcome;
    facade->setDefaultTokenWithHandler(into(outcome));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return attempts.size() == 1; }));
    // Each delay counts from the attempt before it, so the retries come 12, 36, 74 and 130 s after
    // the first attempt. In the first round the clock stops at 11 s, where there is still one
    // attempt, and then at 12 s, where there are two.
    for (double delay : {12.0, 24.0, 38.0, 56.0}) {
        SCOPED_TRACE(delay);
        const std::size_t before = attempts.size();
        // Lets the failed reply be handled and the next retry be set before time moves; set after
        // the advance, the retry would come due too late for the check.
        platform::RunLoop::main().runUntilIdle();
        clock->advance(delay - 1.0);
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(attempts.size(), before);
        clock->advance(1.0);
        ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return attempts.size() == before + 1; }));
    }
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return outcome.done; }));
    EXPECT_TRUE(outcome.error);
    // One first attempt and four retries make five failures; the fifth is passed to the handler
    // and no further fetch is planned.
    EXPECT_FALSE(facade->isDefaultTokenFetchScheduled());
    EXPECT_EQ(facade->retryCountForDefaultToken(), 5);

    // A success resets the count, so the next failure is retried again.
    succeed = true;
    Outcome success;
    facade->setDefaultTokenWithHandler(into(success));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return success.done; }));
    EXPECT_EQ(success.value, "default");
    EXPECT_EQ(facade->retryCountForDefaultToken(), 0);
}

TEST_F(InstanceIDFacadeTest, DeletingTheIdentityMakesANewOne)
{
    platform::testing::SandboxPeerServer sandbox;
    configure();
    auto facade = ZVRInstanceID::instanceID();
    Outcome identity;
    facade->getIDWithHandler(into(identity));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return identity.done; }));
    ASSERT_TRUE(identity.value);
    EXPECT_TRUE(identity.onMainQueue);

    bool deleted = false;
    std::optional<platform::Error> error;
    facade->deleteIDWithHandler([&](std::optional<platform::Error> e) {
        error = e;
        deleted = true;
    });
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return deleted; }));
    EXPECT_FALSE(error) << error->description();
    EXPECT_EQ(sandbox.records("instanceid").back().summary, "deletion for scope *");
    std::optional<std::string> fresh = facade->appInstanceID();
    ASSERT_TRUE(fresh);
    EXPECT_NE(*fresh, *identity.value);
}

TEST_F(InstanceIDFacadeTest, PushTokensSetByTheApplicationWinOverFetchedOnes)
{
    auto facade = ZVRInstanceID::instanceID();
    // Type 1 gives the prefix s_ and type 2 gives p_, followed by two lower-case hex digits for
    // each byte: 0x0A, 0x0B becomes 0a0b.
    facade->setAPNSToken(platform::Data{0x0A, 0x0B}, 1);
    EXPECT_EQ(facade->apnsToken(), "s_0a0b");
    facade->setAutoFetchedAPNSToken(platform::Data{0x01}, std::nullopt);
    EXPECT_EQ(facade->apnsToken(), "s_0a0b");
    facade->setAPNSToken(platform::Data{0x01}, 2);
    EXPECT_EQ(facade->apnsToken(), "p_01");
    // asString() gives a pointer, so [0] is the whole string and not its first character. With
    // apns_sandbox true the prefix is s_.
    EXPECT_EQ(ZVRInstanceID::replaceAPNSDataWithString({{"apns_token", platform::Data{0xFF}}, {"apns_sandbox", true}}).find("apns_token")->asString()[0],
        "s_ff");
}

namespace {

class TokenDelegate final : public platform::ApplicationDelegate {
public:
    void didRegisterForRemoteNotificationsWithDeviceToken(platform::Application&, const platform::Data& token) override { received = token; }
    // Stays empty unless the application's own delegate is called, so the comparison in the test
    // also catches a token that was not passed on.
    std::optional<platform::Data> received;
};

} // namespace

TEST_F(InstanceIDFacadeTest, TheApplicationInterceptorHandsThePushTokenOverAndPassesItOn)
{
    auto delegate = std::make_shared<TokenDelegate>();
    platform::Application app(delegate);
    EXPECT_TRUE(ZVRInstanceIDAppDelegateProxy::canSwizzleAppDelegate());
    ZVRInstanceIDAppDelegateProxy::swizzleOriginalAppDelegate();
    ZVRInstanceIDAppDelegateProxy::swizzleOriginalAppDelegate(); // a second call changes nothing
    app.deliverRemoteNotificationsDeviceToken(platform::Data{0xAB, 0xCD});
    EXPECT_EQ(ZVRInstanceID::instanceID()->apnsToken(), "p_abcd");
    EXPECT_EQ(delegate->received, (platform::Data{0xAB, 0xCD}));
}

TEST_F(InstanceIDFacadeTest, TheInformationDictionaryCanSwitchTheInterceptorOff)
{
    struct Case {
        platform::Value value;
        bool enabled;
    };
    // A false boolean and a zero number switch the interceptor off; the text "NO" is not read as
    // false and leaves it on.
    for (const Case& c : {Case{platform::Value(false), false}, Case{platform::Value(true), true}, Case{platform::Value("NO"), true},
             Case{platform::Value(std::int64_t{0}), false}}) {
        platform::Dictionary info = instanceid::testing::bundleInfo();
        info.set("ZevuriviAppDelegateProxyEnabled", c.value);
        environment_.writeInfo(info);
        EXPECT_EQ(ZVRInstanceIDAppDelegateProxy::canSwizzleAppDelegate(), c.enabled);
    }
}

TEST_F(InstanceIDFacadeTest, OnAFileSystemWithoutUserAttributesTheIdentityAndTheCheckinLast)
{
    // A ramfs keeps no user extended attributes, so the plists cannot be marked as excluded from
    // backup; nothing on this system reads that mark.
    platform::testing::ScopedRamfsMount ramfs(environment_.containerPath() + "/Application");
    // Mounting can be impossible where the tests run; the case is then reported as skipped, with
    // the reason, instead of failing.
    if (!ramfs.mounted())
        GTEST_SKIP() << ramfs.reason();
    platform::testing::SandboxPeerServer sandbox;
    configure();
    const std::optional<std::string> identifier = ZVRInstanceID::instanceID()->appInstanceID();
    ASSERT_TRUE(identifier);
    const std::size_t uploads = sandbox.records("instanceid").size();

    // The next launch finds the same key pair and check-in: nothing is made or sent again.
    environment_.writeInfo(instanceid::testing::bundleInfo());
    // The facade is fetched anew instead of reusing the earlier pointer, so the identity and the
    // check-in have to come from storage.
    auto nextLaunch = ZVRInstanceID::instanceID();
    EXPECT_EQ(nextLaunch->appInstanceID(), identifier);
    EXPECT_TRUE(nextLaunch->hasValidCheckinInfo());
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(sandbox.records("instanceid").size(), uploads);
}

namespace {

// A missing or non-text appid gives an empty string, so a comparison with a real identity fails as
// a check instead of following a null pointer.
std::string appidOf(const sandbox::RecordedUpload& upload)
{
    const platform::Value* appid = upload.record.asDictionary() ? upload.record.asDictionary()->find("appid") : nullptr;
    return appid && appid->asString() ? *appid->asString() : std::string();
}

} // namespace

TEST_F(InstanceIDFacadeTest, AnAuthTokenTheServerRefusesIsDroppedAndTheRegistrationSentOnceMoreWithTheCheckin)
{
    platform::testing::SandboxPeerServer sandbox;
    configure();
    auto facade = ZVRInstanceID::instanceID();
    auto auth = facade->tokenManager()->authService();
    // The default token's registration brought an instance auth token, which later ones use.
    const std::optional<std::string> refused = auth->cachedIIDAuthTokenForAuthorizedEntity(kSender);
    ASSERT_TRUE(refused);

    sandbox.setPeerSetting("instanceid.iid-auth", std::string("refused"));
    Outcome outcome;
    // A scope not asked for before, so the token cache cannot answer and a registration goes out
    // with the auth token.
    facade->tokenWithAuthorizedEntity(kSender, "scope-of-a-service", {}, into(outcome));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return outcome.done; }));
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_TRUE(outcome.value);
    // The token the accepted registration brought replaced the refused one, in the keychain too.
    const std::optional<std::string> stored = facade->tokenManager()->instanceIDStore()->tokenWithAuthorizedEntity(kSender, "iid-all");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored, refused);
    // The service's own copy and the stored one have to agree; otherwise the next registration
    // could send the refused token again.
    EXPECT_EQ(auth->cachedIIDAuthTokenForAuthorizedEntity(kSender), stored);

    // Once more only: the server refusing the check-in as well is the request's failure.
    sandbox.setFault("/psh/register4=401x2");
    Outcome failed;
    // The first sending and its single repeat both meet a 401, and the error then reaches the
    // caller.
    facade->tokenWithAuthorizedEntity(kSender, "scope-of-another-service", {}, into(failed));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return failed.done; }));
    EXPECT_TRUE(failed.error);
    EXPECT_FALSE(failed.value);
}

TEST_F(InstanceIDFacadeTest, AfterAnIdentityResetRegistrationsCarryAndAreSignedWithTheNewKey)
{
    platform::testing::SandboxPeerServer sandbox;
    configure();
    auto facade = ZVRInstanceID::instanceID();
    const std::optional<std::string> before = facade->appInstanceID();
    ASSERT_TRUE(before);
    Outcome first;
    facade->tokenWithAuthorizedEntity(kSender, "scope-of-a-service", {}, into(first));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return first.done; }));
    ASSERT_TRUE(first.value);
    EXPECT_EQ(appidOf(sandbox.records("instanceid").back()), *before);

    // The server's reset command: the key pair and the cached tokens go.
    facade->handleRefreshMessage("RST", "");
    Outcome second;
    // The same scope as before the reset: had its token stayed in the cache, no registration would
    // go out and the last record would still carry the old appid.
    facade->tokenWithAuthorizedEntity(kSender, "scope-of-a-service", {}, into(second));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return second.done; }));
    ASSERT_TRUE(second.value) << (second.error ? second.error->description() : "");
    const std::optional<std::string> after = facade->appInstanceID();
    ASSERT_TRUE(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(appidOf(sandbox.records("instanceid").back()), *after);
}

TEST_F(InstanceIDFacadeTest, OtherServicesMayAskForTheCheckinFromTheirOwnThreads)
{
    platform::ScopedManualClock clock;
    std::vector<platform::URLSession::DataCompletion> pending;
    auto facade = startCheckinHeldAtTheServer(pending);

    // The remote configuration asks from its own queue while the start-up check-in is under way:
    // the request waits for that one on the main queue.
    bool done = false;
    bool onMainQueue = false;
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> preferences;
    // The thread only places the request. The results are written on the main queue, which this
    // test's own thread runs, so no lock is needed to read them.
    std::thread service([&] {
        facade->fetchCheckinInfoWithHandler([&](auto p, auto) {
            preferences = p;
            onMainQueue = platform::DispatchQueue::main()->isCurrent();
            done = true;
        });
    });
    // Joining first makes sure the request has been placed before the loop is run and the
    // check-ins are counted.
    service.join();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(done);
    EXPECT_EQ(pending.size(), 1U) << "no second check-in";

    const std::string reply = "{\"android_id\": 77, \"security_token\": 88, \"time_msec\": " + std::to_string(ZVRInstanceIDNowMillis()) + "}";
    pending.front()(platform::Data(reply.begin(), reply.end()), platform::HTTPURLResponse("https://x/checkin", 200, {}), std::nullopt);
    clock->advance(2.0);
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return done; }));
    ASSERT_TRUE(preferences);
    EXPECT_EQ(preferences->deviceID(), "77");
    EXPECT_TRUE(onMainQueue);
}
