// The whole path: the client posts over HTTPS (libcurl, the test authority trusted) to the
// sandbox's configuration peer on loopback, and applies what it answers.

#include "services/remoteconfig/ZVRRemoteConfig.h"
#include "tests/services/remoteconfig/RemoteConfigTestSupport.h"
#include "tests/support/SandboxPeerServer.h"

#include <gtest/gtest.h>

namespace {

using namespace zvr;
using namespace zvr::testing;

// The client runs on its real session transport and database manager; only the identity service is
// scripted. Members are built before SetUp runs, so the environment is reset and the peer is up by
// the time the client is made.
class RemoteConfigSandboxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RMCInstanceIDProvider::setShared(std::make_shared<ScriptedIdentity>());
        config = ZVRRemoteConfig::make(RMCConfigDBManager::make(), std::make_shared<RMCURLSessionTransport>());
        config->setDefaults({{"experiment01", ""}, {"restore_state", false}});
    }
    // Runs before the members are destroyed, so work the client still has queued finishes while
    // the peer and the environment exist.
    void TearDown() override { config->waitUntilIdle(); }

    int fetch()
    {
        // The handler replaces -1 with a status. If nothing arrives within 30 seconds, -1 is
        // returned and the caller's status check fails as well.
        int status = -1;
        // Expiration 0 lets back-to-back fetches in one test reach the peer instead of being
        // answered from the success just before.
        config->fetchWithExpirationDuration(0, [&](int result, auto) { status = result; });
        EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return status >= 0; }, 30.0));
        return status;
    }

    // The environment resets the process's shared state, the server's endpoint setting with it, so
    // each test starts its own server after it.
    CoreTestEnvironment environment{kAppInfo};
    std::unique_ptr<platform::testing::SandboxPeerServer> sandbox = std::make_unique<platform::testing::SandboxPeerServer>();
    std::shared_ptr<ZVRRemoteConfig> config;
};

TEST_F(RemoteConfigSandboxTest, FetchesAndActivatesWhatThePeerAnswers)
{
    ASSERT_EQ(fetch(), RMCConfigFetchStatusSuccess);
    EXPECT_TRUE(config->activateFetched());
    EXPECT_EQ(config->configValueForKey("experiment01").stringValue(), "A");
    EXPECT_FALSE(config->configValueForKey("restore_state").boolValue());

    auto records = sandbox->records("remoteconfig");
    ASSERT_EQ(records.size(), 1U);
    const platform::Value& request = records.back().record["request"];
    EXPECT_EQ(*request["packageDataArray"][0]["packageName"].asString(), "no.ze.weather");
    // The number is the check-in identifier that ScriptedIdentity supplies; npos means it does not
    // occur in the recorded text.
    EXPECT_EQ(request["androidId"].asString()->find("18446744073709551615"), std::string::npos)
        << "the check-in identifier is masked in the record";

    // The setting changes what the peer answers from now on, while the client keeps its state, so
    // the new values replace layers that are already active.
    sandbox->setPeerSetting("remoteconfig.answer", "update");
    ASSERT_EQ(fetch(), RMCConfigFetchStatusSuccess);
    EXPECT_TRUE(config->activateFetched());
    EXPECT_EQ(config->configValueForKey("experiment01").stringValue(), "B");
    EXPECT_TRUE(config->configValueForKey("restore_state").boolValue());
}

TEST_F(RemoteConfigSandboxTest, ServerFailureLeavesTheLayersAlone)
{
    // This success is deliberately not activated, so activateFetched after the failure can show
    // that the fetched values were kept.
    ASSERT_EQ(fetch(), RMCConfigFetchStatusSuccess);
    sandbox->setPeerSetting("remoteconfig.answer", "failure");
    EXPECT_EQ(fetch(), RMCConfigFetchStatusFailure);
    EXPECT_EQ(config->lastFetchError(), RMCConfigErrorCodeFailure);
    EXPECT_TRUE(config->activateFetched()) << "the earlier success is still waiting";
    EXPECT_EQ(config->configValueForKey("experiment01").stringValue(), "A");

    sandbox->setPeerSetting("remoteconfig.answer", "nochange");
    ASSERT_EQ(fetch(), RMCConfigFetchStatusSuccess);
    EXPECT_TRUE(config->activateFetched());
    EXPECT_EQ(config->configValueForKey("experiment01").stringValue(), "A") << "an unchanged namespace keeps its values";
}

} // namespace
