/*
 * Checks how NowForecastParser turns a reply into a builder with two update times and a list of
 * samples, and how the date helpers read the texts involved. A sample takes its date from the
 * enclosing time element and its value from a precipitation element. Elements that lack an
 * attribute are skipped, whereas a value or sample date that is present but unreadable fails the
 * whole parse. Document times without a zone are read as Central European time, so the expected
 * UTC values lie one or two hours earlier.
 */
#include "nowforecast/DocumentDates.h"
#include "nowforecast/NowForecastParser.h"
#include "platform/core/Log.h"

#include <gtest/gtest.h>

using namespace nowforecast;
using platform::Date;

namespace {

platform::Data documentBytes(std::string_view text) { return platform::Data(text.begin(), text.end()); }

// Expected values are given in seconds since 1970, so they don't depend on the text readers under
// test.
Date utc(double secondsSince1970) { return Date::fromTimeIntervalSince1970(secondsSince1970); }

// Summer: Central European time is two hours ahead of UTC.
constexpr std::string_view kGoodDocument = R"(<?xml version="1.0" encoding="utf-8"?>
<weatherdata>
  <meta>
    <lastupdate>2026-07-01T12:00:00</lastupdate>
    <nextupdate>2026-07-01T12:15:00</nextupdate>
  </meta>
  <product>
    <time from="2026-07-01T12:00:00" to="2026-07-01T12:07:30"><precipitation value="0" unit="mm/h"/></time>
    <time from="2026-07-01T12:07:30" to="2026-07-01T12:15:00"><precipitation value="0.4"/></time>
    <time from="2026-07-01T12:15:00" to="2026-07-01T12:22:30"><precipitation value="1.25"/></time>
  </product>
</weatherdata>)";

} // namespace

// In July 12:00 local time is 10:00 UTC, which is 1782900000. The next update is 15 minutes later,
// so 900 is added, and the second sample starts 7.5 minutes later, so 450 is added. Sample dates
// come from the from attribute, not from to.
TEST(NowForecastParserTest, ReadsTimesAndSamplesInDocumentOrder)
{
    auto builder = NowForecastParser::parse(documentBytes(kGoodDocument));
    ASSERT_TRUE(builder.ok()) << builder.error().description();
    EXPECT_EQ(builder->lastUpdate, utc(1782900000));
    EXPECT_EQ(builder->nextUpdate, utc(1782900900));
    ASSERT_EQ(builder->values.size(), 3u);
    EXPECT_EQ(builder->values[0].date(), utc(1782900000));
    EXPECT_EQ(builder->values[1].date(), utc(1782900450));
    EXPECT_EQ(builder->values[2].value(), 1.25f);
    EXPECT_TRUE(builder->isComplete());
}

// These documents all parse without error; only the number of samples differs. The second time in
// the second case has no from, and its precipitation must not fall back on the date of the time
// before it. With names compared exactly, Time and x:time both differ from time.
TEST(NowForecastParserTest, PairingAndIgnoredElements)
{
    struct Case {
        const char* name;
        // A view is enough here, because the documents are string literals that live as long as
        // the program.
        std::string_view document;
        std::vector<float> expectedValues;
    } cases[] = {
        {"two precipitations in one time give two samples",
            R"(<w><time from="2026-07-01T12:00:00"><precipitation value="1"/><precipitation value="2"/></time></w>)",
            {1, 2}},
        {"a time without from adds nothing, earlier samples stay",
            R"(<w><time from="2026-07-01T12:00:00"><precipitation value="1"/></time><time><precipitation value="2"/></time></w>)",
            {1}},
        {"precipitation before any time or without value",
            R"(<w><precipitation value="1"/><time from="2026-07-01T12:00:00"><precipitation/></time></w>)", {}},
        {"names are exact and namespaces are not processed",
            R"(<w xmlns:x="urn:x"><Time from="2026-07-01T12:00:00"><precipitation value="1"/></Time>)"
            R"(<x:time from="2026-07-01T12:00:00"><x:precipitation value="2"/></x:time></w>)",
            {}},
    };
    // ASSERT leaves the whole test at the first failed parse, while a wrong list of values lets
    // the remaining cases run.
    for (const Case& c : cases) {
        auto builder = NowForecastParser::parse(documentBytes(c.document));
        ASSERT_TRUE(builder.ok()) << c.name;
        std::vector<float> values;
        for (const NowForecastDataPoint& p : builder->values)
            values.push_back(p.value());
        EXPECT_EQ(values, c.expectedValues) << c.name;
    }
}

// The character reference &#49; is the digit 1, so the pieces join to 2026-07-01T12:00:00. Reading
// just the first or last piece would give no date. The line breaks and spaces around the second
// time must be ignored as well.
TEST(NowForecastParserTest, TextSplitByTheReaderIsReadWhole)
{
    // An entity reference and a comment split the text into pieces; the time is still read.
    auto builder = NowForecastParser::parse(documentBytes("<w><lastupdate>2026-07-01T&#49;2:00<!-- x -->:00</lastupdate>"
                                                  "<nextupdate>\n  2026-07-01T12:15:00\n</nextupdate></w>"));
    ASSERT_TRUE(builder.ok());
    EXPECT_EQ(builder->lastUpdate, utc(1782900000));
    EXPECT_EQ(builder->nextUpdate, utc(1782900900));
}

// An unreadable update time is milder than an unreadable sample: the parse succeeds, the field
// stays empty and the builder is not complete.
TEST(NowForecastParserTest, UnreadableTimeLeavesItUnset)
{
    auto builder = NowForecastParser::parse(documentBytes("<w><lastupdate>yesterday</lastupdate></w>"));
    ASSERT_TRUE(builder.ok());
    EXPECT_FALSE(builder->lastUpdate);
    EXPECT_FALSE(builder->isComplete());
}

// Two codes tell the failures apart: the XML could not be read to its end, or it was well formed
// but held an unreadable number or date. The truncated document has two complete samples and is
// still refused, so a partial series is never returned as a full one. The decimal comma must not
// be read as 1, and nan is refused although the C number functions accept it.
TEST(NowForecastParserTest, UntrustworthyRepliesAreErrors)
{
    struct Case {
        const char* name;
        // Owned text, because the truncated case is cut from kGoodDocument. If the searched tag no
        // longer occurred there, find would return npos, substr would keep the whole document, and
        // the case would fail by parsing well.
        std::string document;
        std::int64_t code;
    } cases[] = {
        {"empty body", "", NowForecastParserErrorMalformedDocument},
        {"not XML", "Service Unavailable", NowForecastParserErrorMalformedDocument},
        {"truncated after two samples", std::string(kGoodDocument.substr(0, kGoodDocument.find("<time from=\"2026-07-01T12:15"))),
            NowForecastParserErrorMalformedDocument},
        {"word instead of a value", R"(<w><time from="2026-07-01T12:00:00"><precipitation value="abc"/></time></w>)",
            NowForecastParserErrorInvalidValue},
        {"decimal comma", R"(<w><time from="2026-07-01T12:00:00"><precipitation value="1,5"/></time></w>)",
            NowForecastParserErrorInvalidValue},
        {"not a number", R"(<w><time from="2026-07-01T12:00:00"><precipitation value="nan"/></time></w>)",
            NowForecastParserErrorInvalidValue},
        {"beyond float range", R"(<w><time from="2026-07-01T12:00:00"><precipitation value="1e999"/></time></w>)",
            NowForecastParserErrorInvalidValue},
        {"sample date that is no date", R"(<w><time from="soon"><precipitation value="1"/></time></w>)",
            NowForecastParserErrorInvalidValue},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so the count of one line below covers a single parse.
        platform::ScopedLogCapture log;
        auto builder = NowForecastParser::parse(documentBytes(c.document));
        ASSERT_FALSE(builder.ok()) << c.name;
        EXPECT_EQ(builder.error().domain(), "NowForecastParser") << c.name;
        EXPECT_EQ(builder.error().code(), c.code) << c.name;
        EXPECT_EQ(log.lines().size(), 1u) << c.name;
    }
}

// The end tag of w on the third line closes an open time element, and the logged line number is
// that of the mismatch. The full text is compared here, so a change in the wording or the reader's
// code shows up.
TEST(NowForecastParserTest, MalformedDocumentLogLine)
{
    platform::ScopedLogCapture log;
    (void)NowForecastParser::parse(documentBytes("<w>\n<time>\n</w>"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "NowForecastParser: Error parsing XML: Unable to parse data. (Error code 7), Line: 3");
}

// References to entities declared in the document make the parse fail instead of yielding text. In
// the second document c stands for ten b, each b for ten a, and each a for ten letters, so
// expansion would give 1000 characters.
TEST(NowForecastParserTest, EntitiesAreNeverExpandedOrFetched)
{
    const char* documents[] = {
        // An external entity pointing at a local file.
        R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY x SYSTEM "file:///etc/passwd">]><w><lastupdate>&x;</lastupdate></w>)",
        // An expansion bomb.
        R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
        R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><w><lastupdate>&c;</lastupdate></w>)",
    };
    for (const char* document : documents) {
        platform::ScopedLogCapture log;
        auto builder = NowForecastParser::parse(documentBytes(document));
        ASSERT_FALSE(builder.ok());
        EXPECT_EQ(builder.error().code(), NowForecastParserErrorMalformedDocument);
    }
}

// The text must have exactly the form date, T, time: a space in the middle or a Z at the end is
// refused. On 25 October 2026 the hour from 02:00 comes twice; 02:30 is taken as UTC+2, which is
// 00:30 UTC, and the second occurrence would be 3600 seconds later. On 29 March the clock jumps
// from 02:00 to 03:00, so 02:30 gives no date.
TEST(DocumentDatesTest, CentralEuropeanTimeFollowsSummerTime)
{
    struct Case {
        const char* text;
        std::optional<double> expectedSince1970;
    } cases[] = {
        {"2026-07-01T12:00:00", 1782900000},   // summer, UTC+2
        {"2026-01-15T12:00:00", 1768474800},   // winter, UTC+1
        {"2026-10-25T02:30:00", 1792888200},   // the repeated autumn hour: its first occurrence
        {"2026-03-29T02:30:00", std::nullopt}, // inside the spring gap: no such time
        {"2026-07-01 12:00:00", std::nullopt},
        {"2026-07-01T12:00:00Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<Date> date = dateFromCentralEuropeanText(c.text);
        if (c.expectedSince1970)
            EXPECT_EQ(date, utc(*c.expectedSince1970)) << c.text;
        else
            EXPECT_FALSE(date) << c.text;
    }
}

// The UTC reader takes the same form without a shift: 10:00 here is the instant that 12:00 names
// in the summer case above. For HTTP dates the zone name counts, so 19:30 CET equals 18:30 GMT. A
// bare 0 or an ISO date gives no date.
TEST(DocumentDatesTest, UTCAndHTTPDates)
{
    EXPECT_EQ(dateFromUTCText("2026-07-01T10:00:00"), utc(1782900000));
    EXPECT_EQ(dateFromHTTPDateText("Sat, 12 Dec 2026 18:30:00 GMT"), utc(1797100200));
    EXPECT_EQ(dateFromHTTPDateText("Sat, 12 Dec 2026 19:30:00 CET"), utc(1797100200));
    EXPECT_FALSE(dateFromHTTPDateText("0"));
    EXPECT_FALSE(dateFromHTTPDateText("2026-12-12T18:30:00Z"));
}
