/*
 * Tests the token manager one level below the facade, with a check-in and a key pair made in the
 * set-up. A fetch registers with the sandbox server and stores the token; a lookup reports whether
 * the stored token still fits the application version and the push token; invalidating or deleting
 * removes it. The cases follow that cycle, then its failures, the commands a reply can carry back,
 * what is written to the log, and what the server refuses. Sandbox records show what arrived, and
 * the manager's store shows what was kept.
 */
#include "services/instanceid/ZVRInstanceID.h"
#include "services/instanceid/ZVRInstanceIDAuthService.h"
#include "services/instanceid/ZVRInstanceIDCheckinStore.h"
#include "services/instanceid/ZVRInstanceIDKeyPairStore.h"
#include "services/instanceid/ZVRInstanceIDStore.h"
#include "services/instanceid/ZVRInstanceIDTokenManager.h"
#include "services/instanceid/ZVRInstanceIDLogger.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"
#include "tests/services/instanceid/InstanceIDTestEnvironment.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/SandboxPeerServer.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLSessionTask.h"
#include "services/core/ZVRApp.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

using instanceid::testing::InstanceIDTestEnvironment;

namespace {

constexpr const char* kTokenSender = "123456789012";

// An absent field reads as "(missing)" and not as an empty string, so a test can state that a
// field was not sent at all.
std::string text(const platform::Value& record, std::string_view key)
{
    const platform::Value* value = record.asDictionary() ? record.asDictionary()->find(key) : nullptr;
    return value && value->asString() ? *value->asString() : std::string("(missing)");
}

struct TokenResult {
    bool done = false;
    std::optional<std::string> token;
    std::optional<platform::Error> error;
    bool onMainQueue = false;
};

ZVRInstanceID::TokenHandler recordInto(TokenResult& result)
{
    return [&result](std::optional<std::string> token, std::optional<platform::Error> error) {
        result.done = true;
        result.token = std::move(token);
        result.error = std::move(error);
        result.onMainQueue = platform::DispatchQueue::main()->isCurrent();
    };
}

// A token manager with a valid check-in against the sandbox and a loaded key pair.
class TokenManagerTest : public ::testing::Test {
protected:
    // The order is directory, check-in, key pair. A failed ASSERT in SetUp keeps the test body
    // from running, so the tests can rely on all three being there.
    void SetUp() override
    {
        ASSERT_TRUE(ZVRInstanceIDStore::createApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName));
        manager_ = std::make_shared<ZVRInstanceIDTokenManager>();
        bool done = false;
        manager_->authService()->fetchCheckinInfoWithHandler([&](auto, std::optional<platform::Error> error) {
            EXPECT_FALSE(error);
            done = true;
        });
        ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return done; }));
        std::optional<platform::Error> error;
        keyPair_ = keyPairStore_.loadKeyPair(error);
        ASSERT_TRUE(keyPair_);
    }

    // Turns the asynchronous fetch into a call that returns its result. It does not look in the
    // cache first; a test that wants the cached token asks manager_ directly.
    TokenResult fetch(const std::string& scope, const platform::Dictionary& options = {})
    {
        TokenResult result;
        manager_->fetchNewTokenWithAuthorizedEntity(kTokenSender, scope, keyPair_, options, recordInto(result));
        EXPECT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return result.done; }));
        return result;
    }

    // rfind(..., 0) == 0 is a starts-with test, so check-ins and deletions are left out of the
    // count.
    std::size_t registrations() const
    {
        std::size_t count = 0;
        for (const sandbox::RecordedUpload& upload : sandbox_.records("instanceid"))
            count += upload.summary.rfind("registration", 0) == 0;
        return count;
    }

    // Members are made in this order and destroyed in reverse: the environment and the server
    // exist before the key pair store and the manager use them, and outlast them.
    InstanceIDTestEnvironment environment_;
    platform::testing::SandboxPeerServer sandbox_;
    ZVRInstanceIDKeyPairStore keyPairStore_;
    std::shared_ptr<ZVRInstanceIDTokenManager> manager_;
    std::shared_ptr<ZVRInstanceIDKeyPair> keyPair_;
};

} // namespace

TEST_F(TokenManagerTest, RegistrationSendsTheSignedEncodedFormAndCachesTheToken)
{
    // The ampersand is the point: sent unencoded, the value would be cut at "&" and a separate
    // delete field would appear. The checks below look for the whole value and for no delete
    // field. apns_sandbox is given without apns_token, and is not sent.
    TokenResult result = fetch("*", {{"vav_app_id", "1:123:ios:abc&delete=true"}, {"apns_sandbox", true}});
    ASSERT_FALSE(result.error) << result.error->description();
    ASSERT_TRUE(result.token);
    EXPECT_TRUE(result.onMainQueue);

    // The server verified the signature against the posted key; the fields arrived whole.
    std::vector<sandbox::RecordedUpload> uploads = sandbox_.records("instanceid");
    const platform::Value& record = uploads.back().record;
    EXPECT_EQ(text(record, "sender"), kTokenSender);
    EXPECT_EQ(text(record, "X-scope"), "*");
    EXPECT_EQ(text(record, "X-subtype"), kTokenSender);
    EXPECT_EQ(text(record, "app"), "no.ze.weather");
    EXPECT_EQ(text(record, "app_ver"), "2.0");
    EXPECT_EQ(text(record, "plat"), "2");
    EXPECT_EQ(text(record, "vav_app_id"), "1:123:ios:abc&delete=true");
    EXPECT_EQ(text(record, "apns_sandbox"), "(missing)");
    EXPECT_EQ(text(record, "delete"), "(missing)");
    EXPECT_EQ(text(record, "appid"), ZVRInstanceIDKeyPair::appIdentityWithKeyPair(*keyPair_));
    EXPECT_NE(text(record, "pub2").find("\r\n"), std::string::npos);

    // Cached, and reused while nothing changed.
    ZVRInstanceIDCachedToken cached = manager_->tokenWithAuthorizedEntity(kTokenSender, "*", {});
    EXPECT_TRUE(cached.isValid());
    EXPECT_EQ(cached.token(), result.token);
    EXPECT_EQ(manager_->instanceIDStore()->currentSavedAppVersion(), "2.0");
}

TEST_F(TokenManagerTest, AnApplicationUpdateInvalidatesTheCachedTokens)
{
    ASSERT_TRUE(fetch("*").token);
    environment_.setAppVersion("2.1");
    // The saved version is still 2.0 while the application is 2.1, so the lookup returns a token
    // marked as reset. The test then hands that result to invalidateCachedToken(), which does the
    // removal.
    ZVRInstanceIDCachedToken cached = manager_->tokenWithAuthorizedEntity(kTokenSender, "*", {});
    EXPECT_FALSE(cached.isValid());
    EXPECT_EQ(cached.status(), ZVRInstanceIDCachedToken::kReset);
    EXPECT_TRUE(cached.shouldInvalidateAllTokens());
    EXPECT_TRUE(manager_->invalidateCachedToken(cached, kTokenSender, "*", {}));
    EXPECT_EQ(manager_->instanceIDStore()->tokenWithAuthorizedEntity(kTokenSender, "*"), std::nullopt);

    TokenResult refreshed = fetch("*");
    ASSERT_TRUE(refreshed.token);
    EXPECT_EQ(registrations(), 2U);
    EXPECT_EQ(manager_->instanceIDStore()->currentSavedAppVersion(), "2.1");
    EXPECT_TRUE(manager_->tokenWithAuthorizedEntity(kTokenSender, "*", {}).isValid());
}

TEST_F(TokenManagerTest, APushTokenChangeInvalidatesPushScopeTokens)
{
    const platform::Dictionary first{{"apns_token", "p_0a0b"}, {"apns_sandbox", false}};
    ASSERT_TRUE(fetch("pns", first).token);
    EXPECT_TRUE(manager_->tokenWithAuthorizedEntity(kTokenSender, "pns", first).isValid());
    EXPECT_EQ(manager_->instanceIDStore()->cachedAPNSTokenForServerType(false), "p_0a0b");

    const platform::Dictionary changed{{"apns_token", "p_ffff"}, {"apns_sandbox", false}};
    // The stored token was registered with p_0a0b and the lookup brings p_ffff, so it no longer
    // fits although the scope is the same.
    ZVRInstanceIDCachedToken cached = manager_->tokenWithAuthorizedEntity(kTokenSender, "pns", changed);
    EXPECT_EQ(cached.status(), ZVRInstanceIDCachedToken::kReset);
    // With this flag set the same lookup is valid, so the push token is not held against it. It is
    // turned off again because the steps below belong to the strict comparison.
    manager_->setAllowMissingAPNSToken(true);
    EXPECT_TRUE(manager_->tokenWithAuthorizedEntity(kTokenSender, "pns", changed).isValid());
    manager_->setAllowMissingAPNSToken(false);

    EXPECT_TRUE(manager_->invalidateCachedToken(cached, kTokenSender, "pns", changed));
    EXPECT_EQ(manager_->instanceIDStore()->tokenWithAuthorizedEntity(kTokenSender, "pns"), std::nullopt);
    EXPECT_EQ(manager_->instanceIDStore()->cachedAPNSTokenForServerType(false), std::nullopt);
    ASSERT_TRUE(fetch("pns", changed).token);
    EXPECT_TRUE(manager_->tokenWithAuthorizedEntity(kTokenSender, "pns", changed).isValid());
}

TEST_F(TokenManagerTest, OldAndNewTokenFormatsAndServerErrors)
{
    sandbox_.setPeerSetting("instanceid.token", std::string("old"));
    TokenResult old = fetch("scope-a");
    ASSERT_TRUE(old.token);
    // An old-style token begins with the identity itself, hence the starts-with test against the
    // appid that was posted.
    EXPECT_EQ(old.token->rfind(text(sandbox_.records("instanceid").back().record, "appid"), 0), 0U);

    // nullopt takes a setting back, so that one mode does not spill into the next. Each fetch uses
    // its own scope, which keeps an earlier stored token out of the checks.
    sandbox_.setPeerSetting("instanceid.token", std::nullopt);
    sandbox_.setPeerSetting("instanceid.register", std::string("error"));
    TokenResult failed = fetch("scope-b");
    EXPECT_FALSE(failed.token);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code(), kZVRInstanceIDErrorCodeUnknown);
    EXPECT_EQ(manager_->instanceIDStore()->tokenWithAuthorizedEntity(kTokenSender, "scope-b"), std::nullopt);

    sandbox_.setPeerSetting("instanceid.register", std::nullopt);
    sandbox_.setFault("/psh/register4=500");
    TokenResult serverError = fetch("scope-c");
    EXPECT_FALSE(serverError.token);
    EXPECT_TRUE(serverError.error);
}

// A 307 to another host took the registration there: the device's identifier, its signature and
// its public key. It is not followed; the registration fails and is asked for again later.
TEST_F(TokenManagerTest, ARegistrationIsNeverTakenToAnotherHost)
{
    sandbox_.setFault("/psh/register4=redirect-host");
    TokenResult redirected = fetch("*");
    EXPECT_FALSE(redirected.token);
    EXPECT_TRUE(redirected.error);
    std::vector<std::string> steps;
    for (const sandbox::RecordedUpload& upload : sandbox_.records("redirect-host"))
        steps.push_back(text(upload.record, "step"));
    // The one entry marks that the redirect was given out; a request arriving at the other host
    // would add a further step.
    EXPECT_EQ(steps, std::vector<std::string>{"redirected"});
    EXPECT_EQ(registrations(), 0u);

    sandbox_.clearFaults();
    // The same scope works right after the failure, so the failed request has left no mark that it
    // is still running.
    EXPECT_TRUE(fetch("*").token);
}

TEST_F(TokenManagerTest, ASecondRequestWhileTheFirstRunsFailsAtOnce)
{
    TokenResult first;
    TokenResult second;
    manager_->fetchNewTokenWithAuthorizedEntity(kTokenSender, "*", keyPair_, {}, recordInto(first));
    // Both are placed before the run loop turns, so the first is still under way for the same
    // entity and scope. The second gets an error of its own, and the first is not disturbed.
    manager_->fetchNewTokenWithAuthorizedEntity(kTokenSender, "*", keyPair_, {}, recordInto(second));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return first.done && second.done; }));
    EXPECT_TRUE(first.token);
    ASSERT_TRUE(second.error);
    EXPECT_EQ(second.error->code(), kZVRInstanceIDErrorCodeAlreadyInProgress);
}

TEST_F(TokenManagerTest, DeletionReachesTheServerEvenWithoutACachedToken)
{
    ASSERT_TRUE(fetch("*").token);
    bool done = false;
    std::optional<platform::Error> error;
    manager_->deleteTokenWithAuthorizedEntity(kTokenSender, "*", keyPair_, [&](std::optional<platform::Error> e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return done; }));
    EXPECT_FALSE(error);
    EXPECT_EQ(manager_->instanceIDStore()->tokenWithAuthorizedEntity(kTokenSender, "*"), std::nullopt);
    // Reset, or the next wait would end at once on the flag of the first deletion.
    done = false;
    manager_->deleteTokenWithAuthorizedEntity(kTokenSender, "never-cached", keyPair_, [&](std::optional<platform::Error> e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return done; }));
    EXPECT_FALSE(error);
    EXPECT_EQ(sandbox_.records("instanceid").back().summary, "deletion for scope never-cached");
}

TEST_F(TokenManagerTest, TheSyncAndResetCommandsOfAReplyReachTheirHooks)
{
    // Time moves by hand from now on (the check-in of the set-up stays fresh).
    platform::ScopedManualClock clock(platform::Clock::current().now());
    // The fetches go through manager_ while the effects are looked for on the shared facade, which
    // has a manager and stores of its own; the command has to cross from one to the other.
    auto facade = ZVRInstanceID::instanceID();
    platform::testing::NotificationRecorder refreshes;
    refreshes.observe(platform::NotificationCenter::defaultCenter(), kZVRInstanceIDTokenRefreshNotification);

    sandbox_.setPeerSetting("instanceid.command", std::string("SYNC"));
    ASSERT_TRUE(facade->tokenManager()->instanceIDStore()->saveToken("held", kTokenSender, "other"));
    ASSERT_TRUE(fetch("*").token);
    platform::RunLoop::main().runUntilIdle();
    // The refresh does not come with the reply: nothing is posted while the clock stands, and it
    // follows once 2 s have passed.
    EXPECT_EQ(refreshes.count(), 0U);
    clock->advance(2.0);
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return refreshes.count() == 1; }));
    EXPECT_EQ(facade->tokenManager()->instanceIDStore()->tokenWithAuthorizedEntity(kTokenSender, "other"), std::nullopt);

    sandbox_.setPeerSetting("instanceid.command", std::string("RST"));
    std::optional<platform::Error> error;
    // Loaded first, so that an empty cache at the end means the key pair was dropped and not
    // merely never read.
    ASSERT_TRUE(facade->keyPairStore()->loadKeyPair(error));
    ASSERT_TRUE(fetch("pns", {{"apns_token", "p_01"}, {"apns_sandbox", false}}).token);
    clock->advance(2.0);
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return refreshes.count() == 2; }));
    EXPECT_FALSE(facade->keyPairStore()->hasCachedKeyPairs());
}

TEST_F(TokenManagerTest, CommandNotificationsSyncAndIgnoreUnknownCommands)
{
    auto facade = ZVRInstanceID::instanceID();
    platform::testing::NotificationRecorder refreshes;
    refreshes.observe(platform::NotificationCenter::defaultCenter(), kZVRInstanceIDTokenRefreshNotification);
    auto store = facade->tokenManager()->instanceIDStore();
    ASSERT_TRUE(store->saveToken("t", kTokenSender, "*"));
    for (const char* command : {"PING", "UNKNOWN", ""}) {
        platform::NotificationCenter::defaultCenter().post(platform::Notification(kZVRInstanceIDCommandNotification, {{"CMD", command}}));
        platform::RunLoop::main().runUntilIdle();
    }
    EXPECT_EQ(refreshes.count(), 0U);
    EXPECT_EQ(store->tokenWithAuthorizedEntity(kTokenSender, "*"), "t");
    platform::NotificationCenter::defaultCenter().post(platform::Notification(kZVRInstanceIDCommandNotification, {{"CMD", "SYNC"}}));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return refreshes.count() == 1; }));
    EXPECT_EQ(store->tokenWithAuthorizedEntity(kTokenSender, "*"), std::nullopt);
}

namespace {

class AllowEverything final : public ZVRInstanceIDLogFilter {
public:
    bool filterAllowsMessage(std::string_view, int) const override { return true; }
};

} // namespace

TEST_F(TokenManagerTest, NoSecretReachesALogLineEvenWithEveryLineWritten)
{
    platform::ScopedLogCapture capture;
    // The logger is shared by the whole process; the level filter is put back at the end for the
    // cases that follow.
    ZVRInstanceIDSharedLogger()->setFilter(std::make_shared<AllowEverything>());
    TokenResult result = fetch("*", {{"apns_token", "p_0a0b"}});
    ASSERT_TRUE(result.token);
    auto preferences = manager_->authService()->checkinPreferences();
    ASSERT_TRUE(preferences);
    // Check in once more (a stale check-in) so its lines are captured too.
    platform::ScopedManualClock clock(platform::Clock::current().now().dateByAddingTimeInterval(2 * 86400.0));
    // The clock now stands 172,800 s later, past the day for which a check-in counts as fresh.
    bool done = false;
    manager_->authService()->fetchCheckinInfoWithHandler([&](auto, auto) { done = true; });
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return done; }));

    EXPECT_FALSE(capture.lines().empty());
    for (const std::string& line : capture.lines()) {
        EXPECT_EQ(line.find(*result.token), std::string::npos) << line;
        EXPECT_EQ(line.find(preferences->secretToken()), std::string::npos) << line;
        EXPECT_EQ(line.find(preferences->deviceID()), std::string::npos) << line;
        // "BEGIN" opens a PEM block, so this catches a key written out as text.
        EXPECT_EQ(line.find("BEGIN"), std::string::npos) << line;
    }
    ZVRInstanceIDSharedLogger()->setFilter(std::make_shared<ZVRInstanceIDLogLevelFilter>());
}

TEST_F(TokenManagerTest, TheServerRefusesATamperedSignatureOrAForeignKey)
{
    // Capture a well-formed registration, then send altered copies of it to the server.
    std::optional<platform::URLRequest> captured;
    // The block keeps the request and answers nothing, so the well-formed registration does not
    // reach the server before its copies do.
    ZVRInstanceIDRegistrationClient::setRegistrationTestBlock(
        [&](const platform::URLRequest& request, platform::URLSession::DataCompletion) { captured = request; });
    manager_->fetchNewTokenWithAuthorizedEntity(kTokenSender, "*", keyPair_, {}, [](auto, auto) {});
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return captured.has_value(); }));
    ZVRInstanceIDRegistrationClient::setRegistrationTestBlock(nullptr);
    const std::string body(captured->HTTPBody().begin(), captured->HTTPBody().end());

    // A session of this case's own: the shared one keeps the trust of the first case that made it,
    // and each case's sandbox has a certificate authority of its own.
    std::shared_ptr<platform::URLSession> session = platform::URLSession::make(platform::URLSessionConfiguration::defaultSessionConfiguration());
    // Returns status and body for a copy of `captured` with another body. `captured` is taken by
    // reference, so a header changed in it later applies to the sends that follow.
    auto send = [&](std::string altered) {
        platform::URLRequest request = *captured;
        request.setHTTPBody(platform::Data(altered.begin(), altered.end()));
        // The session answers on its own thread, and may still be answering when the wait gives up.
        struct Answer {
            std::mutex lock;
            std::optional<std::pair<int, std::string>> value;
        };
        auto answer = std::make_shared<Answer>();
        session
            ->dataTaskWithRequest(request, [answer](const platform::Data& data, const std::optional<platform::HTTPURLResponse>& response, auto) {
                const std::lock_guard guard(answer->lock);
                answer->value.emplace(response ? response->statusCode() : 0, std::string(data.begin(), data.end()));
            })
            ->resume();
        EXPECT_TRUE(InstanceIDTestEnvironment::runUntil([&] {
            const std::lock_guard guard(answer->lock);
            return answer->value.has_value();
        }));
        const std::lock_guard guard(answer->lock);
        // A zero status with empty text stands for no answer in time; a missing response gives 0
        // as well, so neither can be taken for a server status.
        return answer->value.value_or(std::make_pair(0, std::string()));
    };
    // The unaltered copy has to pass first; otherwise the refusals below might come from something
    // other than the change.
    EXPECT_EQ(send(body).first, 200);

    // "&sig=" has five characters, so `sig` is where the value starts. Swapping to B when the
    // character is A, and to A otherwise, makes sure the text really changes.
    const std::size_t sig = body.find("&sig=") + 5;
    std::string tampered = body;
    tampered[sig + 3] = tampered[sig + 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(send(tampered), std::make_pair(400, std::string("Error=INVALID_SIGNATURE")));

    // "appid=" has six characters. The altered identity no longer fits the key posted with it, and
    // the server names that mismatch and not the signature.
    const std::size_t appid = body.find("appid=") + 6;
    std::string foreign = body;
    foreign[appid + 5] = foreign[appid + 5] == 'A' ? 'B' : 'A';
    EXPECT_EQ(send(foreign), std::make_pair(400, std::string("Error=APPID_MISMATCH")));

    // The body is the good one again, so the 401 is due to the Authorization header alone.
    platform::URLRequest unauthorised = *captured;
    unauthorised.setValue("DevLogin 1:2", "Authorization");
    captured = unauthorised;
    EXPECT_EQ(send(body).first, 401);
    session->finishTasksAndInvalidate();
}
