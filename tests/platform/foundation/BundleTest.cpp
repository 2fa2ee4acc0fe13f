/*
 * Reads a small bundle from the source tree and checks how the preferred languages steer its
 * strings and resource paths. The languages come from the process-wide device profile, which a
 * test replaces before it asks the bundle; the same bundle object follows a later change. The main
 * bundle is shared as well, so its test resets the shared instances after changing the
 * environment.
 */
#include "platform/foundation/Bundle.h"
#include "platform/core/SharedInstances.h"
#include "platform/foundation/DeviceProfile.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/SourceTree.h"

#include <gtest/gtest.h>

using namespace platform;
using platform::testing::ScopedEnvironmentVariable;

namespace {

const std::string kFixtures = platform::testing::sourceTree() + "/tests/platform/foundation/fixtures/TestBundle";

class BundleTest : public ::testing::Test {
protected:
    // The device profile and the main bundle are shared by the whole process, so each test ends by
    // resetting the shared state.
    void TearDown() override { platform::SharedInstances::resetAll(); }

    static void preferLanguages(std::vector<std::string> languages)
    {
        // Starts from a default profile, so that nothing but the languages is set by the test.
        DeviceProfile profile;
        profile.preferredLanguages = std::move(languages);
        DeviceProfile::setCurrent(profile);
    }
};

} // namespace

TEST_F(BundleTest, ChoosesTheLocalisationByLanguageThenDevelopmentRegion)
{
    // The result is the first preference that can be met, followed by the development region. With
    // nn-NO and nb-NO only nn is taken, although nb is available too; sv-SE has no match, so nn is
    // used; de-DE leaves just en. "nb_no" shows that separator and case do not matter.
    const std::vector<std::string> available = {"en", "nb", "nn"};
    const struct {
        std::vector<std::string> preferences;
        std::vector<std::string> expected;
    } cases[] = {
        {{"nb-NO"}, {"nb", "en"}},
        {{"nn-NO", "nb-NO"}, {"nn", "en"}},
        {{"en-GB"}, {"en"}},
        {{"nb_no"}, {"nb", "en"}},
        {{"sv-SE", "nn"}, {"nn", "en"}},
        {{"de-DE"}, {"en"}},
        {{}, {"en"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bundle::preferredLocalizationsFromArray(available, c.preferences, "en"), c.expected)
            << ::testing::PrintToString(c.preferences);
    // An exact match goes before the plain language.
    EXPECT_EQ(Bundle::preferredLocalizationsFromArray({"en", "en-GB"}, {"en-GB"}, "en"), (std::vector<std::string>{"en-GB", "en"}));
    // Neither de nor the development region en is available, so the one that exists is used.
    EXPECT_EQ(Bundle::preferredLocalizationsFromArray({"nb"}, {"de"}, "en"), (std::vector<std::string>{"nb"}));
}

TEST_F(BundleTest, ReadsTheInfoDictionaryAndLocalisations)
{
    auto bundle = Bundle::bundleWithPath(kFixtures);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundleIdentifier(), "no.ze.weather.tests");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleShortVersionString"), Value("1.0"));
    EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Missing").isNull());
    EXPECT_EQ(bundle->localizations(), (std::vector<std::string>{"en", "nb", "nn"}));
    EXPECT_EQ(bundle->developmentLocalization(), "en");
    EXPECT_FALSE(Bundle::bundleWithPath(kFixtures + "/none"));
}

TEST_F(BundleTest, LocalizedStringsFollowThePreferredLanguageWithFallbacks)
{
    auto bundle = Bundle::bundleWithPath(kFixtures);
    preferLanguages({"nb-NO"});
    EXPECT_EQ(bundle->localizedStringForKey("ZECommonNow"), "Nå");
    EXPECT_EQ(bundle->localizedStringForKey("OnlyInEnglish"), "English only") << "missing keys fall back to the development table";
    // A key found in no table comes back as itself, unless the caller gives a default.
    EXPECT_EQ(bundle->localizedStringForKey("Unknown"), "Unknown");
    EXPECT_EQ(bundle->localizedStringForKey("Unknown", "Default"), "Default");
    EXPECT_EQ(bundle->localizedStringForKey("Table", {}, "Other"), "Other table");
    // A table name may not be a path: this one would lead to the English table, yet the key comes
    // back instead of "Now".
    EXPECT_EQ(bundle->localizedStringForKey("ZECommonNow", {}, "../en.lproj/Localizable"), "ZECommonNow");

    preferLanguages({"nn-NO"});
    // "No" is the Nynorsk word for "now".
    EXPECT_EQ(bundle->localizedStringForKey("ZECommonNow"), "No");
    preferLanguages({"en-GB"});
    EXPECT_EQ(bundle->localizedStringForKey("ZECommonNow"), "Now");
}

TEST_F(BundleTest, FindsResourcesUnlocalisedThenLocalisedAndNeverOutside)
{
    auto bundle = Bundle::bundleWithPath(kFixtures);
    preferLanguages({"nb-NO"});
    EXPECT_EQ(bundle->pathForResource("sun", "png", "Images"), kFixtures + "/Images/sun.png");
    // An extension already in the name is not added twice.
    EXPECT_EQ(bundle->pathForResource("sun.png", "png", "Images"), kFixtures + "/Images/sun.png");
    EXPECT_EQ(bundle->pathForResource("map", "svg"), kFixtures + "/nb.lproj/map.svg");
    // The last argument names the localisation and overrides the preferred nb.
    EXPECT_EQ(bundle->pathForResource("Localizable", "strings", {}, "nn"), kFixtures + "/nn.lproj/Localizable.strings");
    preferLanguages({"en"});
    // The Norwegian map is not lent to another language.
    EXPECT_FALSE(bundle->pathForResource("map", "svg"));
    // This path would end at the existing Info.plist, but it leaves the bundle on the way and is
    // refused. The last expectation finds the same file by its plain name.
    EXPECT_FALSE(bundle->pathForResource("../TestBundle/Info", "plist"));
    EXPECT_FALSE(bundle->pathForResource("/etc/passwd", ""));
    EXPECT_FALSE(bundle->pathForResource("Info", "plist", "../.."));
    EXPECT_EQ(bundle->pathForResource("Info", "plist"), kFixtures + "/Info.plist");
}

TEST_F(BundleTest, TheMainBundleIsTheApplicationsResourcesFolder)
{
    {
        ScopedEnvironmentVariable resources("ZE_RESOURCES", kFixtures);
        // The reset comes after the variable is set, so that the main bundle is made anew from the
        // fixture folder.
        platform::SharedInstances::resetAll();
        EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), "no.ze.weather.tests");
    }
    // No value means the variable is unset. The second reset then drops the fixture bundle, which
    // would otherwise still be served as the main one.
    ScopedEnvironmentVariable noResources("ZE_RESOURCES", std::nullopt);
    platform::SharedInstances::resetAll();
    auto main = Bundle::mainBundle();
    EXPECT_EQ(main->bundleIdentifier(), "no.ze.weather");
    EXPECT_EQ(main->objectForInfoDictionaryKey("ZEApplicationGroupIdentifier"), Value("group.no.ze.weather"));
}
