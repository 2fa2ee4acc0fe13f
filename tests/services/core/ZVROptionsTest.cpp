/*
 * Checks how the options object is filled from a property list or from explicit values, and how
 * its analytics switches are worked out. Each test first builds a CoreTestEnvironment, which
 * supplies the information dictionary and the options file that the code under test reads. That
 * order matters, since the default options are cached and an options object keeps a switch once it
 * has been read. The last test covers the bundle helpers on the same environment.
 */
#include "services/core/ZVROptions.h"

#include "platform/core/Log.h"
#include "services/core/ZVRCoreErrors.h"
#include "tests/services/core/CoreTestEnvironment.h"

#include <gtest/gtest.h>

namespace zvr {
namespace {

using testing::CoreTestEnvironment;

TEST(ZVROptionsTest, ReadsEveryKeyOfTheFixtureFile)
{
    CoreTestEnvironment environment;
    auto options = ZVROptions::defaultOptions();
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->usingOptionsFromDefaultPlist());
    EXPECT_EQ(options->ravovaAppID(), "1:123456789012:ios:0a1b2c3d4e5f6789");
    EXPECT_EQ(options->bundleID(), "no.ze.weather");
    EXPECT_EQ(options->PSHSenderID(), "123456789012");
    EXPECT_EQ(options->APIKey(), "test-api-key-not-a-secret");
    EXPECT_EQ(options->clientID(), "123456789012-test.apps.example");
    EXPECT_EQ(options->trackingID(), "UA-00000000-1");
    EXPECT_EQ(options->androidClientID(), "123456789012-android.apps.example");
    EXPECT_EQ(options->databaseURL(), "https://ze-weather-test.database.example");
    EXPECT_EQ(options->storageBucket(), "ze-weather-test.storage.example");
    EXPECT_TRUE(options->isAnalyticsEnabled());
    EXPECT_FALSE(options->isSignInEnabled());
    EXPECT_EQ(ZVROptions::libraryVersionID(), "3403000");
    // Cached: the same object until reset.
    EXPECT_EQ(ZVROptions::defaultOptions(), options);
    // A copy is never taken for the default file's options.
    auto copy = options->copy();
    EXPECT_FALSE(copy->usingOptionsFromDefaultPlist());
    // The copy has the same contents and differs only in the mark for the default file.
    EXPECT_EQ(copy->optionsDictionary(), options->optionsDictionary());
}

TEST(ZVROptionsTest, MissingOrMalformedFilesGiveNothingAndSayWhy)
{
    struct Case {
        const char* name;
        std::optional<std::string> contents; // nothing: no file at all
        const char* code;
    };
    const Case cases[] = {
        {"no file", std::nullopt, "I-COR000012"},
        {"array at the top", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>", "I-COR000011"},
        {"not a property list", "{ this is not a plist", "I-COR000011"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new environment for each case, started without an options file; the malformed contents
        // are then written into it. Nothing carries over from the case before.
        CoreTestEnvironment environment({{"CFBundleIdentifier", "no.ze.weather"}}, std::nullopt);
        if (c.contents)
            environment.writeOptionsText(*c.contents);
        platform::ScopedLogCapture capture;
        EXPECT_FALSE(ZVROptions::defaultOptions());
        EXPECT_TRUE(capture.sink().contains(c.code));
        // Nothing cached: the next call looks again and says so again.
        capture.sink().clear();
        // The capture was emptied just before, so the code found next must come from this second
        // call.
        EXPECT_FALSE(ZVROptions::defaultOptions());
        EXPECT_TRUE(capture.sink().contains(c.code));
    }
}

TEST(ZVROptionsTest, ContentsOfFileAndExplicitValues)
{
    CoreTestEnvironment environment;
    platform::ScopedLogCapture capture;
    // No path at all and a path without a file are told apart by their log codes, though both give
    // nothing.
    EXPECT_FALSE(ZVROptions::initWithContentsOfFile(std::nullopt));
    EXPECT_TRUE(capture.sink().contains("I-COR000013"));
    EXPECT_FALSE(ZVROptions::initWithContentsOfFile(environment.resourcesPath() + "/missing.plist"));
    EXPECT_TRUE(capture.sink().contains("I-COR000014"));

    auto fromFile = ZVROptions::initWithContentsOfFile(testing::kFixtureOptionsPath);
    ASSERT_TRUE(fromFile);
    // The fixture has the usual contents, but it was opened by path, and only defaultOptions()
    // sets this mark.
    EXPECT_FALSE(fromFile->usingOptionsFromDefaultPlist());
    EXPECT_EQ(fromFile->PSHSenderID(), "123456789012");

    // Values with nothing filled in are refused by an exception, unlike the file functions above,
    // which return nothing.
    EXPECT_THROW(ZVROptions::initWithValues({}), ZVRCoreException);
    ZVROptions::Values values;
    values.ravovaAppID = "1:1:ios:ab";
    values.APIKey = "key";
    values.deepLinkURLScheme = "zeweather";
    auto explicitOptions = ZVROptions::initWithValues(values);
    // Two entries, for the app ID and the API key. Values left unset get no entry, and the deep
    // link scheme is kept outside the dictionary.
    EXPECT_EQ(explicitOptions->optionsDictionary().size(), 2u);
    EXPECT_FALSE(explicitOptions->optionsDictionary().contains("BUNDLE_ID"));
    EXPECT_EQ(explicitOptions->deepLinkURLScheme(), "zeweather");
    // Since the scheme is not in the dictionary, copying the dictionary alone would lose it.
    EXPECT_EQ(explicitOptions->copy()->deepLinkURLScheme(), "zeweather");
}

// The switches: information dictionary over options file, "deactivated" over everything.
TEST(ZVROptionsTest, AnalyticsSwitchTable)
{
    using platform::Dictionary;
    // An empty Dictionary stands for a source in which no key is present, which is not the same as
    // a key set to false.
    struct Case {
        const char* name;
        Dictionary info;
        Dictionary file;
        bool measurement, collection, deactivated;
    };
    // Without a collection key, collection takes the value of measurement: with measurement off,
    // both are false. An explicit collection key breaks that link, so measurement off and
    // collection on gives false and true. Deactivation turns both off, even if the file sets both
    // to true.
    const Case cases[] = {
        {"no key anywhere", {}, {}, true, true, false},
        {"info NO overrides file YES", {{"ZEVURIVI_ANALYTICS_COLLECTION_ENABLED", false}},
            {{"ZEVURIVI_ANALYTICS_COLLECTION_ENABLED", true}}, true, false, false},
        {"deactivated in the file", {}, {{"ZEVURIVI_ANALYTICS_COLLECTION_DEACTIVATED", true}, {"IS_MEASUREMENT_ENABLED", true},
            {"ZEVURIVI_ANALYTICS_COLLECTION_ENABLED", true}}, false, false, true},
        {"deactivated in info", {{"ZEVURIVI_ANALYTICS_COLLECTION_DEACTIVATED", "YES"}}, {}, false, false, true},
        {"measurement off, collection follows", {}, {{"IS_MEASUREMENT_ENABLED", false}}, false, false, false},
        {"measurement off, collection on", {}, {{"IS_MEASUREMENT_ENABLED", false}, {"ZEVURIVI_ANALYTICS_COLLECTION_ENABLED", true}},
            false, true, false},
        {"numbers as booleans", {{"IS_MEASUREMENT_ENABLED", 0}}, {{"IS_MEASUREMENT_ENABLED", 1}}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dictionary info = c.info;
        // The identifier is added to every case, so the dictionaries in the table only need to
        // name the switches.
        info.set("CFBundleIdentifier", "no.ze.weather");
        CoreTestEnvironment environment(info);
        // The file's values are passed in directly, while the information dictionary comes from
        // the environment built just before.
        ZVROptions options(c.file);
        EXPECT_EQ(options.isMeasurementEnabled(), c.measurement);
        EXPECT_EQ(options.isAnalyticsCollectionEnabled(), c.collection);
        EXPECT_EQ(options.isAnalyticsCollectionDeactivated(), c.deactivated);
    }
}

TEST(ZVROptionsTest, SwitchesAreFixedAfterFirstRead)
{
    CoreTestEnvironment environment({{"CFBundleIdentifier", "no.ze.weather"}});
    ZVROptions options(platform::Dictionary{});
    // This first read fixes the answer for this object. The dictionary rewritten below no longer
    // changes it, though a new object reads the new value and gives false.
    EXPECT_TRUE(options.isAnalyticsCollectionEnabled());
    environment.writeInfo({{"CFBundleIdentifier", "no.ze.weather"}, {"ZEVURIVI_ANALYTICS_COLLECTION_ENABLED", false}});
    EXPECT_TRUE(options.isAnalyticsCollectionEnabled());
    EXPECT_FALSE(ZVROptions(platform::Dictionary{}).isAnalyticsCollectionEnabled());
}

TEST(ZVROptionsTest, BundleUtilities)
{
    CoreTestEnvironment environment({{"CFBundleIdentifier", "no.ze.weather"},
        {"CFBundleURLTypes", platform::Array{platform::Dictionary{{"CFBundleURLSchemes", platform::Array{"zeweather", "zw"}}}}}});
    // The main bundle is also the core's own bundle, so each scheme comes twice.
    EXPECT_EQ(ZVRBundleUtil::relevantURLSchemes(), (std::vector<std::string>{"zeweather", "zw", "zeweather", "zw"}));
    // The identifiers form a set, so the bundle that is found twice appears once here, unlike the
    // schemes above.
    EXPECT_EQ(ZVRBundleUtil::relevantBundleIdentifiers(), (std::set<std::string>{"no.ze.weather"}));
    EXPECT_TRUE(ZVRBundleUtil::hasBundleIdentifier("no.ze.weather", ZVRBundleUtil::relevantBundles()));
    // One letter short of the real identifier: the match has to be exact, and a prefix is not
    // enough.
    EXPECT_FALSE(ZVRBundleUtil::hasBundleIdentifier("no.ze.weathe", ZVRBundleUtil::relevantBundles()));
}

} // namespace
} // namespace zvr
