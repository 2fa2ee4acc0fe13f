/*
 * Checks the sentence accessibilityLabel builds from a forecast, using a lookup that swaps the
 * long text keys for short words so whole sentences can be compared. The samples are cut into
 * three stretches, and the largest value in a stretch picks none, light, moderate or heavy.
 * Validity is judged against the current clock, so the tests install a manual clock before asking
 * for a label.
 */
#include "nowforecast/NowForecast.h"
#include "platform/core/Clock.h"

#include <gtest/gtest.h>

#include <map>

using namespace nowforecast;
using platform::Date;

namespace {

const Date kSpokenNow(788961600.0);

std::string texts(std::string_view key)
{
    // The transparent comparator lets find take the string_view directly, without building a
    // std::string for the lookup.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"ZEAccessibilityNowForecastInvalid", "unavailable"},
        {"ZEAccessibilityNowForecastNoPrecipitation", "dry"},
        {"ZEAccessibilityNowForecast", "Rain"},
        {"ZEAccessibilityNowForecastNow", "now"},
        {"ZEAccessibilityNowForecastIn", "in"},
        {"ZEAccessibilityNowForecastMinutes", "min"},
        {"ZEAccessibilityNowForecastNone", "none"},
        {"ZEAccessibilityNowForecastLight", "light"},
        {"ZEAccessibilityNowForecastModerate", "moderate"},
        {"ZEAccessibilityNowForecastHeavy", "heavy"},
    };
    auto found = table.find(key);
    return found == table.end() ? std::string(key) : found->second;
}

// The first sample lies at kSpokenNow and the rest follow at the given step. A staleOffset of 0
// makes the forecast stale at once, because a stale date equal to now already counts as stale.
NowForecast forecast(std::vector<float> values, double step = 450.0, double staleOffset = 1800.0)
{
    std::vector<NowForecastDataPoint> points;
    for (std::size_t i = 0; i < values.size(); ++i)
        points.emplace_back(kSpokenNow.dateByAddingTimeInterval(static_cast<double>(i) * step), values[i]);
    return NowForecast(kSpokenNow, kSpokenNow, std::move(points), kSpokenNow.dateByAddingTimeInterval(staleOffset));
}

} // namespace

TEST(NowForecastSpokenDescriptionTest, Sentences)
{
    platform::ScopedManualClock clock(kSpokenNow);
    // A stretch starts every n/3 samples, rounded down, and also takes in the sample where the
    // next one starts. Thirteen samples give 0 to 4, 4 to 8 and 8 to 12, so the 0.1 at index 4
    // makes the first stretch light. The levels begin at 0.1, 0.4 and 1.0.
    struct Case {
        const char* name;
        NowForecast forecast;
        std::string expected;
    } cases[] = {
        {"stale with heavy rain", forecast({5, 5, 5}, 450, 0), "unavailable"},
        {"all zero", forecast(std::vector<float>(13, 0.0f)), "dry"},
        {"one sample", forecast({0.5f}), "Rain: now: moderate"},
        // With fewer than three samples the one part covers them all.
        {"two samples, rain in the second", forecast({0.0f, 2.0f}), "Rain: now: heavy"},
        {"thirteen samples 450 s apart", forecast({0, 0, 0, 0, 0.1f, 0, 0, 0, 0.4f, 0, 0, 0, 1.0f}),
            "Rain: now: light, in 30 min: moderate, in 60 min: heavy"},
        // Twelve samples: the last part ends at the last sample, so rain at the end is not lost.
        {"twelve samples, rain only at the end", forecast({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3.0f}),
            "Rain: now: none, in 30 min: none, in 60 min: heavy"},
        {"fourteen samples, rain only in the last", forecast({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.2f}),
            "Rain: now: none, in 30 min: none, in 60 min: light"},
        {"thresholds just below", forecast({0.09f, 0, 0, 0.39f, 0, 0, 0.99f}),
            "Rain: now: none, in 15 min: light, in 30 min: moderate"},
        {"negative values never raise the maximum", forecast({-2.0f, 0, 0, 0.1f, 0, 0, 0}),
            "Rain: now: none, in 15 min: light, in 30 min: none"},
        // Four samples 450 s apart: the second part starts at sample 1, 7.5 minutes, which rounds up.
        {"half minutes round away from zero", forecast({0, 0.2f, 0, 0}), "Rain: now: light, in 8 min: light, in 15 min: none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.forecast.accessibilityLabel(texts), c.expected) << c.name;
}

TEST(NowForecastSpokenDescriptionTest, AsksThroughTheOverridableAnswers)
{
    // The forecast below has a sample and stays fresh for 100 seconds, so "unavailable" can come
    // only from this override.
    struct NeverValid : NowForecast {
        using NowForecast::NowForecast;
        bool isValid() const override { return false; }
    };
    platform::ScopedManualClock clock(kSpokenNow);
    NeverValid never(kSpokenNow, kSpokenNow, {NowForecastDataPoint(kSpokenNow, 3.0f)}, kSpokenNow.dateByAddingTimeInterval(100));
    EXPECT_EQ(never.accessibilityLabel(texts), "unavailable");
}

TEST(NowForecastSpokenDescriptionTest, AbsurdIntervalDoesNotCrash)
{
    platform::ScopedManualClock clock(kSpokenNow);
    // The 0.2 belongs to the second stretch, whose start of 2e300 seconds is no usable number of
    // minutes. The later stretches are left out and the first is still spoken.
    NowForecast wild = forecast({0, 0, 0, 0.2f, 0, 0, 0}, 1e300);
    EXPECT_EQ(wild.accessibilityLabel(texts), "Rain: now: none");
}

TEST(NowForecastSpokenDescriptionTest, MissingTextsSpeakTheirKeys)
{
    platform::ScopedManualClock clock(kSpokenNow);
    auto keysOnly = [](std::string_view key) { return std::string(key); };
    // With no samples the forecast is invalid, so the key for that text comes back.
    EXPECT_EQ(forecast({}).accessibilityLabel(keysOnly), "ZEAccessibilityNowForecastInvalid");
}
