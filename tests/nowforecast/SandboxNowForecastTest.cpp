// The sandbox forecast server's now-forecast documents, read as the application reads them.

#include "nowforecast/LocationConstraint.h"
#include "nowforecast/NowForecastErrorParser.h"
#include "nowforecast/NowForecastParser.h"
#include "platform/core/Clock.h"
#include "tools/sandbox/ForecastDocuments.h"
#include "tools/sandbox/Gazetteer.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace nowforecast;

namespace {
// Both parsers take raw bytes, while respond() hands back the body as a string.
platform::Data bodyBytes(const std::string& text) { return platform::Data(text.begin(), text.end()); }
} // namespace

TEST(SandboxNowForecastTest, DocumentsOfPlacesInTheRegionGiveValidForecasts)
{
    const std::int64_t now = 1782907200; // 2026-07-01 12:00 UTC
    // Holds the clock at the same instant that is passed to respond(), so code that reads the
    // clock and the served document agree on what now is.
    platform::ScopedManualClock clock(platform::Date::fromTimeIntervalSince1970(static_cast<double>(now)));
    int inside = 0;
    for (const sandbox::GazetteerPlace& place : sandbox::Gazetteer::shared().places()) {
        bool inRegion = LocationConstraint::isLocationInNorwaySwedenFinland({place.latitude, place.longitude});
        // Both conditions must hold. A place inside the region that offers no now-forecast is
        // skipped here, not counted as a failure.
        if (!inRegion || !sandbox::offersNowForecast(place))
            continue;
        ++inside;
        sandbox::ServedDocument served = sandbox::respond(place.forecastPath() + "varsel_nu.xml", {}, now);
        // A fatal check ends the whole test at the first place that fails it, whereas the EXPECT
        // lines below let the loop go on to the next place.
        ASSERT_EQ(served.status, 200) << place.name;
        auto builder = NowForecastParser::parse(bodyBytes(served.body));
        // Has to pass before builder is dereferenced, since a failed parse carries an error in
        // place of a builder.
        ASSERT_TRUE(builder.ok()) << place.name << ": " << builder.error().description();
        EXPECT_TRUE(builder->isComplete()) << place.name;
        auto forecast = builder->build();
        EXPECT_TRUE(forecast->isValid()) << place.name;
        EXPECT_GE(forecast->values().size(), 2u) << place.name;
        EXPECT_GT(forecast->intervalSeconds(), 0.0) << place.name;
        // The first sample lies around now, not hours off: the document's zone was read right.
        EXPECT_LT(std::fabs(forecast->values().front().date().timeIntervalSince1970() - static_cast<double>(now)), 3600.0)
            << place.name;
    }
    // Without this count the test would pass even if the loop had skipped every place.
    EXPECT_GT(inside, 0);
}

TEST(SandboxNowForecastTest, PlacesWithoutANowForecastGetAReadableErrorDocument)
{
    for (const sandbox::GazetteerPlace& place : sandbox::Gazetteer::shared().places()) {
        if (sandbox::offersNowForecast(place))
            continue;
        sandbox::ServedDocument served = sandbox::respond(place.forecastPath() + "varsel_nu.xml", {}, 1782907200);
        ASSERT_GE(served.status, 400) << place.name;
        // The parser gets the HTTP status along with the body and may return nothing, so the
        // result is asserted before it is dereferenced.
        std::optional<platform::Error> error = NowForecastErrorParser::parseWithData(bodyBytes(served.body), served.status);
        ASSERT_TRUE(error) << place.name << ": " << served.body;
        EXPECT_FALSE(error->localizedDescription().empty());
        // One such place is enough. Returning here also steps past the failure below, which is
        // reached only when no place lacks a now-forecast.
        return;
    }
    ADD_FAILURE() << "the gazetteer has no place outside the now-forecast region";
}
