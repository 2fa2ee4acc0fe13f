#include "app/ZELocalizationManager.h"

#include "app/String+ZE.h"
#include "tests/app/SettingsFixture.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <filesystem>
#include <fstream>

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

// The weekday number used to follow the device's region, where Monday is 2 in an American one: a
// Norwegian-speaking device set to the United States named every day after the next.
TEST_F(ZELocalizationManagerTest, NynorskDayNamesDoNotDependOnTheDeviceRegion)
{
    launch("nb-NO", ZESelectedLanguageNynorsk);
    const std::string expected[] = {"Måndag", "Tysdag", "Onsdag", "Torsdag", "Fredag", "Laurdag", "Sundag"};
    for (const char* locale : {"nb_NO", "en_US", "ar_EG"}) {
        setDeviceLocale(locale);
        for (int day = 0; day < 7; ++day) {
            EXPECT_EQ(stringWithLocalizedDayNameForDate(kMonday.dateByAddingTimeInterval(day * 86400.0)), expected[day])
                << locale << " day " << day;
        }
        EXPECT_EQ(stringWithShortDayNameForDate(kMonday), "Mån.") << locale;
    }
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

// A small bundle of our own, so that each table holds exactly what a case needs: a key the Bokmål
// and English tables have and the Nynorsk one lacks, and a Nynorsk table that can be made unreadable.
class ZELocalizationManagerSmallTableTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        root_ = std::filesystem::path(resources_.path()) / "resources";
        writeTable("en", "\"ZEGreeting\" = \"Hello\";\n\"ZEOnlyInBokmal\" = \"Not in Nynorsk\";\n");
        writeTable("nb", "\"ZEGreeting\" = \"Hei\";\n\"ZEOnlyInBokmal\" = \"Bare på bokmål\";\n");
        writeTable("nn", "/* Nynorsk */\n\"ZEGreeting\" = \"Hei på deg\";\n");
        resourcesVariable_.emplace("ZE_RESOURCES", root_.string());
        SettingsFixture::SetUp();
    }

    void TearDown() override
    {
        resourcesVariable_.reset();
        SettingsFixture::TearDown();
    }

    void writeTable(const std::string& language, const std::string& text)
    {
        const std::filesystem::path folder = root_ / (language + ".lproj");
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Localizable.strings", std::ios::trunc) << text;
    }

    platform::testing::TemporaryContainer resources_;
    std::filesystem::path root_;
    std::optional<platform::testing::ScopedEnvironmentVariable> resourcesVariable_;
};

TEST_F(ZELocalizationManagerSmallTableTest, NynorskFallsBackToTheKeyNeverToBokmal)
{
    struct Case {
        const char* deviceLanguage;
        std::int64_t choice;
        const char* key;
        const char* expected;
    } cases[] = {
        {"nb-NO", ZESelectedLanguageNynorsk, "ZEGreeting", "Hei på deg"},
        // In the Bokmål and English tables, not in the Nynorsk one: the key, not the Bokmål text.
        {"nb-NO", ZESelectedLanguageNynorsk, "ZEOnlyInBokmal", "ZEOnlyInBokmal"},
        {"nn-NO", ZESelectedLanguageNynorsk, "ZEOnlyInBokmal", "ZEOnlyInBokmal"},
        {"nb-NO", ZESelectedLanguageNynorsk, "ZEInNoTable", "ZEInNoTable"},
        {"nb-NO", ZESelectedLanguageBokmal, "ZEOnlyInBokmal", "Bare på bokmål"},
        {"nb-NO", ZESelectedLanguageBokmal, "ZEInNoTable", "ZEInNoTable"},
        // Nynorsk chosen on a device that is not Norwegian: the device's language.
        {"en-GB", ZESelectedLanguageNynorsk, "ZEGreeting", "Hello"},
        {"en-GB", ZESelectedLanguageNynorsk, "ZEOnlyInBokmal", "Not in Nynorsk"},
    };
    for (const Case& c : cases) {
        launch(c.deviceLanguage, c.choice);
        EXPECT_EQ(ZELocalizationManager::localizedStringForKey(c.key), c.expected)
            << c.deviceLanguage << " choice " << c.choice << ": " << c.key;
    }
}

TEST_F(ZELocalizationManagerSmallTableTest, AnUnreadableTableGivesKeysAndIsReadAgainNextTime)
{
    writeTable("nn", "\"ZEGreeting\" = ");
    launch("nb-NO", ZESelectedLanguageNynorsk);
    EXPECT_EQ(ZELocalizationManager::localizedDictionaryForNynorsk(), nullptr);
    EXPECT_EQ(ZELocalizationManager::localizedStringForKey("ZEGreeting"), "ZEGreeting");

    // Nothing was kept for the table that failed, so the next lookup reads the file again.
    writeTable("nn", "\"ZEGreeting\" = \"Hei på deg\";\n");
    EXPECT_EQ(ZELocalizationManager::localizedStringForKey("ZEGreeting"), "Hei på deg");
    const auto table = ZELocalizationManager::localizedDictionaryForNynorsk();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->size(), 1u);

    // A table once read is served from memory: changing the file no longer matters.
    writeTable("nn", "\"ZEGreeting\" = \"Endra\";\n");
    EXPECT_EQ(ZELocalizationManager::localizedStringForKey("ZEGreeting"), "Hei på deg");
    EXPECT_EQ(ZELocalizationManager::localizedDictionaryForNynorsk(), table);
}

} // namespace
