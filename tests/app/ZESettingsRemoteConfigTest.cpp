// The settings manager's remote-configuration side over the real client with a scripted transport:
// which answers turn state restoration on, the experiment user property, and which fetch outcomes
// are announced (on the main thread, a failure apart from a success) and activated.

#include "app/ZESettingsManager.h"

#include "platform/core/NotificationCenter.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "services/remoteconfig/ZVRRemoteConfig.h"
#include "tests/services/remoteconfig/RemoteConfigTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace zvr;
using namespace zvr::testing;
using rmc::config::RMCAppNamespaceConfigTable;

// Joins a settings manager to a client whose replies are scripted and whose clock moves only by
// hand. Notifications collect in announcements_ in the order they arrive, and user properties in
// properties_, so a test can compare both with exact lists.
class ZESettingsRemoteConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installed before the client is made, so that the scripted identity is already in place
        // when the client first needs one.
        RMCInstanceIDProvider::setShared(std::make_shared<ScriptedIdentity>());
        config_ = ZVRRemoteConfig::make(RMCConfigDBManager::make(), transport_);
        // The same standard defaults serve as both of the stores the manager is given.
        settings_ = std::make_shared<ZESettingsManager>(
            platform::UserDefaults::standardUserDefaults(), platform::UserDefaults::standardUserDefaults());
        settings_->setupRemoteConfig(config_, [this](const std::optional<std::string>& value, const std::string& name) {
            // The callback gets the value first and the name second; the pair is stored the other
            // way round. An absent value stays an empty optional.
            properties_.emplace_back(name, value);
        });
        fetched_ = platform::NotificationCenter::defaultCenter().addObserver(
            kZESettingsManagerRemoteConfigFetchedNotification, nullptr, nullptr, [this](const platform::Notification&) {
                // An announcement made on another thread gets a different text, so the plain list
                // comparisons in the tests also check the thread.
                announcements_.push_back(platform::RunLoop::main().isCurrent() ? "fetched" : "fetched off main");
            });
        failed_ = platform::NotificationCenter::defaultCenter().addObserver(
            kZESettingsManagerRemoteConfigFetchFailedNotification, nullptr, nullptr, [this](const platform::Notification&) {
                announcements_.push_back(platform::RunLoop::main().isCurrent() ? "failed" : "failed off main");
            });
        activated_ = platform::NotificationCenter::defaultCenter().addObserver(
            kZESettingsManagerRemoteConfigActivatedNotification, nullptr, nullptr,
            [this](const platform::Notification&) { announcements_.push_back("activated"); });
    }
    // Lets the client's outstanding work end before the members it may still depend on, such as
    // the manual clock and the environment, are destroyed.
    void TearDown() override { config_->waitUntilIdle(); }

    // Scripts a reply that updates one namespace with these entries. They take effect only after
    // fetch() and then activateRemoteConfig().
    void answer(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        transport_->answer(responseWith({{std::string(kZVRNamespaceZevurivi), RMCAppNamespaceConfigTable::Update, entries}}));
    }
    // Fetches through the settings manager and turns the main loop until the client's outcome has
    // been announced.
    void fetch()
    {
        // Counted before the fetch starts, so that announcements left over from earlier steps
        // cannot end the wait.
        const std::size_t before = announcements_.size();
        settings_->fetchRemoteConfig();
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return announcements_.size() > before; }, 10.0));
        // The announcement can come before the client is done. Waiting for it and then draining
        // the loop brings in anything still queued, so a second announcement would show in the
        // caller's comparison.
        config_->waitUntilIdle();
        platform::RunLoop::main().runUntilIdle();
    }

    // Declared first, so the manual clock is in place before the other members are made and is
    // destroyed after them.
    platform::ScopedManualClock clock_;
    CoreTestEnvironment environment_{kAppInfo};
    std::shared_ptr<ScriptedTransport> transport_ = std::make_shared<ScriptedTransport>();
    std::shared_ptr<ZVRRemoteConfig> config_;
    std::shared_ptr<ZESettingsManager> settings_;
    std::vector<std::pair<std::string, std::optional<std::string>>> properties_;
    std::vector<std::string> announcements_;
    // The tokens are declared after announcements_, so they are released before the vector their
    // observers write to.
    std::shared_ptr<platform::NotificationCenter::Token> fetched_;
    std::shared_ptr<platform::NotificationCenter::Token> failed_;
    std::shared_ptr<platform::NotificationCenter::Token> activated_;
};

TEST_F(ZESettingsRemoteConfigTest, WithoutAFetchNothingIsRestoredAndNoExperimentRuns)
{
    EXPECT_FALSE(settings_->shouldRestoreState());
    EXPECT_EQ(settings_->experiment01(), "");
    EXPECT_FALSE(settings_->experimentNameForSetting("restore_state"));
    // With nothing fetched, activation returns false and posts no notification.
    EXPECT_FALSE(settings_->activateRemoteConfig());
    EXPECT_TRUE(announcements_.empty());
}

TEST_F(ZESettingsRemoteConfigTest, TheRestorationExperimentDecidesBeforeTheSwitch)
{
    struct Case {
        const char* experiment;
        const char* restoreState;
        bool restores;
        // Expected under the name ABTester: the experiment exactly as received, with its case
        // unchanged, or no value when it is empty or belongs to another setting.
        std::optional<std::string> property;
    };
    // restore_state decides only when the experiment is empty or belongs to another setting:
    // other_B with "1" restores, an empty experiment with "0" does not.
    const Case cases[] = {
        {"restore_state_b", "0", true, "restore_state_b"},   // test group, upper-cased before the test
        {"restore_state_A", "1", false, "restore_state_A"},  // control group wins over the switch
        {"restore_state_x", "1", false, "restore_state_x"},  // an experiment, but in neither group
        {"other_B", "1", true, std::nullopt},                 // another setting's experiment: the switch
        {"", "0", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.experiment);
        // The clock stands still unless it is moved, so each case steps it on and no two fetches
        // happen at the same moment.
        clock_->advance(20000);
        answer({{"experiment01", c.experiment}, {"restore_state", c.restoreState}});
        fetch();
        // Drops the announcement of the fetch itself, so that what follows was caused by the
        // activation.
        announcements_.clear();
        properties_.clear();
        EXPECT_TRUE(settings_->activateRemoteConfig());
        EXPECT_EQ(settings_->shouldRestoreState(), c.restores);
        EXPECT_EQ(announcements_, std::vector<std::string>{"activated"});
        // The property is set once per activation even when there is no value, which replaces the
        // name left by the case before.
        ASSERT_EQ(properties_.size(), 1u);
        EXPECT_EQ(properties_[0].first, "ABTester");
        EXPECT_EQ(properties_[0].second, c.property);
    }
}

TEST_F(ZESettingsRemoteConfigTest, EachFetchOutcomeIsAnnouncedOnTheMainThread)
{
    answer({{"restore_state", "1"}});
    fetch();
    EXPECT_EQ(announcements_, std::vector<std::string>{"fetched"});
    EXPECT_FALSE(settings_->shouldRestoreState()) << "fetched values wait for activation";

    announcements_.clear();
    clock_->advance(20000);
    // Replaces the whole script, so the second fetch is answered with status 500 and an empty
    // body.
    transport_->replies = {RMCConfigReply{500, platform::Data{}, std::nullopt}};
    fetch();
    EXPECT_EQ(announcements_, std::vector<std::string>{"failed"});
}

} // namespace
