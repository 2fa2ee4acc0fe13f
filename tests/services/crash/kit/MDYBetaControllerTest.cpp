/*
 * Drives the beta update controller from its triggers to what the user sees. A notification or a
 * direct call starts a check against the sandbox server, the answer may raise an alert, and
 * tapping install hands an address to the application's URL opener, which here only records it.
 * Checks complete on the main run loop, so the tests turn that loop to let anything happen. Time
 * for the suspension between checks comes from a manual clock that the tests advance.
 */
#include "services/crash/kit/MDYBetaController.h"

#include "tests/services/crash/kit/CrashKitTestSupport.h"
#include "tests/support/SandboxPeerServer.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/controls/AlertView.h"

#include <gtest/gtest.h>

namespace {

// Gives the controller a fixed key and a suspension of 3600 seconds, the figure that the clock
// steps of 3599 and 2 in the first controller test are built around.
class Answers final : public MDYBetaControllerDelegate {
public:
    std::optional<std::string> APIKeyForBetaController(MDYBetaController&) override { return "k123"; }
    std::shared_ptr<MDYSettings> settingsForBetaController(MDYBetaController&) override
    {
        return std::make_shared<MDYSettings>(platform::Dictionary{{"beta", platform::Dictionary{{"update_suspend_duration", 3600}}}});
    }
};

// Adds one entry to the shared bundle dictionary, so the identifier and the build version 42 stay
// those that the sandbox path and the record checks expect.
platform::Dictionary betaBundle()
{
    platform::Dictionary info = mdykit::bundleInfo();
    info.set("MaydaySignedForDistribution", true);
    return info;
}

TEST(MDYBetaUpdateTest, OnlyAnHttpsAddressMakesAnUpdate)
{
    KitHostTestBundle bundle(betaBundle());
    // Refusal covers more than the scheme: an address that is absent or not a string, and an
    // answer that is no dictionary at all, must also give no update.
    const struct {
        platform::Value answer;
        bool expected;
    } cases[] = {
        {platform::Dictionary{{"url", "https://beta.example.test/x"}, {"version_string", "4.3"}}, true},
        {platform::Dictionary{{"url", "http://beta.example.test/x"}}, false},
        {platform::Dictionary{{"url", "itms-services://?action=download"}}, false},
        {platform::Dictionary{{"url", "javascript:alert(1)"}}, false},
        {platform::Dictionary{{"version_string", "4.3"}}, false},
        {platform::Dictionary{{"url", 5}}, false},
        {platform::Array{}, false},
    };
    for (const auto& c : cases) {
        // Declared anew for each case, so an error left by an earlier one cannot satisfy the
        // assertion below.
        std::optional<platform::Error> error;
        const auto update = MDYBetaUpdate::betaUpdateWithDictionary(c.answer, &error);
        EXPECT_EQ(update != nullptr, c.expected) << c.answer.debugDescription();
        if (!c.expected) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), -1017);
        }
    }
}

class MDYBetaControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both callbacks agree to every address. The second stores it, so opened_ holds exactly
        // what the controller asked to open, in order.
        application_.setURLOpener([](const std::string&) { return true; },
            [this](const std::string& url) {
                opened_.push_back(url);
                return true;
            });
        controller_ = MDYBetaController::initWithDelegate(answers_, std::string("2:beta"));
        ASSERT_TRUE(controller_->start());
    }
    // Stops the controller while the clock, server and application are still alive; members are
    // destroyed only after TearDown.
    void TearDown() override { controller_->stop(); }

    bool waitForAlert()
    {
        // Returns as soon as an alert is visible, and false if the limit passes without one.
        return platform::RunLoop::main().runUntil([] { return !platform::AlertView::visibleAlerts().empty(); }, 20);
    }

    // Members are built in this order, before SetUp creates the controller, so the clock and the
    // bundle are in force by then. Destruction runs the other way and releases the controller
    // first.
    platform::ScopedManualClock clock_;
    KitHostTestBundle bundle_{betaBundle()};
    platform::testing::SandboxPeerServer sandbox_;
    platform::Application application_{nullptr};
    std::vector<std::string> opened_;
    std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
    std::shared_ptr<MDYBetaController> controller_;
};

TEST_F(MDYBetaControllerTest, SettingsAndForegroundTogetherAskOnceThenChecksRestUntilTheSuspensionEnds)
{
    // Both triggers are posted before the run loop turns, so the second arrives while the first
    // check is still unanswered; the single record below shows they were joined.
    platform::NotificationCenter::defaultCenter().post("HBRSettingsAvailableNotification");
    platform::NotificationCenter::defaultCenter().post(platform::kApplicationWillEnterForegroundNotification);
    ASSERT_TRUE(waitForAlert());
    const auto checks = sandbox_.records("crash");
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0].record["kind"], platform::Value("beta_update_check"));
    EXPECT_EQ(checks[0].record["build_version"], platform::Value("42"));
    EXPECT_TRUE(controller_->checksSuspended());

    // Install opens the build's address.
    auto alert = platform::AlertView::visibleAlerts().front();
    EXPECT_NE(alert->message().find("4.3 (43)"), std::string::npos);
    alert->tapButton(alert->firstOtherButtonIndex());
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], "https://beta.harborkit.test/install/com.example.weather");

    // Asked during the suspension, so it must send nothing: the record count stays at one after
    // the loop has run.
    controller_->checkForUpdate();
    clock_->advance(3599);
    // The condition is never true, so the loop runs for the whole 0.2 and an unwanted request
    // would have time to reach the server.
    platform::RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(controller_->checksSuspended());
    EXPECT_EQ(sandbox_.records("crash").size(), 1u);
    // 3599 + 2 = 3601, just past the 3600 of the settings. The end is awaited through the run loop
    // and not expected at once.
    clock_->advance(2);
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return !controller_->checksSuspended(); }, 10));
}

TEST_F(MDYBetaControllerTest, AnAnswerWithoutAddressShowsNothingButStillSuspends)
{
    sandbox_.setPeerSetting("crash.beta", "current");
    controller_->checkForUpdate();
    // With no alert to wait for, the start of the suspension is the sign that the answer has been
    // handled.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return controller_->checksSuspended(); }, 20));
    // Gives an alert that came after the suspension time to appear before its absence is checked.
    platform::RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());
}

TEST_F(MDYBetaControllerTest, CancelOpensNothingAndAFailedCheckDoesNotStopLaterOnes)
{
    // The fault applies to one request, so the check after it is answered normally.
    sandbox_.setFault("/spi/v2/platforms/ios/apps/com.example.weather/beta_update_check=404x1");
    controller_->checkForUpdate();
    ASSERT_TRUE(sandbox_.waitForRecords("crash", 0).empty());
    // The 404 ends the check; the next trigger asks again and gets the update.
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] {
        // Asks on every pass, because a single call could come while the failed check is still
        // under way and be lost. Once a check succeeds the suspension holds back the remaining
        // calls.
        controller_->checkForUpdate();
        return !platform::AlertView::visibleAlerts().empty();
    }, 20));
    auto alert = platform::AlertView::visibleAlerts().front();
    alert->tapButton(alert->cancelButtonIndex());
    EXPECT_TRUE(opened_.empty());
}

} // namespace
