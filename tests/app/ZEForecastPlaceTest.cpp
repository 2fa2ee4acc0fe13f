#include "app/ZEForecastPlace.h"

#include "app/ZEForecastServer.h"
#include "nowforecast/LocationConstraint.h"
#include "tests/app/SettingsFixture.h"

#include <gtest/gtest.h>

namespace {

class ZEForecastPlaceTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        ASSERT_TRUE(ZEForecastServer::setHost("weather.test"));
        LocationConstraint::setNorwaySwedenFinlandPolygon(std::nullopt);
    }

    static std::shared_ptr<ZEForecastPlace> oslo()
    {
        auto place = ZEForecastPlace::create();
        place->setName("Oslo");
        place->setForecastURL("/place/Norway/Oslo/Oslo/Oslo/");
        place->setCoordinate({59.91, 10.75});
        return place;
    }
};

TEST_F(ZEForecastPlaceTest, AddressesAreComposedFromThePath)
{
    launch("en-GB", ZESelectedLanguageBokmal);
    const auto place = oslo();
    const std::string base = "https://weather.test/place/Norway/Oslo/Oslo/Oslo/";
    EXPECT_EQ(place->forecastURL(), base + "varsel.xml");
    EXPECT_EQ(place->nowURL(), base + "varsel_nu.xml");
    EXPECT_EQ(place->forecastMeteogramURL(), base + "avansert_meteogram.svg");
    EXPECT_EQ(place->forecastPadLongtermURL(), base + "langtidsvarsel_nettbrett.html");
    EXPECT_EQ(place->forecastPadHourByHourURL(), base + "time_for_time_nettbrett.html");
    EXPECT_EQ(place->forecastPadOverviewURL(), base + "oversikt_nettbrett.html");
}

TEST_F(ZEForecastPlaceTest, NoValidPathGivesNoAddressesAndNoNowForecast)
{
    launch("en-GB", ZESelectedLanguageBokmal);
    for (const char* path : {"", "varsel.example/", ".evil.example/place/Oslo/", "/place/../x/"}) {
        auto place = oslo();
        place->setForecastURL(path);
        EXPECT_EQ(place->forecastURL(), std::nullopt) << path;
        EXPECT_EQ(place->nowURL(), std::nullopt) << path;
        EXPECT_EQ(place->forecastMeteogramURL(), std::nullopt) << path;
        EXPECT_EQ(place->forecastPadLongtermURL(), std::nullopt) << path;
        EXPECT_EQ(place->forecastPadHourByHourURL(), std::nullopt) << path;
        EXPECT_EQ(place->forecastPadOverviewURL(), std::nullopt) << path;
        EXPECT_FALSE(place->shouldSearchForNowForecast()) << path;
    }
}

TEST_F(ZEForecastPlaceTest, LanguageSegmentFollowsTheApplicationLanguage)
{
    struct Case {
        const char* deviceLanguage;
        std::int64_t choice;
        const char* path;
        const char* expected;
    } cases[] = {
        {"en-GB", ZESelectedLanguageBokmal, "/STED/Norge/Oslo/", "/place/Norge/Oslo/"},
        {"en-GB", ZESelectedLanguageNynorsk, "/stad/Noreg/Oslo/", "/place/Noreg/Oslo/"},
        {"nb-NO", ZESelectedLanguageBokmal, "/place/Norge/stad/x/place/", "/sted/Norge/sted/x/sted/"},
        {"nb-NO", ZESelectedLanguageBokmal, "/place/a/stad/b/", "/sted/a/sted/b/"},
        {"nb-NO", ZESelectedLanguageNynorsk, "/place/a/Sted/b/", "/stad/a/stad/b/"},
        {"nn-NO", ZESelectedLanguageNynorsk, "/sted/Noreg/", "/stad/Noreg/"},
    };
    for (const Case& c : cases) {
        launch(c.deviceLanguage, c.choice);
        EXPECT_EQ(ZEForecastPlace::replaceWithCurrentLocalization(c.path), c.expected)
            << c.deviceLanguage << " choice " << c.choice << ": " << c.path;
    }
}

TEST_F(ZEForecastPlaceTest, StatePredicates)
{
    struct Case {
        ZEForecastState state;
        bool normal, processing, error;
    } cases[] = {
        {ZEForecastState::Queued, false, true, false},
        {ZEForecastState::Loading, false, true, false},
        {ZEForecastState::Failed, false, false, true},
        {ZEForecastState::Loaded, true, false, false},
        {ZEForecastState::PositionPending, false, true, false},
        {ZEForecastState::PositionFailed, false, false, true},
    };
    for (const Case& c : cases) {
        auto place = ZEForecastPlace::create();
        place->setForecastState(c.state);
        EXPECT_EQ(place->isForecastStateNormal(), c.normal) << static_cast<int>(c.state);
        EXPECT_EQ(place->isForecastStateProcessing(), c.processing) << static_cast<int>(c.state);
        EXPECT_EQ(place->isForecastStateError(), c.error) << static_cast<int>(c.state);
    }
}

TEST_F(ZEForecastPlaceTest, NowForecastIsOfferedInsideTheRegionOnly)
{
    launch("en-GB", ZESelectedLanguageBokmal);
    auto place = oslo();
    EXPECT_TRUE(place->shouldSearchForNowForecast());
    auto copenhagen = oslo();
    copenhagen->setCoordinate({55.68, 12.57});
    EXPECT_FALSE(copenhagen->shouldSearchForNowForecast());
}

// A place found by search was asked before its forecast brought the coordinate, and used to keep
// the answer "no" for its whole life.
TEST_F(ZEForecastPlaceTest, NowForecastIsDecidedAgainOnceTheCoordinateIsKnown)
{
    launch("en-GB", ZESelectedLanguageBokmal);
    auto place = ZEForecastPlace::create();
    place->setForecastURL("/place/Norway/Oslo/Oslo/Oslo/");
    EXPECT_FALSE(place->shouldSearchForNowForecast());
    place->setCoordinate({59.91, 10.75});
    EXPECT_TRUE(place->shouldSearchForNowForecast());
}

TEST_F(ZEForecastPlaceTest, NowForecastAnswerIsKeptWhileTheCoordinateStays)
{
    launch("en-GB", ZESelectedLanguageBokmal);
    auto place = oslo();
    EXPECT_TRUE(place->shouldSearchForNowForecast());
    LocationConstraint::setNorwaySwedenFinlandPolygon(platform::BezierPath::rect(platform::Rect(0, 0, 1, 1)));
    EXPECT_TRUE(place->shouldSearchForNowForecast());
    place->setCoordinate(place->coordinate());
    EXPECT_TRUE(place->shouldSearchForNowForecast());
    LocationConstraint::setNorwaySwedenFinlandPolygon(std::nullopt);
}

TEST_F(ZEForecastPlaceTest, SpokenRowLabel)
{
    launch("nb-NO", ZESelectedLanguageNynorsk);
    struct Case {
        ZEForecastState state;
        ZEPlaceRowKind kind;
        const char* expected;
    } cases[] = {
        {ZEForecastState::Loaded, ZEPlaceRowKind::Favourite, "Min favoritt, Oslo"},
        {ZEForecastState::Loaded, ZEPlaceRowKind::PositionForecast, "Varsel for posisjonen din, Oslo"},
        {ZEForecastState::Loaded, ZEPlaceRowKind::Place, "Oslo"},
        {ZEForecastState::Loaded, static_cast<ZEPlaceRowKind>(7), "Klarte ikkje å hente data"},
        {ZEForecastState::Queued, ZEPlaceRowKind::Favourite, "Hentar data"},
        {ZEForecastState::PositionPending, ZEPlaceRowKind::PositionForecast, "Hentar data"},
        {ZEForecastState::Failed, ZEPlaceRowKind::Place, "Klarte ikkje å hente data"},
        {ZEForecastState::PositionFailed, ZEPlaceRowKind::PositionForecast, "Klarte ikkje å hente data"},
    };
    for (const Case& c : cases) {
        auto place = oslo();
        place->setForecastState(c.state);
        EXPECT_EQ(place->accessibilityLabelForPlaceType(c.kind), c.expected)
            << "state " << static_cast<int>(c.state) << " kind " << static_cast<int>(c.kind);
    }
    auto unnamed = ZEForecastPlace::create();
    unnamed->setForecastState(ZEForecastState::Loaded);
    EXPECT_EQ(unnamed->accessibilityLabelForPlaceType(ZEPlaceRowKind::Place), "");
}

TEST_F(ZEForecastPlaceTest, AggregatedDescription)
{
    struct Case {
        const char* type;
        const char* municipality;
        const char* region;
        const char* country;
        const char* expected;
    } cases[] = {
        {"by", "Oslo", "Oslo", "Norway", "By, Oslo (Oslo), Norway"},
        {"", "", "", "", ""},
        {"", "", "", "Norway", "Norway"},
        {"", "Bærum", "", "Norway", "Bærum, Norway"},
        {"øy", "", "Nordland", "", "Øy, Nordland"},
        {"", "", "Viken", "Norway", "Viken, Norway"},
    };
    for (const Case& c : cases) {
        auto place = ZEForecastPlace::create();
        place->setType(c.type);
        place->setMunicipality(c.municipality);
        place->setRegion(c.region);
        place->setCountry(c.country);
        EXPECT_EQ(place->aggregatedDescription(), c.expected);
    }
}

TEST_F(ZEForecastPlaceTest, BaseID)
{
    auto place = ZEForecastPlace::create();
    EXPECT_EQ(place->baseID(), std::nullopt);
    place->setGeobase("ssr");
    EXPECT_EQ(place->baseID(), "ssr_");
    place->setGeobaseID("12345");
    EXPECT_EQ(place->baseID(), "ssr_12345");
}

} // namespace
