/*
 * Runs ForecastParser over small XML documents and checks how it ties symbols, temperatures and
 * locations to forecast periods. One document with two tabular sections serves both the full parse
 * and the truncated one. The parser carries state: the current period outlives its end tag, and
 * the list of periods grows over repeated parses, so the tests that count periods start with a
 * parser of their own. The symbol code rules are checked without a document, through a static
 * function.
 */
#include "nowforecast/ForecastParser.h"
#include "platform/core/Log.h"

#include <gtest/gtest.h>

using namespace nowforecast;
using platform::Date;

namespace {

platform::Data bytes(std::string_view text) { return platform::Data(text.begin(), text.end()); }

// Symbols stand before the first time, inside one, after one and between the sections, with
// different codes, so a value in the wrong period shows which element supplied it. The cut at 400
// in TruncatedDocumentIsAnError depends on the length of the text up to the first period's
// location.
constexpr std::string_view kForecastDocument = R"(<weatherdata>
  <location><name>Oslo</name><location latitude="59.9" longitude="10.7"/></location>
  <forecast>
    <tabular>
      <symbol var="mf/01d.00" name="early"/>
      <time from="2026-07-01T18:00:00" to="2026-07-02T00:00:00" period="3">
        <symbol number="3" varEx="03d" var="mf/04.56" name="Delvis skyet"/>
        <temperature unit="celsius" value="-3.5"/>
        <location latitude="59.91" longitude="10.75"/>
      </time>
      <time from="2026-07-02T00:00:00" to="2026-07-02T06:00:00">
        <temperature value="-3,5"/>
        <location latitude="59.91"/>
      </time>
      <symbol var="mf/02n.12" name="after"/>
    </tabular>
    <symbol var="09" name="outside"/>
    <tabular>
      <temperature value="12"/>
      <time from="2026-07-02T06:00:00" to="bad">
        <symbol var="../../etc/passwd"/>
      </time>
    </tabular>
  </forecast>
</weatherdata>)";

} // namespace

TEST(ForecastParserTest, ReadsTheTabularPeriods)
{
    ForecastParser parser;
    auto forecasts = parser.parseWithData(bytes(kForecastDocument));
    ASSERT_TRUE(forecasts.ok());
    ASSERT_EQ(forecasts->size(), 3u);
    const Forecast& first = *(*forecasts)[0];
    EXPECT_EQ(first.from(), Date::fromTimeIntervalSince1970(1782928800)); // hour 18 written, read as UTC
    EXPECT_EQ(first.symbol(), "03d");                                     // varEx wins over var
    EXPECT_EQ(first.symbolName(), "Delvis skyet");
    EXPECT_EQ(first.temperature(), -3.5f);
    // The pair comes from the location inside this time element; 59.9, 10.7 near the top of the
    // document belongs to no period.
    EXPECT_EQ(first.location(), (platform::LocationCoordinate2D{59.91, 10.75}));

    // After the time end tag the period stays current: the symbol after it fills this period.
    const Forecast& second = *(*forecasts)[1];
    EXPECT_FALSE(second.location()); // longitude missing
    // The later code 09 would stand here if symbols between tabular sections counted.
    EXPECT_EQ(second.symbol(), "02n");
    EXPECT_EQ(second.symbolName(), "after");
    // Its "-3,5" gave no temperature; the second section's temperature before its first time then
    // fills this last period of the first section.
    EXPECT_EQ(second.temperature(), 12.0f);
    const Forecast& third = *(*forecasts)[2];
    // "bad" is no date, so the end stays unset, but the period itself is kept.
    EXPECT_FALSE(third.to());
    EXPECT_FALSE(third.symbol()); // a path is never a symbol code
    EXPECT_EQ(third.symbolName(), "");
}

// A time outside a tabular section parses without error and adds nothing. A time without
// attributes still makes a period, so the two later parses leave two.
TEST(ForecastParserTest, SectionsAndRepeatedParsesAppend)
{
    ForecastParser parser;
    ASSERT_TRUE(parser.parseWithData(bytes("<w><time from='2026-07-01T18:00:00'/></w>")).ok());
    EXPECT_TRUE(parser.forecasts().empty());
    ASSERT_TRUE(parser.parseWithData(bytes("<w><tabular><time/></tabular></w>")).ok());
    ASSERT_TRUE(parser.parseWithData(bytes("<w><tabular><time/></tabular></w>")).ok());
    EXPECT_EQ(parser.forecasts().size(), 2u);
}

TEST(ForecastParserTest, TruncatedDocumentIsAnError)
{
    platform::ScopedLogCapture log;
    ForecastParser parser;
    // The first 400 characters end inside the location tag of the first time, so one period has
    // been started when the input stops. It stays in the parser although the call returns an
    // error.
    auto forecasts = parser.parseWithData(bytes(kForecastDocument.substr(0, 400)));
    ASSERT_FALSE(forecasts.ok());
    EXPECT_EQ(forecasts.error().domain(), "ForecastParser");
    EXPECT_EQ(parser.forecasts().size(), 1u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("ForecastParser: Error parsing XML: Unable to parse data. (Error code ", 0), 0u);
}

TEST(ForecastParserTest, SymbolCodes)
{
    struct Case {
        // Names and values alternate, as in the null-terminated array an XML reader hands over.
        std::vector<const char*> attributes;
        std::optional<std::string> expected;
    } cases[] = {
        {{"var", "mf/03d.56"}, "03d"},
        {{"varEx", "10", "var", "mf/03d.56"}, "10"},
        {{"var", "mf/mf/04"}, "04"},
        {{"var", "a/b"}, std::nullopt},
        {{"var", ""}, std::nullopt},
        {{"name", "x"}, std::nullopt},
    };
    for (Case& c : cases) {
        // The null must be added before data() is taken, because push_back may move the array.
        c.attributes.push_back(nullptr);
        XmlEventReader::Attributes attributes(c.attributes.data());
        EXPECT_EQ(ForecastParser::symbolFromAttributes(attributes), c.expected) << c.attributes[1];
    }
}
