/*
 * Checks how replies of the text search become places, using both a generated document and XML
 * written by hand. Each hit is judged by its region flag and its path, and refused hits are left
 * out without failing the reply. Whether a broken reply counts as an error depends on whether a
 * hit was completed before the break.
 */
#include "app/ZEForecastSearchStringParser.h"

#include "platform/core/Log.h"
#include "tools/sandbox/ForecastDocuments.h"

#include <gtest/gtest.h>

#include <string>

namespace {

platform::Data bytes(const std::string& text)
{
    return platform::Data(text.begin(), text.end());
}

ZEForecastSearchStringParser::Places parse(const std::string& text)
{
    // The check records a failure and carries on, and the empty list then makes the caller's own
    // size check fail.
    auto places = ZEForecastSearchStringParser::arrayByParsingData(bytes(text));
    EXPECT_TRUE(places.ok());
    return places.ok() ? *places : ZEForecastSearchStringParser::Places{};
}

TEST(ZEForecastSearchStringParserTest, ReadsTheServersReplySkippingRegions)
{
    // The region "Troms" matches as well and comes first in the reply; it is not a place.
    const auto places = parse(sandbox::textSearchDocument("Trom", sandbox::Language::English));

    ASSERT_FALSE(places.empty());
    const auto& tromso = *places.front();
    EXPECT_EQ(tromso.name(), "Tromsø");
    // The letter ø is written as its two UTF-8 bytes, percent-encoded: %C3%B8.
    EXPECT_EQ(tromso.forecastPath(), "/place/Norway/Troms/Troms%C3%B8/Troms%C3%B8/");
    EXPECT_EQ(tromso.region(), "Troms");
    EXPECT_EQ(tromso.municipality(), "Tromsø");
    EXPECT_EQ(tromso.country(), "Norway");
    EXPECT_FALSE(tromso.type().empty());
    for (const auto& place : places)
        EXPECT_NE(place->type(), "Region") << place->name();
}

TEST(ZEForecastSearchStringParserTest, HitsAreReadByTheirRules)
{
    // Two of six hits remain. "YES" marks a region and drops Viken, while "0" or no flag at all
    // means a place. Paths arrive without outer slashes and get both, with the space encoded:
    // "place/Norway/Oslo/Oslo/Blindern skole" becomes "/place/Norway/Oslo/Oslo/Blindern%20skole/".
    // A missing path, one with ".." and one with a query each drop their hit.
    const std::string reply = R"(<?xml version="1.0" encoding="utf-8"?>
<search><hits>
  <hit isRegion="YES" path="place/Norway/Viken"><name>Viken</name></hit>
  <hit isRegion="0" path="place/Norway/Oslo/Oslo/Blindern skole">
    <name>
      Blindern skole
    </name><type>Skole</type><region1>Oslo</region1><region2>Oslo</region2><country>Norge</country>
  </hit>
  <hit path="place/Norway/No region flag"><name>Kept</name></hit>
  <hit isRegion="false"><name>No path</name></hit>
  <hit isRegion="false" path="place/../../elsewhere"><name>Climbs out</name></hit>
  <hit isRegion="false" path="place/x?y=1"><name>Has a query</name></hit>
</hits></search>)";

    const auto places = parse(reply);

    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0]->name(), "Blindern skole");
    EXPECT_EQ(places[0]->forecastPath(), "/place/Norway/Oslo/Oslo/Blindern%20skole/");
    EXPECT_EQ(places[0]->type(), "Skole");
    EXPECT_EQ(places[0]->country(), "Norge");
    EXPECT_EQ(places[1]->name(), "Kept");
}

TEST(ZEForecastSearchStringParserTest, EmptyAndBrokenReplies)
{
    // A complete reply without hits is a valid answer with an empty list, whereas no data at all
    // is an error.
    EXPECT_TRUE(parse("<search><hits count=\"0\"></hits></search>").empty());
    EXPECT_FALSE(ZEForecastSearchStringParser::arrayByParsingData({}).ok());

    // A reply broken off keeps the hits completed before the break, and says so in the log.
    platform::ScopedLogCapture log;
    // The break falls inside the closing tag of B's name, so the second hit never ends and is not
    // kept.
    const auto places = parse("<search><hit path=\"place/A\"><name>A</name></hit><hit path=\"place/B\"><name>B</na");
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0]->name(), "A");
    EXPECT_TRUE(log.contains("ForecastSearchStringParser: Error parsing XML: Unable to parse data. (Error code"));

    // A reply with nothing readable was shown as "no place found".
    for (const char* unreadable : {"<html><body>Service Unavailable", "Service Unavailable", "<search><hit path=\"place/A\"><na"}) {
        // None of these three texts contains a finished hit, so the result is an error and not an
        // empty list.
        const std::string text = unreadable;
        EXPECT_FALSE(ZEForecastSearchStringParser::arrayByParsingData(platform::Data(text.begin(), text.end())).ok()) << text;
    }
}

} // namespace
