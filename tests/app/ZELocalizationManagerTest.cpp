#include "app/ZELocalizationManager.h"

#include "app/String+ZE.h"
#include "tests/app/SettingsFixture.h"

namespace {

// 2026-01-05 12:00 UTC, a Monday.
constexpr platform::Date kMonday(788961600.0 + 4 * 86400.0);

using ZELocalizationManagerTest = SettingsFixture;

TEST_F(ZELocalizationManagerTest, NynorskRunReadsTheNynorskTable)
{
    launch("nb-NO", ZESelectedLanguageNynorsk);
    EXPECT_EQ(ZELocalizationManager::localizedStringForKey("ZEAccessibilityLoadingData"), "Hentar data");
    // A key the Nynorsk table lacks comes back as the key, not as the Bokmål text.
    EXPECT_EQ(ZELocalizationManager::localizedStringForKey("ZECommonOnlyInBokmal"), "ZECommonOnlyInBokmal");
}

TEST_F(ZELocalizationManagerTest, OtherRunsFollowTheDeviceLanguage)
{
    struct Case {
        const char* deviceLanguage;
        std::int64_t choice;
        const char* expected;
    } cases[] = {
        {"nb-NO", ZESelectedLanguageBokmal, "Henter data"},
        // Nynorsk chosen on a device that does not speak Norwegian: the device language wins.
        {"en-GB", ZESelectedLanguageNynorsk, "Loading data"},
        {"en-GB", ZESelectedLanguageBokmal, "Loading data"},
    };
    for (const Case& c : cases) {
        launch(c.deviceLanguage, c.choice);
        EXPECT_EQ(ZELocalizationManager::localizedStringForKey("ZEAccessibilityLoadingData"), c.expected)
            << c.deviceLanguage << " choice " << c.choice;
        EXPECT_EQ(ZELocalizationManager::localizedStringForKey("ZENoSuchKey"), "ZENoSuchKey");
    }
}

TEST_F(ZELocalizationManagerTest, ChoiceMadeDuringARunChangesNothingUntilTheNextLaunch)
{
    auto settings = launch("nb-NO", ZESelectedLanguageBokmal);
    settings->setSelectedLanguage(ZESelectedLanguageNynorsk);
    EXPECT_EQ(ZELocalizationManager::localizedStringForKey("ZEAccessibilityLoadingData"), "Henter data");
    launch("nb-NO");
    EXPECT_EQ(ZELocalizationManager::localizedStringForKey("ZEAccessibilityLoadingData"), "Hentar data");
}

TEST_F(ZELocalizationManagerTest, TablesAreReadOnceAndMissingOnesAreNotKept)
{
    const auto first = ZELocalizationManager::localizedDictionaryForNynorsk();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(ZELocalizationManager::localizedDictionaryForNynorsk(), first);
    EXPECT_EQ(ZELocalizationManager::localizedDictionaryForKey("xx"), nullptr);
    EXPECT_EQ(ZELocalizationManager::localizedDictionaryForKey("../nn"), nullptr);
}

TEST_F(ZELocalizationManagerTest, DayNamesInANynorskRun)
{
    launch("nb-NO", ZESelectedLanguageNynorsk);
    setDeviceLocale("nb_NO");
    EXPECT_EQ(stringWithLocalizedDayNameForDate(kMonday), "Måndag");
    EXPECT_EQ(stringWithDayNameForDate(kMonday), "Måndag");
    // Three letters and a full stop, "å" counted as one.
    EXPECT_EQ(stringWithShortDayNameForDate(kMonday), "Mån.");
    EXPECT_EQ(stringWithShortDayNameForDate(kMonday.dateByAddingTimeInterval(6 * 86400.0)), "Sun.");
}

TEST_F(ZELocalizationManagerTest, DayNamesFromTheDeviceLocale)
{
    launch("en-GB", ZESelectedLanguageNynorsk);
    setDeviceLocale("en_GB");
    EXPECT_EQ(stringWithDayNameForDate(kMonday), "Monday");
    EXPECT_EQ(stringWithShortDayNameForDate(kMonday), "Mon");
    setDeviceLocale("nb_NO");
    EXPECT_EQ(stringWithDayNameForDate(kMonday), "Mandag");
    // Norwegian short names carry a full stop ("man."): four characters, brought to three and a stop.
    EXPECT_EQ(stringWithShortDayNameForDate(kMonday), "Man.");
}

} // namespace
