/*
 * Checks what the settings manager stores, announces and derives over a series of launches, where
 * each launch gives a new manager on the settings kept by the one before. The tests cover the
 * position forecast switch and its first-launch default, the language rules and the choice of time
 * zone. A recorder listens for the notifications, and some tests read the stored values behind the
 * manager's back to see what was really written. Changes made during a run are checked on the
 * running manager and, where it matters, again after another launch.
 */
#include "app/ZESettingsManager.h"

#include "platform/foundation/PropertyListSerialization.h"
#include "tests/app/SettingsFixture.h"

#include <optional>

#include <vector>

namespace {

class ZESettingsManagerTest : public SettingsFixture {
protected:
    // Names of the notifications posted while it lives, in order.
    struct Recorder {
        // The observers capture this, so a Recorder has to stay where it was made: a copy would
        // leave them writing to the first object.
        Recorder()
        {
            for (const char* name : {kZESettingsManagerDidChangeLocationForecastNotification,
                     kZESettingsManagerDidChangeTimeZoneNotification}) {
                tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(name, nullptr, nullptr,
                    [this](const platform::Notification& n) {
                        names.push_back(n.name());
                        // Only a notification that carries a time zone adds to zones, so the
                        // entries of names and zones do not match by index.
                        if (auto zone = n.object<platform::TimeZone>())
                            zones.push_back(zone->name());
                    }));
            }
        }
        std::vector<std::shared_ptr<platform::NotificationCenter::Token>> tokens;
        std::vector<std::string> names;
        std::vector<std::string> zones;
    };
};

TEST_F(ZESettingsManagerTest, FirstLaunchTurnsThePositionForecastOnAndLaterLaunchesKeepTheUsersChoice)
{
    // Made before the launch, because the switch is announced while the launch is running.
    Recorder recorder;
    auto first = launch("nb-NO");
    EXPECT_TRUE(first->isLocationForecastEnabled());
    EXPECT_EQ(recorder.names, std::vector<std::string>{kZESettingsManagerDidChangeLocationForecastNotification});

    first->setIsLocationForecastEnabled(false);
    // Cleared so that a second launch that turned the switch on again would show up as a new name.
    recorder.names.clear();
    auto second = launch("nb-NO");
    EXPECT_FALSE(second->isLocationForecastEnabled());
    EXPECT_TRUE(recorder.names.empty());
}

// The first start-up is stored in one write: by the time the switch is announced the file holds
// the switch and the mark that the first start-up was handled, and no other write follows.
TEST_F(ZESettingsManagerTest, FirstLaunchIsStoredInOneWrite)
{
    const std::string file = platform::UserDefaults::initWithSuiteName("group.no.ze.weather")->filePath();
    // Stays empty if nothing is announced, which the assertion after the launch catches before the
    // value is read.
    std::optional<platform::Value> storedWhenAnnounced;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kZESettingsManagerDidChangeLocationForecastNotification, nullptr, nullptr, [&](const platform::Notification&) {
            // Reads the file from inside the notification, which freezes what was on disk at that
            // very moment.
            storedWhenAnnounced = platform::PropertyListSerialization::propertyListWithContentsOfFile(file).value();
        });
    launch("nb-NO");
    ASSERT_TRUE(storedWhenAnnounced);
    EXPECT_EQ((*storedWhenAnnounced)[kZESettingsManagerIsLocationForecastEnabledKey], platform::Value(true));
    EXPECT_EQ((*storedWhenAnnounced)[kZESettingsManagerIsFirstStartupKey], platform::Value(true));
    // The file after the launch must equal the snapshot, so a later write that changed it would
    // show here.
    EXPECT_EQ(platform::PropertyListSerialization::propertyListWithContentsOfFile(file).value(), *storedWhenAnnounced);
}

TEST_F(ZESettingsManagerTest, SwitchIsKeptInTheApplicationGroupSuite)
{
    auto settings = launch("nb-NO");
    settings->setIsLocationForecastEnabled(false);
    auto group = platform::UserDefaults::initWithSuiteName("group.no.ze.weather");
    EXPECT_EQ(group->objectForKey(kZESettingsManagerIsLocationForecastEnabledKey), platform::Value(false));
    // The value is true once the first start-up has been dealt with, not while it is still to
    // come.
    EXPECT_EQ(group->objectForKey(kZESettingsManagerIsFirstStartupKey), platform::Value(true));
}

TEST_F(ZESettingsManagerTest, LanguageRules)
{
    // The rows show the rule: Nynorsk or Bokmål is reported only on a device that counts as
    // Norwegian. There the stored choice decides, and no choice means Bokmål. On other devices
    // both answers are false whatever was chosen.
    struct Case {
        const char* deviceLanguage;
        std::optional<std::int64_t> choice;
        bool norwegian, nynorsk, bokmal;
    } cases[] = {
        {"nb-NO", ZESelectedLanguageNynorsk, true, true, false},
        {"nb-NO", ZESelectedLanguageBokmal, true, false, true},
        {"nb-NO", std::nullopt, true, false, true},
        {"nn-NO", ZESelectedLanguageNynorsk, true, true, false},
        {"no", ZESelectedLanguageNynorsk, false, false, false},
        {"se-NO", ZESelectedLanguageNynorsk, false, false, false}, // "-no" is tested case-sensitively
        {"en-GB", ZESelectedLanguageNynorsk, false, false, false},
        {"en-GB", ZESelectedLanguageBokmal, false, false, false},
    };
    for (const Case& c : cases) {
        auto settings = launch(c.deviceLanguage, c.choice);
        EXPECT_EQ(settings->isDeviceUsingNorwegian(), c.norwegian) << c.deviceLanguage;
        // A missing choice is printed as -1 in the failure message.
        EXPECT_EQ(settings->isAppUsingNorwegianNynorsk(), c.nynorsk) << c.deviceLanguage << " choice " << c.choice.value_or(-1);
        EXPECT_EQ(settings->isAppUsingNorwegianBokmal(), c.bokmal) << c.deviceLanguage << " choice " << c.choice.value_or(-1);
    }
}

TEST_F(ZESettingsManagerTest, DeviceLanguageQueries)
{
    auto settings = launch("nb-NO");
    EXPECT_EQ(settings->selectedDeviceLanguage(), "nb-NO");
    EXPECT_TRUE(settings->isDeviceLanguageSelected("nb"));
    EXPECT_FALSE(settings->isDeviceLanguageSelected("NB"));
    // An empty string is found in every string, so a plain prefix or substring test would say true
    // here.
    EXPECT_FALSE(settings->isDeviceLanguageSelected(""));
}

TEST_F(ZESettingsManagerTest, ALanguageChosenDuringARunTakesEffectAtTheNextLaunch)
{
    auto settings = launch("nb-NO");
    settings->setSelectedLanguage(ZESelectedLanguageNynorsk);
    EXPECT_EQ(settings->selectedLanguage(), ZESelectedLanguageNynorsk);
    // The session language was settled at launch, as Bokmål since nothing had been chosen. The new
    // choice is stored and shows in selectedLanguage, but the running app keeps its language.
    EXPECT_EQ(settings->sessionLanguage(), ZESelectedLanguageBokmal);
    EXPECT_FALSE(settings->isAppUsingNorwegianNynorsk());

    EXPECT_TRUE(launch("nb-NO")->isAppUsingNorwegianNynorsk());
}

TEST_F(ZESettingsManagerTest, TimeZoneChoice)
{
    Recorder recorder;
    auto settings = launch("nb-NO");
    // Drops the announcement of the first launch, so that the comparison below sees the time zone
    // change alone.
    recorder.names.clear();
    EXPECT_EQ(settings->selectedTimeZone().name(), "Europe/Oslo");

    settings->setTimeZoneName("America/New_York");
    EXPECT_EQ(settings->selectedTimeZone().name(), "America/New_York");
    EXPECT_EQ(recorder.names, std::vector<std::string>{kZESettingsManagerDidChangeTimeZoneNotification});
    EXPECT_EQ(recorder.zones, std::vector<std::string>{"America/New_York"});

    // A stored name the platform does not know falls back to the device's zone.
    settings->setTimeZoneName("Mars/Olympus_Mons");
    EXPECT_EQ(settings->selectedTimeZone().name(), "Europe/Oslo");
    // The empty name takes the same fallback, so it works as a return to the device's zone.
    settings->setTimeZoneName("");
    EXPECT_EQ(settings->selectedTimeZone().name(), "Europe/Oslo");

    EXPECT_FALSE(settings->availableTimeZones().empty());
}

} // namespace
