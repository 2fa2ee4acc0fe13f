/*
 * Checks the sampling that thins out events by installation. A string hash of the installation
 * identifier is divided by a sampling factor, and a remainder other than zero means the
 * installation's events are dropped. The tests build up in that order: the hash alone, then the
 * decision from hash and factor, then the full filter, which also looks at the kind of event and
 * at the tester identifier.
 */
#include "services/events/TLYEventFilter.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(TLYEventFilterTest, HashesUTF16CodeUnitsWithWrapping)
{
    const struct {
        const char* text;
        std::int32_t hash;
    } cases[] = {
        {"", 0},
        {"a", 97},
        {"hello", 99162322},
        {"polygenelubricants", INT_MIN},  // wraps to the most negative value
        {"\xC3\xA9", 233},                // U+00E9 is one unit
        {"\xF0\x9F\x98\x80", 1772899},    // U+1F600 is the pair D83D DE00: 31 * 0xD83D + 0xDE00
    };
    // The hash starts at 0 and takes 31 times itself plus the next unit: for "hello" 104, 3325,
    // 103183, 3198781, 99162322.
    for (const auto& c : cases)
        EXPECT_EQ(TLYEventFilter::javaHashCodeForString(c.text), c.hash) << c.text;
}

TEST(TLYEventFilterTest, SamplesByInstallationHash)
{
    // "hello" hashes even (remainder 1 by 3); "a" odd; the INT_MIN hash divides by 2 but leaves -2 by 3.
    const struct {
        std::optional<std::string> installation;
        // Factors of 1 or less switch sampling off: 97 divided by -4 would leave 1, yet the event
        // is kept.
        std::int64_t factor;
        bool discarded;
    } cases[] = {
        {"a", 0, false},
        {"a", 1, false},
        {"a", -4, false},
        {"hello", 2, false},
        {"a", 2, true},
        {"hello", 3, true},
        {"polygenelubricants", 2, false},
        {"polygenelubricants", 3, true},
        {std::nullopt, 2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TLYEventFilter::shouldDiscardEventWithInstallationID(c.installation, c.factor), c.discarded)
            << c.installation.value_or("(none)") << " / " << c.factor;
}

TEST(TLYEventFilterTest, OnlyLifecycleAndCrashEventsOfNonTestersAreSampled)
{
    const TLYEventFilter filter;
    // Hashes to 97, which leaves 1 by 2, so an event that is subject to sampling is dropped at
    // factor 2.
    const std::string odd = "a";
    const TLYLifecycleEvent launched("app_launched");
    const TLYLifecycleEvent active("app_became_active");
    const TLYLifecycleEvent installed("app_installed");
    const TLYCrashEvent crashed(platform::Date(1000.0), 0);
    const TLYCustomEvent custom("opened", std::nullopt);
    const auto predefined = TLYPredefinedEvent::searchEvent("rain", std::nullopt);

    EXPECT_TRUE(filter.shouldDiscardEvent(&launched, std::nullopt, odd, 2));
    EXPECT_TRUE(filter.shouldDiscardEvent(&active, std::nullopt, odd, 2));
    EXPECT_TRUE(filter.shouldDiscardEvent(&crashed, std::nullopt, odd, 2));
    EXPECT_FALSE(filter.shouldDiscardEvent(&installed, std::nullopt, odd, 2));
    EXPECT_FALSE(filter.shouldDiscardEvent(&custom, std::nullopt, odd, 2));
    EXPECT_FALSE(filter.shouldDiscardEvent(predefined.get(), std::nullopt, odd, 2));
    EXPECT_FALSE(filter.shouldDiscardEvent(&launched, std::string("tester"), odd, 2));
    // A null event is discarded even at factor 1, where sampling drops nothing.
    EXPECT_TRUE(filter.shouldDiscardEvent(nullptr, std::nullopt, odd, 1));
}

} // namespace
