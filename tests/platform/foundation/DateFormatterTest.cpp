#include "platform/foundation/DateFormatter.h"
#include "tests/platform/foundation/SummerTime2026.h"

#include <gtest/gtest.h>

#include <vector>

using namespace platform;
using namespace platform::testing;

namespace {

struct PatternCase {
    const char* pattern;
    TimeZone zone;
    const char* locale;
    Date date;
    const char* text;
    bool readsBack;  // whether reading the text gives the date again
};

std::vector<PatternCase> patternCases()
{
    return {
        // Timestamps exchanged with servers
        {"yyyy-MM-dd'T'HH:mm:ss", utc(), "en_US_POSIX", kBeforeSpring, "2026-03-29T00:30:00", true},
        {"yyyy-MM-dd'T'HH:mm:ss", oslo(), "en_US_POSIX", kBeforeSpring, "2026-03-29T01:30:00", true},
        {"yyyy-MM-dd'T'HH:mm:ss", oslo(), "en_US_POSIX", kAfterSpring, "2026-03-29T03:30:00", true},
        {"yyyy-MM-dd'T'HH:mm:ss", oslo(), "en_US_POSIX", kBeforeAutumn, "2026-10-25T02:30:00", true},
        // The hour that happens twice reads as its first occurrence.
        {"yyyy-MM-dd'T'HH:mm:ss", oslo(), "en_US_POSIX", kAfterAutumn, "2026-10-25T02:30:00", false},
        {"yyyy-MM-dd'T'HH:mm:ss'Z'", utc(), "en_US_POSIX", kAfterSpring, "2026-03-29T01:30:00Z", true},
        {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", utc(), "en_US_POSIX", kBeforeSpring, "2026-03-29T00:30:00Z", true},
        {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", oslo(), "en_US_POSIX", kBeforeSpring, "2026-03-29T01:30:00+01:00", true},
        {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", oslo(), "en_US_POSIX", kAfterSpring, "2026-03-29T03:30:00+02:00", true},
        {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", oslo(), "en_US_POSIX", kAfterAutumn, "2026-10-25T02:30:00+01:00", true},
        {"yyyy-MM-dd HH:mm:ss", oslo(), "en_US_POSIX", kAfterSpring, "2026-03-29 03:30:00", true},
        {"yyyy-MM-dd HH:mm:ss.SSS", oslo(), "en_US_POSIX", kAfterSpring.dateByAddingTimeInterval(0.25),
         "2026-03-29 03:30:00.250", true},
        {"EEE, dd MMM yyyy HH:mm:ss z", utc(), "en_US_POSIX", kBeforeSpring, "Sun, 29 Mar 2026 00:30:00 GMT", true},
        // Days
        {"yyyy-MM-dd", utc(), "en_US_POSIX", kUtcMidnight, "2026-03-29", true},
        {"yyyy-MM-dd", oslo(), "en_US_POSIX", kOsloMidnight, "2026-03-29", true},
        {"yyyy-MM-dd", oslo(), "en_US_POSIX", kAfterAutumn, "2026-10-25", false},
        {"dd.MM.yyyy", utc(), "nb_NO", kUtcMidnight, "29.03.2026", true},
        {"dd.MM.yyyy", oslo(), "nb_NO", kOsloMidnight, "29.03.2026", true},
        {"', 'd'. 'MMMM", oslo(), "nb_NO", kAfterSpring, ", 29. mars", false},
        // Hours
        {"HH", utc(), "nb_NO", kAfterSpring, "01", false},
        {"HH", oslo(), "nb_NO", kAfterSpring, "03", false},
        {"HH:mm", utc(), "en_US_POSIX", kBeforeAutumn, "00:30", false},
        {"HH:mm", oslo(), "en_US_POSIX", kBeforeAutumn, "02:30", false},
        {"HH:mm", oslo(), "en_US_POSIX", kAfterAutumn, "02:30", false},
        // Weekdays: the numeric forms count from the locale's first day (Monday in Norway).
        {"EEEE", oslo(), "nb_NO", kAfterSpring, "søndag", false},
        {"EEE", oslo(), "nb_NO", kAfterSpring, "søn.", false},
        {"EEEE", oslo(), "en_US", kAfterSpring, "Sunday", false},
        {"EEE", oslo(), "en_US", kAfterSpring, "Sun", false},
        {"c", oslo(), "nb_NO", kAfterSpring, "7", false},
        {"e", oslo(), "nb_NO", kAfterSpring, "7", false},
        {"e", oslo(), "en_US", kAfterSpring, "1", false},
        // The UTC day is still Saturday when Oslo's has begun.
        {"EEEE", utc(), "en_US", unix(1774738800 + 1800), "Saturday", false},
        {"EEEE", oslo(), "en_US", unix(1774738800 + 1800), "Sunday", false},
    };
}

} // namespace

TEST(DateFormatterTest, WritesAndReadsEveryPatternInUtcAndCentralEurope)
{
    for (const PatternCase& c : patternCases()) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.zone.name() + " " + c.locale + ": " + c.text);
        DateFormatter formatter(c.pattern, c.zone, Locale(c.locale));
        EXPECT_EQ(formatter.stringFromDate(c.date), c.text);
        if (c.readsBack) {
            const std::optional<Date> read = formatter.dateFromString(c.text);
            ASSERT_TRUE(read.has_value());
            EXPECT_DOUBLE_EQ(read->timeIntervalSinceReferenceDate(), c.date.timeIntervalSinceReferenceDate());
        }
    }
}

// A formatter shared by its callers is set anew before every use, mostly to what it holds already
// (setting a value it holds keeps the ICU formatter it has): whatever came before, it writes and
// reads as a new one would. The table runs twice, so each case follows both its neighbour and the
// last case.
TEST(DateFormatterTest, AFormatterSetAnewBeforeEveryUseWritesAsANewOne)
{
    const std::vector<PatternCase> cases = patternCases();
    DateFormatter shared;
    for (int round = 0; round < 2; ++round) {
        for (const PatternCase& c : cases) {
            SCOPED_TRACE(std::string(c.pattern) + " in " + c.zone.name() + " " + c.locale + ": " + c.text);
            shared.setLocale(Locale(c.locale));
            shared.setTimeZone(c.zone);
            shared.setDateFormat(c.pattern);
            EXPECT_EQ(shared.stringFromDate(c.date), c.text);
            if (c.readsBack) {
                const std::optional<Date> read = shared.dateFromString(c.text);
                ASSERT_TRUE(read.has_value());
                EXPECT_DOUBLE_EQ(read->timeIntervalSinceReferenceDate(), c.date.timeIntervalSinceReferenceDate());
            }
        }
    }
}

TEST(DateFormatterTest, StrictReadingRefusesBadText)
{
    DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ss", TimeZone::GMT(), Locale::POSIXLocale());
    const char* bad[] = {
        "",
        "garbage",
        "2026-03-29",                // too short
        "2026-03-29T00:30:00Z",      // text left over
        "2026-03-29T00:30:00 ",      // text left over
        "2026-02-30T00:00:00",       // no such day
        "2026-13-01T00:00:00",       // no such month
        "2026-03-29T24:30:00",       // no such hour
        "2026-03-29 00:30:00",       // literal does not match
    };
    for (const char* text : bad)
        EXPECT_FALSE(formatter.dateFromString(text).has_value()) << text;

    formatter.setLenient(true);
    EXPECT_TRUE(formatter.dateFromString("2026-02-30T00:00:00").has_value());
}

// Timestamps in their usual form are read without ICU's parser where the zone shows their wall-clock
// time once; everything else goes to ICU. Either way a timestamp reads as ICU reads it, which a
// pattern of one-letter fields (parsed alike, read by ICU always) gives here: across offset changes
// of whole and half hours, a day a zone skipped, leap days, the ends of the years read, and fields
// out of range.
TEST(DateFormatterTest, TimestampsReadAsICUReadsThemInEveryZone)
{
    const char* zones[] = {"GMT", "Europe/Oslo", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe", "Pacific/Apia"};
    const char* texts[] = {
        "2026-03-29T00:30:00", "2026-03-29T01:59:59", "2026-03-29T02:00:00", "2026-03-29T02:30:00", "2026-03-29T03:00:00",
        "2026-03-28T02:30:00", "2026-03-30T02:30:00", "2026-10-25T01:30:00", "2026-10-25T02:30:00", "2026-10-25T03:30:00",
        "2026-10-24T02:30:00", "2026-10-26T02:30:00", "2026-03-08T02:30:00", "2026-11-01T01:30:00", "2026-04-05T01:45:00",
        "2026-10-04T02:15:00", "2011-12-29T23:59:59", "2011-12-30T12:00:00", "2011-12-31T00:00:00", "2024-02-29T12:00:00",
        "2026-02-29T12:00:00", "1583-01-01T00:00:00", "1582-12-31T23:59:59", "1900-01-01T00:00:00", "9999-12-31T23:59:59",
        "2026-12-31T23:59:59", "2026-06-15T24:00:00", "2026-06-15T23:60:00", "2026-06-15T23:59:60", "2026-00-15T12:00:00",
        "2026-06-00T12:00:00", "2026-06-31T12:00:00",
    };
    for (const char* name : zones) {
        const std::optional<TimeZone> zone = TimeZone::timeZoneWithName(name);
        ASSERT_TRUE(zone.has_value()) << name;
        const DateFormatter timestamps("yyyy-MM-dd'T'HH:mm:ss", *zone, Locale::POSIXLocale());
        const DateFormatter reference("y-M-d'T'H:m:s", *zone, Locale::POSIXLocale());
        for (const char* text : texts) {
            const std::optional<Date> read = timestamps.dateFromString(text);
            const std::optional<Date> expected = reference.dateFromString(text);
            ASSERT_EQ(read.has_value(), expected.has_value()) << name << " " << text;
            if (read) {
                EXPECT_EQ(read->timeIntervalSinceReferenceDate(), expected->timeIntervalSinceReferenceDate()) << name << " " << text;
            }
        }
    }
}

TEST(DateFormatterTest, CentralEuropeanAbbreviationsReadInTheSummerTimeZone)
{
    DateFormatter formatter("EEE, dd MMM yyyy HH:mm:ss z", TimeZone::GMT(), Locale::POSIXLocale());
    // 12:00 CEST is 10:00 UTC; 12:00 CET is 11:00 UTC.
    EXPECT_EQ(formatter.dateFromString("Sun, 29 Mar 2026 12:00:00 CEST"), unix(1774778400));
    EXPECT_EQ(formatter.dateFromString("Sun, 25 Jan 2026 12:00:00 CET"), unix(1769338800));
    EXPECT_EQ(formatter.dateFromString("Sun, 29 Mar 2026 12:00:00 PDT"), unix(1774810800));
    EXPECT_FALSE(formatter.dateFromString("Sun, 29 Mar 2026 12:00:00 XYZT").has_value());

    // A formatter set to the zone named "CEST" follows summer time through the year.
    formatter.setDateFormat("yyyy-MM-dd'T'HH:mm:ss");
    formatter.setTimeZone(*TimeZone::timeZoneWithAbbreviation("CEST"));
    EXPECT_EQ(formatter.dateFromString("2026-07-01T12:00:00"), unix(1782900000));
    EXPECT_EQ(formatter.dateFromString("2026-01-01T12:00:00"), unix(1767265200));
}

TEST(DateFormatterTest, WeekdayNamesInBokmalNynorskAndEnglish)
{
    DateFormatter formatter("EEEE", TimeZone::GMT(), Locale("nb"));
    EXPECT_EQ(formatter.weekdaySymbols(),
              (std::vector<std::string>{"søndag", "mandag", "tirsdag", "onsdag", "torsdag", "fredag", "lørdag"}));
    formatter.setLocale(Locale("nn"));
    EXPECT_EQ(formatter.weekdaySymbols(),
              (std::vector<std::string>{"søndag", "måndag", "tysdag", "onsdag", "torsdag", "fredag", "laurdag"}));
    formatter.setLocale(Locale("en"));
    EXPECT_EQ(formatter.weekdaySymbols(), (std::vector<std::string>{"Sunday", "Monday", "Tuesday", "Wednesday",
                                                                    "Thursday", "Friday", "Saturday"}));
    EXPECT_EQ(formatter.shortWeekdaySymbols().front(), "Sun");
    EXPECT_EQ(formatter.monthSymbols().at(2), "March");

    // A Monday through the pattern, in each language.
    const Date monday = unix(1774832400);  // 2026-03-30 01:00 UTC
    const std::pair<const char*, const char*> names[] = {{"nb_NO", "mandag"}, {"nn_NO", "måndag"}, {"en_GB", "Monday"}};
    for (const auto& [locale, name] : names) {
        formatter.setLocale(Locale(locale));
        EXPECT_EQ(formatter.stringFromDate(monday), name) << locale;
    }
}

TEST(DateFormatterTest, DefaultsToTheDeviceZoneAndLocale)
{
    TimeZone::setDefaultTimeZone(oslo());
    Locale::setCurrentLocale(Locale("nb_NO"));
    DateFormatter formatter;
    EXPECT_EQ(formatter.timeZone(), oslo());
    EXPECT_EQ(formatter.locale().identifier(), "nb_NO");
    EXPECT_EQ(formatter.stringFromDate(kAfterSpring), "");  // no pattern yet
    EXPECT_FALSE(formatter.dateFromString("").has_value());
    formatter.setDateFormat("EEEE HH:mm");
    EXPECT_EQ(formatter.stringFromDate(kAfterSpring), "søndag 03:30");
    TimeZone::setDefaultTimeZone(std::nullopt);
    Locale::setCurrentLocale(std::nullopt);
}

TEST(DateFormatterTest, ArbitraryTextNeverBreaksReading)
{
    const char* const pieces[] = {"Sun", ", ", "29", " ", "Mar", "2026", "12", ":", "00", "CEST", "CET", "GMT", "Z",
                                  "-", "T", "+02:00", "\xC3", "\xFF", "søn."};
    DateFormatter httpDate("EEE, dd MMM yyyy HH:mm:ss z", TimeZone::GMT(), Locale::POSIXLocale());
    DateFormatter iso("yyyy-MM-dd'T'HH:mm:ssZZZZZ", oslo(), Locale::POSIXLocale());
    unsigned seed = 99;
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        seed = seed * 1103515245u + 12345u;
        const int count = static_cast<int>((seed >> 16) % 14);
        for (int i = 0; i < count; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += pieces[(seed >> 16) % std::size(pieces)];
        }
        // Whatever reads, writes back to text that reads as the same date.
        if (const auto date = httpDate.dateFromString(text)) {
            EXPECT_EQ(httpDate.dateFromString(httpDate.stringFromDate(*date)), date) << text;
        }
        if (const auto date = iso.dateFromString(text)) {
            EXPECT_EQ(iso.dateFromString(iso.stringFromDate(*date)), date) << text;
        }
    }
}
