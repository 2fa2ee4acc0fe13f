/*
 * Feeds error replies to NowForecastErrorParser and checks when a message comes back as an Error.
 * The message is found along the path error, info, message, and the code given by the caller is
 * passed through to the Error. Text that was read before the XML broke off still counts; with no
 * such text the result is empty.
 */
#include "nowforecast/NowForecastErrorParser.h"
#include "platform/core/Log.h"

#include <gtest/gtest.h>

using namespace nowforecast;

namespace {
platform::Data errorBytes(std::string_view text) { return platform::Data(text.begin(), text.end()); }
} // namespace

TEST(NowForecastErrorParserTest, MessageAlongThePath)
{
    // No expected text means that no Error may be returned, which also covers an empty message
    // element. Elements between the steps of the path are allowed, but the order and the letter
    // case of the names must match. Whitespace is kept as it stands, so " Busy \n now " is not
    // trimmed.
    struct Case {
        const char* name;
        const char* document;
        std::optional<std::string> expected;
    } cases[] = {
        {"error, info, message", "<error><info><message>Place not found</message></info></error>", "Place not found"},
        {"other elements between", "<r><error code='1'><x/><info><y>z</y><message> Busy \n now </message></info></error></r>",
            " Busy \n now "},
        {"entities and line breaks are part of the message", "<error><info><message>Rain &amp; wind\nlater</message></info></error>",
            "Rain & wind\nlater"},
        {"first message wins", "<error><info><message>first</message><message>second</message></info></error>", "first"},
        {"info before error", "<info><error><message>m</message></error></info>", std::nullopt},
        {"message directly under error", "<error><message>m</message></error>", std::nullopt},
        {"name in another case", "<Error><info><message>m</message></info></Error>", std::nullopt},
        {"empty message", "<error><info><message/></info></error>", std::nullopt},
        {"broken after the message", "<error><info><message>kept</message></info><oops", "kept"},
        // A reply cut off inside the message keeps the text that arrived.
        {"cut off inside the message", "<error><info><message>Place not fou", "Place not fou"},
        {"cut off after an entity", "<error><info><message>Rain &amp; wi", "Rain & wi"},
        {"cut off inside an entity", "<error><info><message>Rain &am", "Rain "},
        {"cut off inside the message tag", "<error><info><mess", std::nullopt},
        {"cut off right after the message tag", "<error><info><message>", std::nullopt},
    };
    for (const Case& c : cases) {
        // The cut-off documents may log a parsing error; the capture is renewed for each case and
        // its lines are not checked here.
        platform::ScopedLogCapture log;
        std::optional<platform::Error> error = NowForecastErrorParser::parseWithData(errorBytes(c.document), 503);
        if (!c.expected) {
            EXPECT_FALSE(error) << c.name;
            // Without an Error there is nothing to dereference below.
            continue;
        }
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), "NowForecastErrorParser") << c.name;
        EXPECT_EQ(error->code(), 503) << c.name;
        EXPECT_EQ(error->localizedDescription(), *c.expected) << c.name;
    }
}

// A body that breaks off with no message found gives no Error and exactly one log line, and the
// empty body counts as such a case. The prefix check stops before the number, so the reader's
// error code is left open.
TEST(NowForecastErrorParserTest, NotXMLLogsOnceAndGivesNothing)
{
    for (const char* body : {"", "<html><body>Bad gateway"}) {
        platform::ScopedLogCapture log;
        EXPECT_FALSE(NowForecastErrorParser::parseWithData(errorBytes(body), 502));
        ASSERT_EQ(log.lines().size(), 1u) << body;
        EXPECT_EQ(log.lines()[0].rfind("NowForecastErrorParser: Error parsing XML: Unable to parse data. (Error code ", 0), 0u);
    }
}
