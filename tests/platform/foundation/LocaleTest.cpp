#include "platform/foundation/Locale.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform;

TEST(LocaleTest, IdentifiersAreCanonicalised)
{
    const std::pair<const char*, const char*> cases[] = {
        {"nb_NO", "nb_NO"},   {"nb-NO", "nb_NO"},         {"nb_NO.UTF-8", "nb_NO"}, {"de_DE.UTF-8@euro", "de_DE"},
        {"C", "en_US_POSIX"}, {"POSIX", "en_US_POSIX"},   {"C.UTF-8", "en_US_POSIX"}, {"en", "en"},
        {"", "en_US_POSIX"},  {"sr-Latn-RS", "sr_Latn_RS"},
    };
    for (const auto& [text, identifier] : cases)
        EXPECT_EQ(Locale(text).identifier(), identifier) << text;
    EXPECT_EQ(Locale::canonicalLanguageIdentifierFromString("nb_NO"), "nb-NO");
}

TEST(LocaleTest, PartsOfTheIdentifier)
{
    const Locale nb("nb_NO");
    EXPECT_EQ(nb.languageCode(), "nb");
    EXPECT_EQ(nb.countryCode(), "NO");
    EXPECT_EQ(nb.scriptCode(), "");
    EXPECT_EQ(Locale("nn").countryCode(), "");
    EXPECT_EQ(Locale("sr_Latn_RS").scriptCode(), "Latn");
    EXPECT_EQ(nb.displayNameForLanguage(nb), "norsk bokmål");
    EXPECT_EQ(nb.displayNameForLanguage(Locale("en")), "Norwegian Bokmål");
}

TEST(LocaleTest, PreferredLanguagesFromTheHookOrTheEnvironment)
{
    Locale::setPreferredLanguagesProvider([] { return std::vector<std::string>{"nn-NO", "nb-NO"}; });
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"nn-NO", "nb-NO"}));
    Locale::setPreferredLanguagesProvider({});

    const char* savedLanguage = std::getenv("LANGUAGE");
    const std::string language = savedLanguage ? savedLanguage : "";
    ::setenv("LANGUAGE", "nb_NO:en_GB", 1);
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"nb-NO", "en-GB"}));
    ::setenv("LANGUAGE", "C", 1);  // "C" names no language: fall through to the locale, then English
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"en"}));
    if (savedLanguage)
        ::setenv("LANGUAGE", language.c_str(), 1);
    else
        ::unsetenv("LANGUAGE");
}

TEST(LocaleTest, CurrentLocaleFromTheHook)
{
    Locale::setCurrentLocale(Locale("nb_NO"));
    EXPECT_EQ(Locale::currentLocale().identifier(), "nb_NO");
    Locale::setCurrentLocale(std::nullopt);
    EXPECT_FALSE(Locale::currentLocale().identifier().empty());
}
