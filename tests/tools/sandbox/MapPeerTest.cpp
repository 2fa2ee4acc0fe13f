/*
 * Checks the legend, page and image the map peer serves, partly by calling mapLayerLegendDocument
 * with a fixed time and partly by sending GET requests through a dispatcher. The split matters
 * because the legend's time steps depend on the current time: the direct call can expect exact
 * timestamps, while a routed request carries no time, so those tests look at status, content type
 * and texts instead.
 */
#include "tools/sandbox/peers/MapPeer.h"

#include "tools/sandbox/Calendar.h"
#include "tools/sandbox/PeerDispatcher.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace sandbox {
namespace {

// 2026-06-01 10:17:05 UTC.
constexpr std::int64_t kNow = 1780309025;

class MapPeerTest : public ::testing::Test {
protected:
    MapPeerTest()
    {
        registerMapPeer(*registry_);
        dispatcher_.emplace(registry_, nullptr, nullptr);
    }

    // Headers go in exactly as given and none are added, so a test can send a request that names
    // no language at all.
    PeerReply get(std::string path, std::vector<platform::QueryItem> query = {}, std::vector<std::pair<std::string, std::string>> headers = {})
    {
        PeerRequest request;
        request.method = "GET";
        request.path = std::move(path);
        request.query = std::move(query);
        request.headers = std::move(headers);
        return dispatcher_->serve(request);
    }

    std::shared_ptr<PeerRegistry> registry_ = std::make_shared<PeerRegistry>();
    std::optional<PeerDispatcher> dispatcher_;
};

TEST_F(MapPeerTest, LegendStepsFollowTheLayerAroundNow)
{
    // Each layer has 30 steps, so first and last lie 29 steps apart, and 10:17:05 is rounded down
    // to the layer's own step. Radar ends at 10:10, and 29 times ten minutes, or 4 h 50 min,
    // earlier is 05:20. Regional starts at 10:00, and 29 hours later is 15:00 the next day. Global
    // starts at 09:00, and 87 hours later is midnight at the start of 5 June.
    struct Case {
        std::string mapType;
        std::string first;
        std::string last;
        std::string unit;
    } const cases[] = {
        // Radar: ten-minute steps leading up to now.
        {"radar_precipitation_intensity", "2026-06-01T05:20:00Z", "2026-06-01T10:10:00Z", "mm/h"},
        // Regional forecasts: hourly from the current hour.
        {"clouds_precipitation_regional", "2026-06-01T10:00:00Z", "2026-06-02T15:00:00Z", "mm"},
        // Global forecasts: three-hourly from the current three hours.
        {"precipitation_3h_global", "2026-06-01T09:00:00Z", "2026-06-05T00:00:00Z", "mm"},
    };
    for (const Case& c : cases) {
        const auto document = nlohmann::json::parse(mapLayerLegendDocument(c.mapType, kNow));
        // Has to come before the lookup: operator[] on a const nlohmann::json is undefined for a
        // missing key. For the same reason the legend is checked for entries before its first one
        // is read.
        ASSERT_TRUE(document.contains(c.mapType)) << c.mapType;
        const auto& layer = document[c.mapType];
        ASSERT_EQ(layer["timestamps"].size(), 30U) << c.mapType;
        EXPECT_EQ(layer["timestamps"].front(), c.first) << c.mapType;
        EXPECT_EQ(layer["timestamps"].back(), c.last) << c.mapType;
        EXPECT_EQ(layer["unit"], c.unit) << c.mapType;
        ASSERT_FALSE(layer["legend"].empty()) << c.mapType;
        EXPECT_TRUE(layer["legend"][0].contains("color")) << c.mapType;
        EXPECT_TRUE(layer["legend"][0].contains("text")) << c.mapType;
    }
    // An unknown layer gives a valid but empty JSON object rather than an error.
    EXPECT_EQ(mapLayerLegendDocument("no_such_layer", kNow), "{}");
}

TEST_F(MapPeerTest, RoutesAnswerTheLegendThePageAndItsImage)
{
    PeerReply legend = get("/kart/Fullscreenlegendjson.aspx", {{"kartlag", "wind_global"}});
    EXPECT_EQ(legend.status, 200);
    EXPECT_EQ(legend.contentType, "application/json");
    EXPECT_TRUE(nlohmann::json::parse(legend.body).contains("wind_global"));
    EXPECT_FALSE(legend.record.has_value());

    // A layer name that is absent and one that is empty are refused alike.
    EXPECT_EQ(get("/kart/Fullscreenlegendjson.aspx").status, 400);
    EXPECT_EQ(get("/kart/Fullscreenlegendjson.aspx", {{"kartlag", ""}}).status, 400);

    PeerReply page = get("/kart/TabletFullScreenMap.aspx");
    EXPECT_EQ(page.status, 200);
    // The relative source resolves against the page's own directory, giving
    // /kart/TabletFullScreenMap.svg, the path requested next. Renaming one side alone would leave
    // the page without its image.
    EXPECT_NE(page.body.find("src=\"TabletFullScreenMap.svg\""), std::string::npos);

    PeerReply image = get("/kart/TabletFullScreenMap.svg");
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.contentType, "image/svg+xml");
    EXPECT_NE(image.body.find("<svg"), std::string::npos);
}

// The legend's texts were English whatever the reader: a Norwegian pad read "0.5 mm". The request's
// language picks how its decimals are written; a note in brackets carries the unit, which the
// application adds only to texts without one.
TEST_F(MapPeerTest, LegendTextsFollowTheRequestsLanguage)
{
    // Goes through the route, since the language comes from the request's headers. The legend's
    // order is kept, so front() and back() below are its first and last entries.
    const auto texts = [&](const std::string& mapType, std::vector<std::pair<std::string, std::string>> headers) {
        const PeerReply reply = get("/kart/Fullscreenlegendjson.aspx", {{"kartlag", mapType}}, std::move(headers));
        const auto document = nlohmann::json::parse(reply.body);
        std::vector<std::string> all;
        for (const auto& entry : document[mapType]["legend"])
            all.push_back(entry["text"].get<std::string>());
        return all;
    };
    // The rows pin down the match: the header's name may be in lower case, the first language
    // listed decides (en-GB before nb gives a point), a region may follow a hyphen or an
    // underscore, and nbx is not taken for nb. Without the header, decimals get a point. Whole
    // numbers read the same either way.
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::string> precipitation;
    } const cases[] = {
        {{{"Accept-Language", "nb"}}, {"0,1", "0,5", "1", "2", "5", "10"}},
        {{{"accept-language", "nn-NO, en;q=0.5"}}, {"0,1", "0,5", "1", "2", "5", "10"}},
        {{{"Accept-Language", "no_NO"}}, {"0,1", "0,5", "1", "2", "5", "10"}},
        {{{"Accept-Language", "en"}}, {"0.1", "0.5", "1", "2", "5", "10"}},
        {{{"Accept-Language", "en-GB, nb;q=0.8"}}, {"0.1", "0.5", "1", "2", "5", "10"}},
        {{{"Accept-Language", "nbx"}}, {"0.1", "0.5", "1", "2", "5", "10"}},
        {{}, {"0.1", "0.5", "1", "2", "5", "10"}},
    };
    for (const Case& c : cases) {
        // The row without headers has no first entry to read a name from, hence the separate
        // label.
        SCOPED_TRACE(c.headers.empty() ? std::string("no language") : c.headers[0].second);
        EXPECT_EQ(texts("clouds_precipitation_regional", c.headers), c.precipitation);
    }
    EXPECT_EQ(texts("wind_regional", {{"Accept-Language", "nb"}}).back(), "25 m/s (storm)");
    EXPECT_EQ(texts("temperature_regional", {{"Accept-Language", "nb"}}).front(), "-20");
}

} // namespace
} // namespace sandbox
