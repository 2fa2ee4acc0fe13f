/*
 * Pins down where MDYSettings takes each answer from: the downloaded dictionary given to its
 * constructor, the process environment, the host bundle's information, the bundle's string table,
 * or a built-in default. Every test but the last puts a KitHostTestBundle in place before it reads
 * a setting, since local configuration is looked up there. Environment overrides are set after the
 * settings object exists, so the getters they affect have to consult the environment when called.
 * The last test needs no bundle, because it feeds values straight to the static boolean reader.
 */
#include "services/crash/kit/MDYSettings.h"

#include "tests/services/crash/kit/CrashKitTestSupport.h"

#include "platform/core/Log.h"
#include "platform/foundation/ServiceEndpoints.h"

#include <gtest/gtest.h>

namespace {

TEST(MDYSettingsTest, WithoutDownloadedSettingsEveryAnswerIsItsDefault)
{
    KitHostTestBundle bundle(mdykit::bundleInfo());
    // The three documents are none at all, an empty one, and one whose "features" is a string
    // where a dictionary belongs; a section of the wrong type has to count as absent.
    for (const std::optional<platform::Dictionary>& document :
        {std::optional<platform::Dictionary>(), std::optional<platform::Dictionary>(platform::Dictionary{}),
            std::optional<platform::Dictionary>(platform::Dictionary{{"features", "not a section"}})}) {
        const MDYSettings settings(document);
        EXPECT_TRUE(settings.crashReportingEnabled());
        EXPECT_TRUE(settings.errorReportingEnabled());
        EXPECT_TRUE(settings.customExceptionsEnabled());
        EXPECT_FALSE(settings.userPromptEnabled());
        EXPECT_EQ(settings.logBufferSize(), 65536u);
        EXPECT_EQ(settings.errorLogBufferSize(), 65536u);
        EXPECT_EQ(settings.maxCustomExceptions(), 16u);
        EXPECT_EQ(settings.maxCustomKeys(), 16u);
        EXPECT_EQ(settings.betaSuspendDuration(), 3600.0);
        EXPECT_TRUE(settings.shouldPackageReports());
        EXPECT_TRUE(settings.shouldSubmitReports());
        EXPECT_TRUE(settings.canProcessUrgentReports());
        EXPECT_EQ(settings.interactivePromptSendTitle(), "Send");
        EXPECT_EQ(settings.interactivePromptCancelTitle(), "Don't Send");
    }
}

TEST(MDYSettingsTest, DownloadedValuesWin)
{
    KitHostTestBundle bundle(mdykit::bundleInfo());
    const MDYSettings settings(platform::Dictionary{
        {"features", platform::Dictionary{{"collect_reports", false}, {"collect_logged_exceptions", false},
                         {"prompt_enabled", true}}},
        {"session", platform::Dictionary{{"log_buffer_size", 1024}, {"max_custom_exception_events", 3},
                        {"max_custom_key_value_pairs", -5}}},
        {"beta", platform::Dictionary{{"update_suspend_duration", 60}}},
        {"prompt", platform::Dictionary{{"title", "Oops"}}},
    });
    EXPECT_FALSE(settings.crashReportingEnabled());
    EXPECT_FALSE(settings.errorReportingEnabled());
    EXPECT_FALSE(settings.customExceptionsEnabled());
    EXPECT_TRUE(settings.userPromptEnabled());
    EXPECT_EQ(settings.logBufferSize(), 1024u);
    EXPECT_EQ(settings.maxCustomExceptions(), 3u);
    // The downloaded -5 comes out as 0: a negative count is clamped and does not wrap round to a
    // huge unsigned limit.
    EXPECT_EQ(settings.maxCustomKeys(), 0u);
    EXPECT_EQ(settings.betaSuspendDuration(), 60.0);
    EXPECT_EQ(settings.interactivePromptTitle(), "Oops");
}

TEST(MDYSettingsTest, LocalConfigurationComesFromTheEnvironmentThenTheBundleThenTheDefault)
{
    platform::Dictionary info = mdykit::bundleInfo();
    // The default of shouldPackageReports is true, so false can only have come from this
    // dictionary.
    info.set("Mayday", platform::Dictionary{{"SubmitReports", true}, {"PackageReports", false}});
    KitHostTestBundle bundle(info);
    const MDYSettings settings(std::nullopt);
    EXPECT_FALSE(settings.shouldPackageReports());
    // The variable's name is "Mayday" followed by the key. Its "NO" has to beat the true that the
    // bundle holds for SubmitReports.
    platform::testing::ScopedEnvironmentVariable submit("MaydaySubmitReports", "NO");
    platform::ScopedLogCapture log;
    EXPECT_FALSE(settings.shouldSubmitReports());
    EXPECT_TRUE(log.contains("[Mayday:Crash] override: 'SubmitReports' => 'NO'"));
    // Neither the environment nor the bundle sets this one here, so the default answers.
    EXPECT_TRUE(settings.canProcessUrgentReports());
}

TEST(MDYSettingsTest, EndpointsTakeOnlyHttpsOverridesAndFollowTheEndpointTable)
{
    KitHostTestBundle bundle(mdykit::bundleInfo());
    const MDYSettings settings(std::nullopt);
    EXPECT_EQ(settings.reportsEndpoint(), kMDYDefaultReportsEndpoint);
    {
        // A plain http override is refused with a log line, and the default endpoint stands.
        platform::testing::ScopedEnvironmentVariable plain("MaydayReportsEndpoint", "http://elsewhere.test");
        platform::ScopedLogCapture log;
        EXPECT_EQ(settings.reportsEndpoint(), kMDYDefaultReportsEndpoint);
        EXPECT_TRUE(log.contains("Ignoring the ReportsEndpoint override"));
    }
    platform::testing::ScopedEnvironmentVariable secure("MaydayBetaEndpoint", "https://beta.example.test/base/");
    // The trailing slash of the override is dropped.
    EXPECT_EQ(settings.betaEndpoint(), "https://beta.example.test/base");
}

TEST(MDYSettingsTest, TheStringTableOverridesTheSettingsText)
{
    KitHostTestBundle bundle(mdykit::bundleInfo());
    mdykit::writeFile(bundle.path() + "/en.lproj/Mayday.strings", "\"MaydayCrashSubmissionSendTitle\" = \"Ship it\";\n");
    const MDYSettings settings(platform::Dictionary{{"prompt", platform::Dictionary{{"send_button_title", "Go"},
                                                                   {"cancel_button_title", "No"}}}});
    EXPECT_EQ(settings.interactivePromptSendTitle(), "Ship it");
    // The table has no entry for the cancel title, so the downloaded text is next in line.
    EXPECT_EQ(settings.interactivePromptCancelTitle(), "No");
}

TEST(MDYSettingsTest, BooleanReadingOfConfigurationValues)
{
    // Leading blanks, zeros or a minus sign do not hide a non-zero number: " 2", "007" and "-1"
    // all read as true. A null value and an array read as false.
    const struct {
        platform::Value value;
        bool expected;
    } cases[] = {
        {true, true}, {false, false}, {1, true}, {0, false}, {"YES", true}, {"yes", true}, {"true", true},
        {"1", true}, {"007", true}, {"NO", false}, {"0", false}, {"false", false}, {"", false}, {" 2", true},
        {"-1", true}, {platform::Value(), false}, {platform::Array{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MDYSettings::booleanValue(c.value), c.expected) << c.value.debugDescription();
}

} // namespace
