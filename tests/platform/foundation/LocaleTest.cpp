/*
 * Checks how Locale brings identifier text into one form, splits it into parts, and picks the
 * preferred languages and the current locale. Both choices can be overridden through static
 * setters whose effect outlasts the call, so each test that sets an override clears it again
 * before it ends.
 */
#include "platform/foundation/Locale.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

using platform::testing::ScopedEnvironmentVariable;

using namespace platform;

TEST(LocaleTest, IdentifiersAreCanonicalised)
{
    const std::pair<const char*, const char*> cases[] = {
        {"nb_NO", "nb_NO"},   {"nb-NO", "nb_NO"},         {"nb_NO.UTF-8", "nb_NO"}, {"de_DE.UTF-8@euro", "de_DE"},
        {"C", "en_US_POSIX"}, {"POSIX", "en_US_POSIX"},   {"C.UTF-8", "en_US_POSIX"}, {"en", "en"},
        {"", "en_US_POSIX"},  {"sr-Latn-RS", "sr_Latn_RS"},
    };
    // More identifiers than a thread remembers, asked for again forwards and backwards: each still
    // comes out as it did the first time.
    for (int pass = 0; pass < 3; ++pass) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // Pass 1 walks the ten cases backwards: i = 0 picks index 9 and i = 9 picks index 0.
            const auto& [text, identifier] = cases[pass == 1 ? std::size(cases) - 1 - i : i];
            EXPECT_EQ(Locale(text).identifier(), identifier) << text << ", pass " << pass;
        }
    }
    EXPECT_EQ(Locale::canonicalLanguageIdentifierFromString("nb_NO"), "nb-NO");
}

TEST(LocaleTest, PartsOfTheIdentifier)
{
    const Locale nb("nb_NO");
    EXPECT_EQ(nb.languageCode(), "nb");
    EXPECT_EQ(nb.countryCode(), "NO");
    // A part the identifier lacks reads as an empty string, not as an error.
    EXPECT_EQ(nb.scriptCode(), "");
    EXPECT_EQ(Locale("nn").countryCode(), "");
    EXPECT_EQ(Locale("sr_Latn_RS").scriptCode(), "Latn");
    // The argument is the locale the name is written in; the object supplies the language being
    // named.
    EXPECT_EQ(nb.displayNameForLanguage(nb), "norsk bokmål");
    EXPECT_EQ(nb.displayNameForLanguage(Locale("en")), "Norwegian Bokmål");
}

TEST(LocaleTest, PreferredLanguagesFromTheHookOrTheEnvironment)
{
    Locale::setPreferredLanguagesProvider([] { return std::vector<std::string>{"nn-NO", "nb-NO"}; });
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"nn-NO", "nb-NO"}));
    // An empty function removes the provider. Without this the environment cases below would still
    // get its two languages.
    Locale::setPreferredLanguagesProvider({});

    {
        ScopedEnvironmentVariable language("LANGUAGE", "nb_NO:en_GB");
        EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"nb-NO", "en-GB"}));
    }
    // "C" names no language: fall through to the locale, then English.
    ScopedEnvironmentVariable language("LANGUAGE", "C");
    // LC_ALL and LC_MESSAGES are given no value, so that settings of the machine running the test
    // cannot take the place of LANG.
    ScopedEnvironmentVariable all("LC_ALL", std::nullopt);
    ScopedEnvironmentVariable messages("LC_MESSAGES", std::nullopt);
    ScopedEnvironmentVariable lang("LANG", "C.UTF-8");
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"en"}));
    ScopedEnvironmentVariable norwegian("LANG", "nn_NO.UTF-8");
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"nn-NO"}));
}

TEST(LocaleTest, CurrentLocaleFromTheHook)
{
    Locale::setCurrentLocale(Locale("nb_NO"));
    EXPECT_EQ(Locale::currentLocale().identifier(), "nb_NO");
    // With the override cleared the result depends on the machine, so only a non-empty identifier
    // can be expected.
    Locale::setCurrentLocale(std::nullopt);
    EXPECT_FALSE(Locale::currentLocale().identifier().empty());
}
