/*
 * Checks how the kit's settings are read from a document with a "features" and an "analytics"
 * section, and what stands in for values that are absent or unusable. Each test builds its own
 * settings from a dictionary and asks the getters, so nothing is shared and the order of the tests
 * does not matter. The first test fixes the defaults that the later ones expect to fall back to.
 */
#include "services/events/TLYSettings.h"

#include <gtest/gtest.h>

namespace {

using platform::Dictionary;
using platform::Value;

TEST(TLYSettings, DefaultsWithoutADocument)
{
    // valid() tells whether a document was given. The getters answer either way, so a caller gets
    // usable defaults before any document has arrived.
    const TLYSettings settings;
    EXPECT_FALSE(settings.valid());
    EXPECT_EQ(settings.tallyURL(), "https://events.ze-weather.example/spi/v2/events");
    EXPECT_TRUE(settings.shouldCollectAnalytics());
    EXPECT_TRUE(settings.shouldCollectCustomEvents());
    EXPECT_TRUE(settings.shouldCollectPredefinedEvents());
    EXPECT_EQ(settings.maximumPayloadSize(), 8000);
    EXPECT_EQ(settings.maxPendingSendFiles(), 100);
    EXPECT_EQ(settings.flushInterval(), 0.0);
    EXPECT_EQ(settings.samplingRate(), 1);
    // Both timeouts are in seconds: six hours normally and one hour in low power.
    EXPECT_EQ(settings.defaultUploadTimeout(), 21600.0);
    EXPECT_EQ(settings.lowPowerUploadTimeout(), 3600.0);
}

TEST(TLYSettings, ReadsTheDocument)
{
    // Every value differs from its default, so a key that was not read would show. Two are sent as
    // another kind on purpose: 0 has to read as false and the string "7" as the number 7.
    const TLYSettings settings(Dictionary{
        {"features", Dictionary{{"collect_analytics", false}}},
        {"analytics", Dictionary{{"url", "https://collector.test/e"}, {"track_custom_events", false},
                          {"track_predefined_events", 0}, {"max_byte_size_per_file", 500},
                          {"max_pending_send_file_count", "7"}, {"flush_interval_secs", 60.5},
                          {"sampling_rate", 4}, {"upload_timeout_secs", 10}, {"low_power_upload_timeout_secs", 5}}},
    });
    EXPECT_TRUE(settings.valid());
    EXPECT_EQ(settings.tallyURL(), "https://collector.test/e");
    EXPECT_FALSE(settings.shouldCollectAnalytics());
    EXPECT_FALSE(settings.shouldCollectCustomEvents());
    EXPECT_FALSE(settings.shouldCollectPredefinedEvents());
    EXPECT_EQ(settings.maximumPayloadSize(), 500);
    EXPECT_EQ(settings.maxPendingSendFiles(), 7);
    EXPECT_EQ(settings.flushInterval(), 60.5);
    EXPECT_EQ(settings.samplingRate(), 4);
    EXPECT_EQ(settings.defaultUploadTimeout(), 10.0);
    EXPECT_EQ(settings.lowPowerUploadTimeout(), 5.0);
}

TEST(TLYSettings, MissingSectionsWrongKindsAndPlainHTTPFallBack)
{
    // Values fall back one by one: the plain HTTP address, the null and the dictionary in place of
    // a number each give their default, while collect_analytics beside them is still honoured.
    const TLYSettings settings(Dictionary{
        {"features", Dictionary{{"collect_analytics", false}}},
        {"analytics", Dictionary{{"url", "http://collector.test/e"}, {"sampling_rate", Value()},
                          {"max_byte_size_per_file", Dictionary{}}}},
    });
    EXPECT_FALSE(settings.shouldCollectAnalytics());
    EXPECT_EQ(settings.tallyURL(), "https://events.ze-weather.example/spi/v2/events");
    EXPECT_EQ(settings.samplingRate(), 1);
    EXPECT_EQ(settings.maximumPayloadSize(), 8000);

    // Here one section is empty and the other absent, and both have to give defaults.
    const TLYSettings noAnalytics(Dictionary{{"features", Dictionary{}}});
    EXPECT_TRUE(noAnalytics.shouldCollectAnalytics());
    EXPECT_EQ(noAnalytics.maxPendingSendFiles(), 100);
}

// The flush timer's interval as the server sends it: 0 and below mean no timer, and a tiny one
// is raised to the minimum instead of waking the kit a thousand times a second.
TEST(TLYSettings, AServersTinyFlushIntervalIsRaisedToTheMinimum)
{
    // Anything above 0 is raised, even 1e-300, and a number sent as a string follows the same
    // rule. 0 and -5 come back as sent, so code that starts a timer must test for above 0 and not
    // just for 0. 600 is over the minimum and passes unchanged.
    const struct {
        Value sent;
        double interval;
    } cases[] = {{0.001, TLYSettings::kMinimumFlushInterval}, {"0.001", TLYSettings::kMinimumFlushInterval},
        {1e-300, TLYSettings::kMinimumFlushInterval}, {0, 0.0}, {-5, -5.0}, {600, 600.0}};
    for (const auto& c : cases) {
        // The document holds this one key only, so the result cannot depend on other settings.
        const TLYSettings settings(Dictionary{{"analytics", Dictionary{{"flush_interval_secs", c.sent}}}});
        EXPECT_EQ(settings.flushInterval(), c.interval) << c.sent.debugDescription();
    }
}

} // namespace
