/*
 * Exercises the settings screen and the time zone list it opens: which rows appear, what a choice
 * stores, and which alerts follow. Most tests set the device's language, idiom, permission or zone
 * first, then open the screen inside a navigation controller and call its row or switch handlers
 * as a user's touch would. Results are read both from the cells and from the shared settings
 * manager, which the screens have in common. Small recorders stand in for analytics and the
 * application delegate, so that events and endings can be counted.
 */
#include "ui/settings/ZESettingsTimeZoneViewController.h"
#include "ui/settings/ZESettingsViewController.h"

#include "app/ZEAnalyticsManager.h"
#include "app/ZEPlaceManager.h"
#include "platform/core/NotificationCenter.h"
#include "platform/ui/application/Application.h"
#include "platform/ui/controllers/NavigationController.h"
#include "tests/app/SettingsFixture.h"
#include "tests/support/ScriptedLocationProvider.h"
#include "tests/ui/UITestSupport.h"

#include <gtest/gtest.h>

namespace {

using platform::AuthorizationStatus;
using platform::UserInterfaceIdiom;
using uitest::ScopedIdiom;

// Each call becomes one string in a single list, which keeps the order across the three kinds.
// trackEvent("settings_changed", "set_location_forecast") is stored as "event settings_changed
// set_location_forecast".
class RecordingAnalytics : public ZEAnalyticsSink {
public:
    void trackScreenView(std::string_view name) override { events.push_back("screen " + std::string(name)); }
    void trackEvent(std::string_view action, std::string_view name) override
    {
        events.push_back("event " + std::string(action) + " " + std::string(name));
    }
    void trackAudienceAction(std::string_view action) override { events.push_back("audience " + std::string(action)); }
    std::vector<std::string> events;
};

// Counts the calls to willTerminate, which tell an orderly end of the application from one that
// skips the delegate.
class EndRecorder : public platform::ApplicationDelegate {
public:
    void willTerminate(platform::Application&) override { ++ends; }
    int ends = 0;
};

class ZESettingsViewControllerTest : public SettingsFixture {
protected:
    // The settings screen in its navigation controller, loaded.
    std::shared_ptr<ZESettingsViewController> open()
    {
        // The controller is kept in a member so that it outlives this call; tests also read its
        // top screen. Opening again replaces it.
        auto settings = ZESettingsViewController::make();
        navigation_ = platform::NavigationController::make(settings);
        settings->view();
        return settings;
    }
    // Asks the screen for the cell, not the table, so the row need not be laid out or visible.
    static std::shared_ptr<platform::TableViewCell> cell(ZESettingsViewController& screen, int section, int row)
    {
        return screen.cellForRowAtIndexPath(*screen.tableView(), {section, row});
    }

    std::shared_ptr<platform::NavigationController> navigation_;
};

TEST_F(ZESettingsViewControllerTest, SectionsFollowTheDeviceLanguageAndRowsTheIdiom)
{
    // Language and idiom vary separately: the language decides whether there is a second section,
    // while the idiom decides the close button and the kind of the first row.
    struct Case {
        const char* language;
        UserInterfaceIdiom idiom;
        std::size_t sections;
        bool closeButton;
        const char* generalIdentifier;
    } const cases[] = {
        {"en-GB", UserInterfaceIdiom::Phone, 1, true, "ZELocationSettingCell"},
        {"nb-NO", UserInterfaceIdiom::Phone, 2, true, "ZELocationSettingCell"},
        {"nn-NO", UserInterfaceIdiom::Pad, 2, false, "ZEMapSettingCell"},
        {"de-DE", UserInterfaceIdiom::Pad, 1, false, "ZEMapSettingCell"},
    };
    for (const Case& c : cases) {
        // Language and idiom are both set before the screen is made, so its sections and buttons
        // are built from them.
        launch(c.language);
        ScopedIdiom idiom(c.idiom);
        auto screen = open();
        EXPECT_EQ(screen->sections().size(), c.sections) << c.language;
        EXPECT_EQ(screen->sections().front(), ZESettingsViewController::General);
        EXPECT_EQ(screen->navigationItem().rightBarButtonItem() != nullptr, c.closeButton) << c.language;
        auto general = cell(*screen, 0, 0);
        EXPECT_EQ(general->reuseIdentifier(), c.generalIdentifier);
        // On the pad the first row leads to the time zone list and shows the chosen zone; on the
        // phone it carries the location switch.
        if (c.idiom == UserInterfaceIdiom::Pad) {
            EXPECT_EQ(general->detailTextLabel()->text(), ZESettingsManager::shared()->selectedTimeZone().name());
            EXPECT_EQ(general->accessoryType(), platform::TableViewCellAccessoryType::DisclosureIndicator);
            EXPECT_FALSE(general->accessoryView());
        } else {
            EXPECT_TRUE(std::dynamic_pointer_cast<platform::Switch>(general->accessoryView()));
        }
        if (c.sections == 2) {
            EXPECT_EQ(cell(*screen, 1, 0)->textLabel()->text(), "Bokmål");
            EXPECT_EQ(cell(*screen, 1, 1)->textLabel()->text(), "Nynorsk");
            // Bokmål is expected to be ticked under nn-NO as well as nb-NO, so the tick does not
            // follow the device language here.
            EXPECT_EQ(cell(*screen, 1, 0)->accessoryType(), platform::TableViewCellAccessoryType::Checkmark);
            EXPECT_EQ(cell(*screen, 1, 1)->accessoryType(), platform::TableViewCellAccessoryType::None);
        }
    }
}

TEST_F(ZESettingsViewControllerTest, SwitchOnWithoutPermissionTurnsBackAndStoresOff)
{
    auto analytics = std::make_shared<RecordingAnalytics>();
    // setSink hands back the sink it replaces; the end of the test puts it back so that later
    // tests do not report to this recorder.
    auto previousSink = ZEAnalyticsManager::setSink(analytics);
    // The stored value and the switch must agree in each case, and the alert appears exactly when
    // both are off. An undecided permission counts as allowed at this point: the setting is stored
    // as on.
    struct Case {
        AuthorizationStatus status;
        bool stored;
        bool alert;
    } const cases[] = {
        {AuthorizationStatus::Denied, false, true},
        {AuthorizationStatus::Restricted, false, true},
        {AuthorizationStatus::NotDetermined, true, false},
        {AuthorizationStatus::AuthorizedWhenInUse, true, false},
    };
    for (const Case& c : cases) {
        auto provider = std::make_shared<platform::testing::ScriptedLocationProvider>(c.status);
        platform::ScopedLocationProvider scoped(provider);
        // Each pass starts from off. Without this, the on stored for NotDetermined would carry
        // over, and the next case would pass even if nothing were stored.
        ZESettingsManager::shared()->setIsLocationForecastEnabled(false);
        auto screen = open();
        auto toggle = std::dynamic_pointer_cast<platform::Switch>(cell(*screen, 0, 0)->accessoryView());
        ASSERT_TRUE(toggle);
        // Turning the switch in code stands for the user's move, and the handler is then called by
        // hand. On a refusal the handler must turn this same switch back off.
        toggle->setOn(true);
        screen->didChangeSwitchValue(*toggle);
        EXPECT_EQ(toggle->isOn(), c.stored) << int(c.status);
        EXPECT_EQ(ZESettingsManager::shared()->isLocationForecastEnabled(), c.stored) << int(c.status);
        EXPECT_EQ(screen->alert() != nullptr, c.alert) << int(c.status);
        if (screen->alert()) {
            EXPECT_EQ(screen->alert()->title(), ZELocalizationManager::localizedStringForKey("ZEAlertPositioningAccessTitle"));
            screen->alert()->tapButton(0);
        }
    }
    // Four cases give four events, so a refused attempt is tracked just like an accepted one, and
    // each handler call is reported once.
    EXPECT_EQ(analytics->events.size(), 4u);
    EXPECT_EQ(analytics->events.front(), "event settings_changed set_location_forecast");
    ZEAnalyticsManager::setSink(previousSink);
}

// Choosing the language that is already ticked stored nothing and offered no restart, so a device
// whose choice was never stored (Bokmål by default) could not keep Bokmål once Nynorsk was running.
TEST_F(ZESettingsViewControllerTest, TheLanguageTickedAlreadyIsStoredAndOffersTheRestart)
{
    launch("nb-NO");
    // The test only means something while no choice is stored, so that is asserted before the row
    // is picked.
    ASSERT_TRUE(platform::UserDefaults::standardUserDefaults()->objectForKey(kZESettingsManagerLanguageKey).isNull());
    auto screen = open();
    ASSERT_EQ(cell(*screen, 1, 0)->accessoryType(), platform::TableViewCellAccessoryType::Checkmark);
    screen->didSelectRowAtIndexPath(*screen->tableView(), {1, 0});
    // Read straight from the defaults: selectedLanguage() could answer Bokmål as its default and
    // hide that nothing was written.
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults()->objectForKey(kZESettingsManagerLanguageKey).asInteger(),
              ZESelectedLanguageBokmal);
    ASSERT_TRUE(screen->alert());
    EXPECT_EQ(screen->alert()->title(), ZELocalizationManager::localizedStringForKey("ZEAlertChangeLanguageTitle"));
    screen->alert()->tapButton(0);
}

TEST_F(ZESettingsViewControllerTest, NewLanguageIsStoredAndYesEndsTheApplicationNormally)
{
    auto recorder = std::make_shared<EndRecorder>();
    platform::Application application(recorder);
    application.launch();
    // The button index doubles as the expected count: 0 is No and leaves the count at 0, 1 is Yes
    // and brings it to 1. No has to come first, because the recorder and the application are
    // shared by both passes and never reset.
    for (int answer : {0, 1}) {
        // Each pass starts again with Bokmål stored, since the pass before left Nynorsk behind and
        // picking it would no longer be a change.
        launch("nn-NO", ZESelectedLanguageBokmal);
        auto screen = open();
        screen->didSelectRowAtIndexPath(*screen->tableView(), {1, 1});
        EXPECT_EQ(ZESettingsManager::shared()->selectedLanguage(), ZESelectedLanguageNynorsk);
        EXPECT_EQ(cell(*screen, 1, 1)->accessoryType(), platform::TableViewCellAccessoryType::Checkmark);
        ASSERT_TRUE(screen->alert());
        EXPECT_EQ(screen->alert()->buttonTitleAtIndex(1), ZELocalizationManager::localizedStringForKey("ZECommonYes"));
        screen->alert()->tapButton(answer);
        // No keeps the stored choice and the application running; Yes ends it the normal way.
        EXPECT_EQ(recorder->ends, answer);
        EXPECT_EQ(application.isTerminated(), answer == 1);
        EXPECT_EQ(ZESettingsManager::shared()->selectedLanguage(), ZESelectedLanguageNynorsk);
    }
}

TEST_F(ZESettingsViewControllerTest, TimeZoneListShowsTheCurrentZoneAndStoresTheChoice)
{
    ScopedIdiom pad(UserInterfaceIdiom::Pad);
    ZESettingsManager::shared()->setTimeZoneName("Europe/Oslo");
    auto settings = open();
    // The row is selected in the table and the screen's handler is called as a separate step.
    settings->tableView()->selectRowAtIndexPath(platform::IndexPath{0, 0});
    settings->didSelectRowAtIndexPath(*settings->tableView(), {0, 0});
    // The cast checks two things at once: that a new screen was pushed, and that it is the zone
    // list.
    auto zones = std::dynamic_pointer_cast<ZESettingsTimeZoneViewController>(navigation_->topViewController());
    ASSERT_TRUE(zones);
    zones->view();
    EXPECT_EQ(zones->title(), ZELocalizationManager::localizedStringForKey("ZETimeZoneViewControllerTitle"));
    // The row is optional, so it is asserted before being dereferenced below.
    ASSERT_TRUE(zones->rowOfCurrentTimeZone());
    const int oslo = *zones->rowOfCurrentTimeZone();
    EXPECT_EQ(zones->availableTimeZones().at(static_cast<std::size_t>(oslo)), "Europe/Oslo");
    EXPECT_EQ(zones->cellForRowAtIndexPath(*zones->tableView(), {0, oslo})->accessoryType(),
              platform::TableViewCellAccessoryType::Checkmark);
    // The current zone's row stands in the middle.
    const platform::Rect row = zones->tableView()->rectForRowAtIndexPath({0, oslo});
    // The content offset is the top of the visible part, so adding half the table's height gives
    // the middle of what is shown.
    const double middle = zones->tableView()->contentOffset().y + zones->tableView()->bounds().size.height / 2;
    // The row's centre may be off by up to one row height.
    EXPECT_NEAR(row.origin.y + row.size.height / 2, middle, row.size.height);

    int notified = 0;
    // The observer captures a local counter by reference, so it has to be removed before the test
    // ends.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kZESettingsManagerDidChangeTimeZoneNotification, nullptr, nullptr, [&](const platform::Notification&) { ++notified; });
    // The row number is worked out from the position found, so the test does not depend on where
    // the list places Tokyo. The iterators come from separate calls, which requires
    // availableTimeZones() to hand out the same container each time.
    const auto it = std::find(zones->availableTimeZones().begin(), zones->availableTimeZones().end(), "Asia/Tokyo");
    ASSERT_NE(it, zones->availableTimeZones().end());
    zones->didSelectRowAtIndexPath(*zones->tableView(), {0, static_cast<int>(it - zones->availableTimeZones().begin())});
    // One choice must notify exactly once and also bring the settings screen back to the top.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(navigation_->topViewController(), settings);
    EXPECT_EQ(ZESettingsManager::shared()->selectedTimeZone().name(), "Asia/Tokyo");
    // The callback is called by hand before the row is read, standing for the screen's return to
    // view.
    settings->viewWillAppear(false);
    EXPECT_EQ(settings->tableView()->cellForRowAtIndexPath({0, 0})->detailTextLabel()->text(), "Asia/Tokyo");
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// A device zone the list does not name left the list scrolling to a row that does not exist. (A
// fixed offset other than Greenwich time's: GMT itself has its row.)
TEST_F(ZESettingsViewControllerTest, ZoneMissingFromTheListScrollsNowhere)
{
    // Starts from a copy of the current profile, so only the zone differs.
    platform::DeviceProfile profile = platform::DeviceProfile::current();
    profile.timeZoneName = "GMT+05:30";
    platform::DeviceProfile::setCurrent(profile);
    // Confirms that the zone name was understood: 5 hours and 30 minutes are 19800 seconds.
    ASSERT_EQ(platform::TimeZone::defaultTimeZone().secondsFromGMT(), 5 * 3600 + 30 * 60);
    auto zones = ZESettingsTimeZoneViewController::make();
    zones->view();
    // The zone must have a name and the list must have rows; otherwise the missing row below would
    // prove nothing.
    ASSERT_FALSE(zones->currentTimeZone().empty());
    EXPECT_FALSE(zones->rowOfCurrentTimeZone()) << zones->currentTimeZone();
    EXPECT_FALSE(zones->availableTimeZones().empty());
    // An offset of 0 means that the list still stands at its top.
    EXPECT_EQ(zones->tableView()->contentOffset().y, 0);
}

} // namespace
