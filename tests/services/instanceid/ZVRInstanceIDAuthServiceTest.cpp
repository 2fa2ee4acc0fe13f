/*
 * Drives the check-in of a device through the auth service and its store, and checks what is kept,
 * what is sent and when it is tried again. Some tests talk to a sandbox server and read back what
 * it recorded; the back-off tests install a check-in block that holds each reply until the test
 * gives it. Replies and retries run on the main run loop, so a test has to pump it before looking
 * at results. Launches are imitated by making a new store over the same keychain, files and user
 * defaults. Where time matters, a manual clock moves only when the test advances it.
 */
#include "services/instanceid/ZVRInstanceIDAuthService.h"
#include "services/instanceid/ZVRInstanceIDCheckinStore.h"
#include "services/instanceid/ZVRInstanceIDStore.h"
#include "services/instanceid/ZVRInstanceIDUtilities.h"
#include "tests/services/instanceid/InstanceIDTestEnvironment.h"
#include "tests/support/MemoryKeychainBackend.h"
#include "tests/support/SandboxPeerServer.h"

#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/HTTPURLResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

using instanceid::testing::InstanceIDTestEnvironment;

namespace {

// What a check-in handler was called with. The separate flag lets a test tell a handler that has
// not run yet from one that ran with neither preferences nor an error.
struct CheckinResult {
    bool done = false;
    std::shared_ptr<ZVRInstanceIDCheckinPreferences> preferences;
    std::optional<platform::Error> error;
};

// The handler keeps a reference to the result, so the result must outlive the check-in it is
// passed to.
ZVRInstanceIDAuthService::Handler recordInto(CheckinResult& result)
{
    return [&result](std::shared_ptr<ZVRInstanceIDCheckinPreferences> preferences, std::optional<platform::Error> error) {
        result.done = true;
        result.preferences = std::move(preferences);
        result.error = std::move(error);
    };
}

class CheckinTest : public ::testing::Test {
protected:
    // The store's plist lives in this subdirectory, so it has to exist before a test makes a
    // store. A failed assertion here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(ZVRInstanceIDStore::createApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName)); }
    InstanceIDTestEnvironment environment_;
};

} // namespace

TEST_F(CheckinTest, ACheckinAgainstTheServerSucceedsAndPersists)
{
    platform::testing::SandboxPeerServer sandbox;
    auto store = ZVRInstanceIDStore::defaultStore();
    auto auth = ZVRInstanceIDAuthService::withStore(store);
    CheckinResult result;
    auth->fetchCheckinInfoWithHandler(recordInto(result));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return result.done; }));
    // The message is evaluated only when the assertion fails, so the error is not dereferenced
    // when there is none.
    ASSERT_FALSE(result.error) << result.error->description();
    ASSERT_TRUE(result.preferences);
    EXPECT_TRUE(result.preferences->hasValidCheckinInfo());
    EXPECT_EQ(result.preferences->versionInfo(), "sandbox-1");
    EXPECT_EQ(result.preferences->deviceDataVersion(), "sandbox-data-1");
    EXPECT_TRUE(auth->hasValidCheckinInfo());

    // What the client sent: a fresh device, as the check-in JSON names it.
    std::vector<sandbox::RecordedUpload> records = sandbox.records("instanceid");
    // Exactly one record: a single fetch must not register two devices.
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].summary, "check-in of a new device");
    EXPECT_EQ(records[0].record["digest"].asString() ? *records[0].record["digest"].asString() : "?", "");
    EXPECT_EQ(records[0].record["version"].asInteger(), 2);

    // A later launch reads the same credentials back: the secret from the keychain, the rest from
    // the plist, which holds no secret.
    auto nextLaunch = ZVRInstanceIDStore::defaultStore();
    // This store is a new object, so its preferences have to come from what the first one saved
    // and not from memory.
    auto reloaded = nextLaunch->cachedCheckinPreferences();
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(reloaded->deviceID(), result.preferences->deviceID());
    EXPECT_EQ(reloaded->secretToken(), result.preferences->secretToken());
    EXPECT_TRUE(reloaded->hasValidCheckinInfo());
    const std::string plist = ZVRInstanceIDStore::pathForApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName) + "/svc-checkin.plist";
    std::ifstream file(plist);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(contents.find("SVCInstanceIDDigestKey"), std::string::npos);
    // The secret may not appear anywhere in the file, under whatever key.
    EXPECT_EQ(contents.find(result.preferences->secretToken()), std::string::npos);

    // Checking in again with known credentials keeps them.
    auto again = ZVRInstanceIDAuthService::withStore(nextLaunch);
    // Two days on, the check-in has gone stale, but the device's identifier and secret are still
    // there to be sent with the next one. That is why the server sees a known device below, where
    // a client without them would be given a new identity.
    platform::ScopedManualClock clock(platform::Clock::current().now().dateByAddingTimeInterval(2 * 86400.0));
    EXPECT_FALSE(again->hasValidCheckinInfo());
    CheckinResult second;
    again->fetchCheckinInfoWithHandler(recordInto(second));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return second.done; }));
    ASSERT_TRUE(second.preferences);
    EXPECT_EQ(second.preferences->deviceID(), result.preferences->deviceID());
    EXPECT_TRUE(second.preferences->hasPreCachedAuthCredentials());
    EXPECT_EQ(sandbox.records("instanceid").back().summary, "check-in of a known device");
}

TEST_F(CheckinTest, ServerFailuresAndRepliesWithoutCredentialsAreErrors)
{
    platform::testing::SandboxPeerServer sandbox;
    // Both kinds of bad answer must end alike: an error, no preferences and nothing cached. The
    // second round relies on that, since it makes its store over the same keychain and files.
    for (const char* mode : {"failure", "malformed"}) {
        SCOPED_TRACE(mode);
        sandbox.setPeerSetting("instanceid.checkin", std::string(mode));
        auto store = ZVRInstanceIDStore::defaultStore();
        auto auth = ZVRInstanceIDAuthService::withStore(store);
        CheckinResult result;
        auth->fetchCheckinInfoWithHandler(recordInto(result));
        ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return result.done; }));
        EXPECT_TRUE(result.error);
        EXPECT_FALSE(result.preferences);
        EXPECT_FALSE(auth->hasValidCheckinInfo());
        // If a failure left this set, later requests would be turned away as already in progress.
        EXPECT_FALSE(auth->isCheckinInProgress());
        EXPECT_FALSE(store->cachedCheckinPreferences());
    }
}

// A 307 to another host took the check-in there, with the device's identifier and security token.
TEST_F(CheckinTest, ACheckinIsNeverTakenToAnotherHost)
{
    platform::testing::SandboxPeerServer sandbox;
    sandbox.setFault("/checkin=redirect-host");
    auto auth = ZVRInstanceIDAuthService::withStore(ZVRInstanceIDStore::defaultStore());
    CheckinResult result;
    auth->fetchCheckinInfoWithHandler(recordInto(result));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return result.done; }));
    EXPECT_TRUE(result.error);
    EXPECT_FALSE(auth->hasValidCheckinInfo());
    const std::vector<sandbox::RecordedUpload> border = sandbox.records("redirect-host");
    // The one record is of the redirect being answered, and the check-in records stay empty, so
    // the request ended at the redirect.
    ASSERT_EQ(border.size(), 1u);
    EXPECT_EQ(border[0].record["step"], platform::Value("redirected"));
    EXPECT_TRUE(sandbox.records("instanceid").empty());
}

// The wait after a failure starts at 2 s, doubles each time and stops growing at 32 s. Counted
// from the first attempt, the retries fall at 2, 6, 14, 30, 62 and 94 s.
TEST_F(CheckinTest, FailedCheckinsBackOffAndOnlyOneRunsOrWaitsAtATime)
{
    platform::ScopedManualClock clock;
    std::vector<double> attempts;
    std::vector<platform::URLSession::DataCompletion> pending;
    // Takes the place of the network: each attempt is noted with its time on the manual clock, and
    // its completion is kept until the test answers it.
    ZVRInstanceIDCheckinService::setCheckinTestBlock([&](const platform::URLRequest& request, platform::URLSession::DataCompletion reply) {
        EXPECT_EQ(request.HTTPMethod(), "POST");
        EXPECT_EQ(request.valueForHTTPHeaderField("content-type"), "application/json");
        attempts.push_back(clock->monotonicSeconds());
        pending.push_back(std::move(reply));
    });
    auto auth = ZVRInstanceIDAuthService::withStore(ZVRInstanceIDStore::defaultStore());
    auth->scheduleCheckin(true);
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return attempts.size() == 1; }));

    // While the first attempt runs, a second request is refused at once.
    CheckinResult concurrent;
    auth->fetchCheckinInfoWithHandler(recordInto(concurrent));
    // No pumping in between: the refusal has to come before the fetch call returns.
    ASSERT_TRUE(concurrent.done);
    EXPECT_EQ(concurrent.error->code(), kZVRInstanceIDErrorCodeAlreadyInProgress);

    const platform::HTTPURLResponse unavailable("https://127.0.0.1/checkin", 503, {});
    // The second 32 shows the cap, where doubling would have given 64.
    for (double delay : {2.0, 4.0, 8.0, 16.0, 32.0, 32.0}) {
        SCOPED_TRACE(delay);
        const std::size_t before = attempts.size();
        // The completion is moved to a local before it runs, so an attempt that adds to the vector
        // during the call cannot relocate the function being executed. The emptied entry stays in
        // the vector.
        auto reply = std::move(pending.back());
        reply(platform::Data(), unavailable, std::nullopt);
        // A request while the retry waits is told the last failure at once and checks in no
        // more: a check-in beside the back-off would make another device when answers are lost.
        CheckinResult meanwhile;
        auth->fetchCheckinInfoWithHandler(recordInto(meanwhile));
        ASSERT_TRUE(meanwhile.done);
        ASSERT_TRUE(meanwhile.error);
        EXPECT_NE(meanwhile.error->code(), kZVRInstanceIDErrorCodeAlreadyInProgress) << meanwhile.error->description();
        // Work the failed reply left on the main loop must run before the clock moves, or the
        // retry could be timed from a later moment.
        platform::RunLoop::main().runUntilIdle();
        // Stops one second short of the delay, then takes the last second on its own. For 8 s that
        // is 7 s with no attempt, then 1 s that brings exactly one.
        clock->advance(delay - 1.0);
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(attempts.size(), before) << "too early";
        clock->advance(1.0);
        ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return attempts.size() == before + 1; }));
        // The entry at before - 1 is the attempt that just failed. Pumping does not move the
        // manual clock, so the difference is the delay itself.
        EXPECT_DOUBLE_EQ(attempts.back() - attempts[before - 1], delay);
    }
}

// A request checked in before the first scheduled check-in ran (a token asked for at start): when
// its answer was lost, the scheduled one followed at once, a second device for one lost answer.
TEST_F(CheckinTest, ARequestsFailedCheckinPutsTheFirstScheduledOneOnTheBackOff)
{
    platform::ScopedManualClock clock;
    std::vector<platform::URLSession::DataCompletion> pending;
    ZVRInstanceIDCheckinService::setCheckinTestBlock(
        [&](const platform::URLRequest&, platform::URLSession::DataCompletion reply) { pending.push_back(std::move(reply)); });
    auto auth = ZVRInstanceIDAuthService::withStore(ZVRInstanceIDStore::defaultStore());
    CheckinResult request;
    auth->fetchCheckinInfoWithHandler(recordInto(request));
    auth->scheduleCheckin(true);
    // Answered completions stay in the vector, so its size counts the attempts made so far. The
    // request started the only one; scheduling added none beside it.
    ASSERT_EQ(pending.size(), 1U);
    auto reply = std::move(pending.back());
    // A transport error with no response: the client cannot know whether the server registered the
    // device.
    reply(platform::Data(), std::nullopt, platform::Error("NSURLErrorDomain", -1005));
    ASSERT_TRUE(request.done);
    // The clock has not moved, so a check-in that was due at once would show up here.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(pending.size(), 1U) << "the scheduled check-in went at once after the failure";
    // The interval is asked of the service, so the test does not depend on its exact length.
    clock->advance(static_cast<double>(auth->calculateNextCheckinRetryIntervalInSeconds()));
    ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return pending.size() == 2; }));
    // Pumps once more after the retry, to catch a second check-in if the request and the schedule
    // had each set up their own.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(pending.size(), 2U);
}

// Goes through three launches: a first installation, an ordinary later one, and one after a
// restore that kept the keychain but lost the plists and defaults. Only the last may discard
// anything or contact the server.
TEST_F(CheckinTest, RestoreDetectionRemovesWhatSurvivedAloneAndDeletesTheServerRegistrations)
{
    platform::testing::SandboxPeerServer sandbox;
    std::string deviceID;
    {
        // A first installation checks in and caches a token.
        auto store = ZVRInstanceIDStore::defaultStore();
        auto auth = ZVRInstanceIDAuthService::withStore(store);
        CheckinResult result;
        auth->fetchCheckinInfoWithHandler(recordInto(result));
        ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return result.done; }));
        ASSERT_TRUE(result.preferences);
        deviceID = result.preferences->deviceID();
        ASSERT_TRUE(store->saveToken("cached-token", "sender", "*"));
        store->saveAPNSToken("p_0a", false);
    }
    // A later launch with everything in place changes nothing.
    {
        // The control for the restore below: making a new store does not by itself remove
        // anything.
        auto store = ZVRInstanceIDStore::defaultStore();
        EXPECT_TRUE(store->cachedCheckinPreferences());
        EXPECT_EQ(store->tokenWithAuthorizedEntity("sender", "*"), "cached-token");
    }
    // A restore: the keychain survived, the plists and the defaults did not.
    std::filesystem::remove_all(ZVRInstanceIDStore::pathForApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName));
    // The directory is made again, as SetUp does, so only its contents are missing when the next
    // store is made.
    ASSERT_TRUE(ZVRInstanceIDStore::createApplicationSupportSubDirectory(kZVRInstanceIDSubDirectoryName));
    // With the saved library version gone too, the store can no longer take this for an ordinary
    // later launch.
    platform::UserDefaults::standardUserDefaults()->removeObjectForKey(kZVRInstanceIDLibraryVersionKey);
    // Counted before the store is made, because making it is what sends the deletion.
    const std::size_t uploadsBefore = sandbox.records("instanceid").size();
    auto restored = ZVRInstanceIDStore::defaultStore();
    EXPECT_FALSE(restored->cachedCheckinPreferences());
    EXPECT_EQ(restored->tokenWithAuthorizedEntity("sender", "*"), std::nullopt);
    // The version is saved again, so the launch after this one does not repeat the clean-up.
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->stringForKey(kZVRInstanceIDLibraryVersionKey), "1.0.9");
    // The deletion is sent in the background, so the test waits for its record before checking
    // that just one was added.
    std::vector<sandbox::RecordedUpload> uploads = sandbox.waitForRecords("instanceid", uploadsBefore + 1);
    ASSERT_EQ(uploads.size(), uploadsBefore + 1);
    EXPECT_EQ(uploads.back().summary, "deletion for scope pns");
    EXPECT_EQ(uploads.back().record["delete"].asString() ? *uploads.back().record["delete"].asString() : "", "true");
}

// Like a restore, a fresh install starts without a saved version, but no credentials were left
// behind. The store must save the version without asking the server to delete anything.
TEST_F(CheckinTest, AFreshInstallRemovesNothingAndSendsNothing)
{
    platform::testing::SandboxPeerServer sandbox;
    auto store = ZVRInstanceIDStore::defaultStore();
    EXPECT_TRUE(store->hasSavedLibraryVersion());
    EXPECT_FALSE(store->cachedCheckinPreferences());
    // Gives a deletion queued on the main loop the chance to go out before the records are
    // checked.
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(sandbox.records("instanceid").empty());
}

TEST_F(CheckinTest, CredentialsThatCannotBeSavedKeepTheDeviceForTheLaunchAndAreSaidOnce)
{
    // A keychain that cannot be read (a damaged one that could not be set aside, on a read-only
    // container) or that another process holds: no credentials can be kept, and each check-in would
    // make a new device on the server.
    struct Case {
        const char* name;
        std::int32_t status;
    } cases[] = {{"unreadable", platform::Keychain::kDecode}, {"held elsewhere", platform::Keychain::kIO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto refusing = std::make_unique<platform::testing::MemoryKeychainBackend>();
        // The failure count is the largest int, so the keychain does not recover while the case
        // runs.
        refusing->failLoads(c.status, std::numeric_limits<int>::max());
        // Must come before the store is made below, so that the store works with the refusing
        // keychain from the start.
        platform::Keychain::setDefaultForTesting(std::make_shared<platform::Keychain>(std::move(refusing)));
        platform::ScopedManualClock clock;
        platform::testing::SandboxPeerServer sandbox;
        platform::ScopedLogCapture log;
        auto auth = ZVRInstanceIDAuthService::withStore(ZVRInstanceIDStore::defaultStore());
        auth->scheduleCheckin(true);

        // A second at a time, each check-in answered before the clock moves on, for half an hour:
        // the back-off of failed check-ins would have sent one every 32 s.
        for (int second = 0; second < 30 * 60; ++second) {
            // The sandbox answers in real time while the manual clock stands still, so no retry
            // can fall due before the answer is in.
            ASSERT_TRUE(InstanceIDTestEnvironment::runUntil([&] { return !auth->isCheckinInProgress(); }));
            platform::RunLoop::main().runUntilIdle();
            clock->advance(1.0);
        }
        // Retrying at 2, 4, 8, 16 and then every 32 s would have made about sixty check-ins in
        // these 1800 s.
        EXPECT_EQ(sandbox.records("instanceid").size(), 1U) << "checked in again as another device";
        // The credentials could not be stored, so this holds only because the service keeps them
        // in memory.
        ASSERT_TRUE(auth->hasValidCheckinInfo());
        const std::string device = auth->checkinPreferences()->deviceID();

        // A request gets the device checked in at once.
        CheckinResult request;
        auth->fetchCheckinInfoWithHandler(recordInto(request));
        // Done without pumping the loop, so the answer came from the credentials in hand and not
        // from the server.
        ASSERT_TRUE(request.done);
        EXPECT_FALSE(request.error) << request.error->description();
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(sandbox.records("instanceid").size(), 1U);
        EXPECT_EQ(auth->checkinPreferences()->deviceID(), device);
        const std::vector<std::string> lines = log.lines();
        // Counts over the whole half hour and the extra request: the failure to save is logged
        // once, not on each use of the credentials.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                      [](const std::string& line) { return line.find("credentials could not be saved") != std::string::npos; }),
            1);
    }
}
