/*
 * Checks the language, locale and country code that SVCLocale derives from preferred languages and
 * a locale. The locale set with setCurrentLocale outlives the object under test, so TearDown
 * resets the shared instances between tests.
 */
#include "services/remoteconfig/SVCLocale.h"

#include "platform/core/SharedInstances.h"

#include <gtest/gtest.h>

namespace {

using zvr::SVCLocale;

class SVCLocaleTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SharedInstances::resetAll(); }
};

TEST_F(SVCLocaleTest, ServiceLanguageFromPreferredLanguagesAndLocale)
{
    struct Case {
        std::vector<std::string> languages;
        const char* locale;
        const char* language;
        const char* ravovaLocale;
    };
    // A bare "pt" takes its region from the locale, "zh-Hant" gives up its script for the region,
    // and "nb" becomes "no", which then turns nb_NO into no_NO. Without preferred languages the
    // locale's own language is used and its "@" part is dropped.
    const Case cases[] = {
        {{"nb-NO"}, "nb_NO", "nb-NO", "nb_NO"},
        {{"nb", "en"}, "nb_NO", "no", "no_NO"},
        {{"pt"}, "pt_BR", "pt-BR", "pt_BR"},
        {{"pt"}, "pt_PT", "pt-PT", "pt_PT"},
        {{"zh-Hant"}, "zh_HK", "zh-HK", "zh_HK"},
        {{"zh-Hant"}, "zh_TW", "zh-TW", "zh_TW"},
        {{"he"}, "he_IL", "iw", "iw_IL"},
        {{}, "en_GB@calendar=buddhist", "en", "en_GB"},
        {{"de"}, "de", "de", "de"},
    };
    for (const Case& c : cases) {
        SVCLocale::setCurrentLocale(c.locale);
        SVCLocale locale;
        std::string language = locale.ravovaLanguageWithAppleLanguages(c.languages);
        EXPECT_EQ(language, c.language) << c.locale;
        EXPECT_EQ(SVCLocale::ravovaLocaleWithRavovaLanguage(language, c.locale), c.ravovaLocale) << c.locale;
    }
}

TEST_F(SVCLocaleTest, CountryCodes)
{
    EXPECT_EQ(SVCLocale::countryCodeForLocale("en_GB"), "uk");
    EXPECT_EQ(SVCLocale::countryCodeForLocale("nb_NO"), "no");
    EXPECT_EQ(SVCLocale::countryCodeForLocale("de"), "us");
    EXPECT_EQ(SVCLocale::countryCodeForLocale("x_Y"), "us") << "a region shorter than two letters";
    EXPECT_EQ(SVCLocale::countryCodeForLocale(std::nullopt), "us");
    EXPECT_EQ(SVCLocale::countryCodeForRegion("GB"), "uk");
    EXPECT_EQ(SVCLocale::countryCodeForRegion("NO"), "no");
    EXPECT_EQ(SVCLocale::countryCodeForRegion(std::nullopt), "us");
    // A language alone gives no country: "nb" falls back to "us", not "no".
    EXPECT_EQ(SVCLocale::countryCodeForLanguage("nb"), "us");
}

TEST_F(SVCLocaleTest, ShortLanguageKeepsThePlatformLocale)
{
    // A one-letter language is too short to use, so the locale comes back untouched, "@" part
    // included.
    EXPECT_EQ(SVCLocale::ravovaLocaleWithRavovaLanguage("x", "nb_NO@x=y"), "nb_NO@x=y");
}

TEST_F(SVCLocaleTest, TablesAndLegalDocumentsLanguage)
{
    EXPECT_EQ(SVCLocale::defaultAppleToRavovaMapping().size(), 4U);
    ASSERT_EQ(SVCLocale::legalDocsLanguages().size(), 61U);
    EXPECT_EQ(SVCLocale::legalDocsLanguages().front(), "en");
    EXPECT_EQ(SVCLocale::legalDocsLanguages().back(), "fr-CA");
    EXPECT_EQ(SVCLocale::legalDocsLanguageForPreferences({"pt-PT"}), "pt-PT");
    EXPECT_EQ(SVCLocale::legalDocsLanguageForPreferences({"xx"}), "en");
}

TEST_F(SVCLocaleTest, SetCurrentLocaleAndBack)
{
    SVCLocale::setCurrentLocale("nb_NO");
    EXPECT_EQ(SVCLocale::currentLocale(), "nb_NO");
    EXPECT_EQ(SVCLocale::currentLocaleCountryCode(), "NO");
    // Clearing the override leaves a locale that depends on the machine, so no particular name is
    // expected.
    SVCLocale::setCurrentLocale(std::nullopt);
    EXPECT_NE(SVCLocale::currentLocale(), "");
}

} // namespace
