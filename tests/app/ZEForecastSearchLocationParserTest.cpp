/*
 * Feeds replies of the position search to the parser and checks which places come out. The replies
 * come from the sandbox's document builder or are written out as XML here. The helper parse is for
 * replies that must be accepted; input that must fail goes to the parser directly.
 */
#include "app/ZEForecastSearchLocationParser.h"

#include "platform/core/Log.h"
#include "tools/sandbox/ForecastDocuments.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ZEForecastSearchLocationParser::Places parse(const std::string& text)
{
    // ASSERT cannot be used in a function that returns a value. A failure is recorded and an empty
    // list returned, so the caller's size check stops the test.
    auto places = ZEForecastSearchLocationParser::arrayByParsingData(platform::Data(text.begin(), text.end()));
    EXPECT_TRUE(places.ok());
    return places.ok() ? *places : ZEForecastSearchLocationParser::Places{};
}

TEST(ZEForecastSearchLocationParserTest, ReadsTheServersReply)
{
    const auto places = parse(sandbox::positionSearchDocument(59.9, 10.75, sandbox::Language::Bokmal));

    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0]->name(), "Oslo");
    EXPECT_EQ(places[0]->forecastPath(), "/place/Norway/Oslo/Oslo/Oslo/");
    EXPECT_FALSE(places[0]->type().empty());
}

TEST(ZEForecastSearchLocationParserTest, TranslationsAreReadWhereverTheyStand)
{
    // Two of four elements remain. Depth and element text do not matter, attributes are trimmed,
    // and the space inside the path becomes %20. A path without a leading slash is dropped, as is
    // any element with another name.
    const std::string reply = R"(<latlon2p><a><translation name=" Blindern " type=" By"
        path="  /sted/Norge/Oslo/Oslo/Blindern skole/ ">ignored text</translation></a>
      <translation name="Second" type="By" path="/sted/Norge/Oslo/Oslo/Oslo/" />
      <translation name="Off the server" path="evil.example/x/" />
      <other name="Not a translation" path="/sted/x/" /></latlon2p>)";

    const auto places = parse(reply);

    ASSERT_EQ(places.size(), 2u);
    EXPECT_EQ(places[0]->name(), "Blindern");
    EXPECT_EQ(places[0]->type(), "By");
    EXPECT_EQ(places[0]->forecastPath(), "/sted/Norge/Oslo/Oslo/Blindern%20skole/");
    EXPECT_EQ(places[1]->name(), "Second");
}

TEST(ZEForecastSearchLocationParserTest, EmptyAndBrokenReplies)
{
    EXPECT_TRUE(parse("<latlon2p />").empty());
    EXPECT_FALSE(ZEForecastSearchLocationParser::arrayByParsingData({}).ok());

    // The capture has to exist before parsing starts, or the message would be missed.
    platform::ScopedLogCapture log;
    const auto places = parse("<latlon2p><translation name=\"A\" path=\"/sted/A/\"/><translation name=");
    ASSERT_EQ(places.size(), 1u);
    EXPECT_TRUE(log.contains("ForecastSearchLocationParser: Error parsing XML: Unable to parse data. (Error code"));
}

} // namespace
