#include "tools/sandbox/ForecastDocuments.h"

#include "tools/sandbox/Calendar.h"
#include "tools/sandbox/WeatherClock.h"
#include "tests/tools/sandbox/XMLTree.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sandbox {
namespace {

using testing::parseXML;
using testing::XMLElement;

// 2026-12-12 18:20:00 UTC and a summer afternoon, both fixed so the weather is too.
constexpr std::int64_t kWinter = 1797099600;
constexpr std::int64_t kSummer = 1782137400;

std::unique_ptr<XMLElement> served(const std::string& path, const QueryItems& query, int status, std::int64_t now = kWinter)
{
    ServedDocument document = respond(path, query, now);
    EXPECT_EQ(document.status, status) << path;
    std::string error;
    auto root = parseXML(document.body, &error);
    EXPECT_TRUE(root) << path << ": " << error;
    return root;
}

TEST(ForecastDocumentsTest, PlaceForecastHoldsLocationTextsAndNineDaysOfSteps)
{
    for (const char* language : {"place", "sted", "stad"}) {
        SCOPED_TRACE(language);
        auto root = served(std::string("/") + language + "/Norway/Oslo/Oslo/Oslo/varsel.xml", {}, 200);
        ASSERT_TRUE(root);
        EXPECT_EQ(root->name, "weatherdata");
        bool hasCoordinates = false;
        for (const XMLElement* location : root->findAll("location"))
            hasCoordinates |= location->attributes.count("latitude") && location->attributes.count("longitude")
                && location->attributes.count("geobase") && location->attributes.count("geobaseid");
        EXPECT_TRUE(hasCoordinates);
        ASSERT_TRUE(root->child("meta"));
        EXPECT_TRUE(root->child("meta")->child("lastupdate"));

        const XMLElement* tabular = root->findAll("tabular").at(0);
        auto steps = tabular->findAll("time");
        EXPECT_EQ(steps.size(), 36u);
        for (const XMLElement* step : steps) {
            for (const char* attribute : {"from", "to", "period"})
                EXPECT_TRUE(step->attributes.count(attribute)) << attribute;
            for (const char* element : {"symbol", "precipitation", "windDirection", "windSpeed", "temperature", "pressure"})
                ASSERT_TRUE(step->child(element)) << element;
            const auto& symbol = step->child("symbol")->attributes;
            EXPECT_TRUE(symbol.count("var") && symbol.count("name"));
            EXPECT_TRUE(step->child("temperature")->attributes.count("value"));
            EXPECT_EQ(step->attributes.at("from").size(), 19u); // yyyy-MM-ddTHH:mm:ss
        }
        // Steps follow one another without gaps.
        for (std::size_t i = 1; i < steps.size(); ++i)
            EXPECT_EQ(steps[i]->attributes.at("from"), steps[i - 1]->attributes.at("to"));

        auto texts = root->findAll("text").at(0)->findAll("time");
        ASSERT_GE(texts.size(), 3u);
        for (const XMLElement* text : texts) {
            EXPECT_EQ(text->attributes.at("from").size(), 10u); // yyyy-MM-dd
            ASSERT_TRUE(text->child("title") && text->child("body"));
            EXPECT_FALSE(text->child("title")->text.empty());
            EXPECT_NE(text->child("body")->text.find("<strong>"), std::string::npos);
        }
    }
}

TEST(ForecastDocumentsTest, ForecastsCoverTheDaysAskedForWithinTheLimits)
{
    const std::pair<int, int> cases[] = {{30, 30}, {0, 1}, {-5, 1}, {kMaximumForecastDays + 1, kMaximumForecastDays}};
    for (const auto& [asked, kept] : cases) {
        setForecastDays(asked);
        EXPECT_EQ(forecastDays(), kept) << asked;
    }
    setForecastDays(30);
    auto root = served("/place/Norway/Oslo/Oslo/Oslo/varsel.xml", {}, 200);
    setForecastDays(kDefaultForecastDays);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->findAll("tabular").at(0)->findAll("time").size(), 120u);
}

TEST(ForecastDocumentsTest, GazetteerWeatherVariesWithPrecipitationAndWarnings)
{
    const auto& places = Gazetteer::shared().places();
    ASSERT_GE(places.size(), 50u);
    std::set<std::string> countries, symbols;
    int wetSteps = 0, warnings = 0;
    for (std::int64_t now : {kWinter, kSummer}) {
        for (const GazetteerPlace& place : places) {
            countries.insert(place.country);
            auto root = served(place.forecastPath() + "varsel.xml", {}, 200, now);
            ASSERT_TRUE(root) << place.name;
            for (const XMLElement* step : root->findAll("tabular").at(0)->findAll("time")) {
                symbols.insert(step->child("symbol")->attributes.at("name"));
                wetSteps += step->child("precipitation")->attributes.at("value") != "0.0";
            }
            for (const XMLElement* text : root->findAll("time"))
                warnings += text->attributes.count("type");
        }
    }
    EXPECT_GE(countries.size(), 5u);
    EXPECT_GE(symbols.size(), 6u);
    EXPECT_GT(wetSteps, 100);
    EXPECT_GT(warnings, 0);
}

TEST(ForecastDocumentsTest, DocumentsAreTheSameForTheSameTimeAndMoveWithTheClock)
{
    std::string path = "/place/Sweden/Stockholm/Stockholm/Stockholm/varsel.xml";
    EXPECT_EQ(respond(path, {}, kWinter).body, respond(path, {}, kWinter).body);
    auto later = parseXML(respond(path, {}, kWinter + 86400).body);
    auto now = parseXML(respond(path, {}, kWinter).body);
    ASSERT_TRUE(later && now);
    EXPECT_NE(later->findAll("tabular")[0]->findAll("time")[0]->attributes.at("from"),
        now->findAll("tabular")[0]->findAll("time")[0]->attributes.at("from"));
    // The first step holds the current local time (Stockholm is an hour ahead of UTC in December).
    EXPECT_EQ(now->findAll("tabular")[0]->findAll("time")[0]->attributes.at("from"), "2026-12-12T18:00:00");
}

// A fixed weather moment shifts the weather's hours, not the sky: a step labelled with night hours
// shows a night symbol at whatever hour the request comes. Oslo in December, where 00-06 and 18-24
// (middle hours 03 and 21) are dark and 06-18 is light.
TEST(ForecastDocumentsTest, DayAndNightFollowTheHoursTheStepsAreLabelledWith)
{
    const WeatherClock fixed = *WeatherClock::parse("2026-12-29T12:00Z");
    const std::string path = "/place/Norway/Oslo/Oslo/Oslo/varsel.xml";
    int dayCodes = 0, nightCodes = 0;
    for (int hour = 0; hour < 24; hour += 3) {
        SCOPED_TRACE(hour);
        // 2026-12-15 at `hour` UTC.
        auto root = parseXML(respond(path, {}, 1797292800 + hour * 3600, fixed).body);
        ASSERT_TRUE(root);
        for (const XMLElement* step : root->findAll("tabular").at(0)->findAll("time")) {
            std::string code = step->child("symbol")->attributes.at("var");
            if (code.starts_with("mf/"))
                code = code.substr(3, code.find('.') - 3);
            const int period = std::stoi(step->attributes.at("period"));
            const bool dark = period == 0 || period == 3;
            if (code.ends_with("d")) {
                ++dayCodes;
                EXPECT_FALSE(dark) << step->attributes.at("from") << " shows " << code;
            } else if (code.ends_with("n")) {
                ++nightCodes;
                EXPECT_TRUE(dark) << step->attributes.at("from") << " shows " << code;
            }
        }
    }
    // Both kinds were shown, so the checks above had something to check.
    EXPECT_GT(dayCodes, 0);
    EXPECT_GT(nightCodes, 0);
}

TEST(ForecastDocumentsTest, NowForecastAndTheErrorDocument)
{
    ServedDocument now = respond("/place/Finland/Uusimaa/Helsinki/Helsinki/varsel_nu.xml", {}, kWinter);
    EXPECT_EQ(now.status, 200);
    bool hasExpires = false;
    for (const auto& [name, value] : now.headers)
        hasExpires |= name == "Expires" && value.ends_with(" GMT");
    EXPECT_TRUE(hasExpires);
    auto root = parseXML(now.body);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->findAll("lastupdate").size() == 1 && root->findAll("nextupdate").size() == 1);
    auto samples = root->findAll("time");
    ASSERT_EQ(samples.size(), 18u);
    for (const XMLElement* sample : samples) {
        ASSERT_TRUE(sample->child("precipitation"));
        EXPECT_TRUE(sample->child("precipitation")->attributes.count("value"));
        EXPECT_TRUE(sample->attributes.count("from"));
    }

    struct Case {
        const char* path;
    } unknown[] = {
        {"/place/Norway/Nowhere/Nowhere/Nowhere/varsel_nu.xml"},
        {"/place/Norway/Nowhere/Nowhere/Nowhere/varsel.xml"},
        {"/place/Iceland/Capital Region/Reykjavík/Reykjavík/varsel_nu.xml"}, // outside the now-forecast region
        {"/place/Norway/Oslo/Oslo/Oslo/unknown.xml"},
        {"/elsewhere"},
    };
    for (const Case& c : unknown) {
        SCOPED_TRACE(c.path);
        auto error = served(c.path, {}, 404);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->name, "error");
        ASSERT_TRUE(error->child("info") && error->child("info")->child("message"));
        EXPECT_FALSE(error->child("info")->child("message")->text.empty());
    }
}

TEST(ForecastDocumentsTest, TextSearchFindsPlacesAndMarksRegions)
{
    auto root = served("/_/websvc/soek.aspx", {{"sted", "tr"}, {"spr", "nob"}}, 200);
    ASSERT_TRUE(root);
    std::map<std::string, std::string> paths;
    int regions = 0;
    for (const XMLElement* hit : root->findAll("hit")) {
        if (hit->attributes.at("isRegion") == "true") {
            ++regions;
            continue;
        }
        for (const char* element : {"name", "type", "region1", "region2", "country"})
            ASSERT_TRUE(hit->child(element)) << element;
        paths[hit->child("name")->text] = hit->attributes.at("path");
        EXPECT_EQ(hit->child("country")->text, "Norge");
    }
    EXPECT_EQ(regions, 1);
    EXPECT_EQ(paths["Trondheim"], "place/Norway/Trøndelag/Trondheim/Trondheim");
    EXPECT_EQ(paths["Tromsø"], "place/Norway/Troms/Tromsø/Tromsø");

    // Letter case is ignored, Nordic letters included; English country names with spr=eng.
    auto nordic = served("/_/websvc/soek.aspx", {{"sted", "ÅLES"}, {"spr", "eng"}}, 200);
    ASSERT_TRUE(nordic && nordic->findAll("hit").size() == 1);
    EXPECT_EQ(nordic->findAll("hit")[0]->child("country")->text, "Norway");

    auto none = served("/_/websvc/soek.aspx", {{"sted", "Atlantis"}, {"spr", "eng"}}, 200);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->findAll("hit").empty());
}

TEST(ForecastDocumentsTest, PositionSearchAnswersTheNearestPlace)
{
    auto root = served("/_/websvc/latlon2p.aspx", {{"lat", "59.900000"}, {"lon", "10.750000"}, {"spr", "nob"}}, 200);
    ASSERT_TRUE(root);
    auto translations = root->findAll("translation");
    ASSERT_EQ(translations.size(), 1u);
    EXPECT_EQ(translations[0]->attributes.at("name"), "Oslo");
    EXPECT_EQ(translations[0]->attributes.at("path"), "/place/Norway/Oslo/Oslo/Oslo/");
    EXPECT_TRUE(translations[0]->attributes.count("type"));

    for (QueryItems bad : {QueryItems{{"lat", "north"}, {"lon", "10"}}, QueryItems{{"lat", "91"}, {"lon", "10"}}, QueryItems{}}) {
        auto error = served("/_/websvc/latlon2p.aspx", bad, 400);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->name, "error");
    }
}

TEST(ForecastDocumentsTest, MeteogramAndTabletPagesAreWellFormed)
{
    std::string place = "/place/Norway/Troms/Tromsø/Tromsø/";
    auto svg = served(place + "avansert_meteogram.svg", {}, 200);
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->name, "svg");
    EXPECT_EQ(svg->findAll("polyline").size(), 1u);
    EXPECT_EQ(respond(place + "avansert_meteogram.svg", {}, kWinter).contentType, "image/svg+xml");

    for (const char* page : {"oversikt_nettbrett.html", "time_for_time_nettbrett.html", "langtidsvarsel_nettbrett.html"}) {
        SCOPED_TRACE(page);
        auto html = served(place + page, {}, 200);
        ASSERT_TRUE(html);
        EXPECT_EQ(html->name, "html");
        EXPECT_FALSE(html->findAll("tr").empty());
    }
    auto map = served("/kart/TabletFullScreenMap.aspx", {}, 200);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->name, "html");
}

// The long-term page's first column gives each step's start as its readers write a day and an hour,
// in the page's language and the place's own time.
TEST(ForecastDocumentsTest, LongTermPageWritesItsTimesAsPeopleReadThem)
{
    struct Case {
        const char* path;
        std::int64_t now;
        const char* first;
        const char* last;
    } cases[] = {
        {"/place/Norway/Oslo/Oslo/Oslo/", kWinter, "Sat 12 Dec 18:00", "Mon 21 Dec 12:00"},
        {"/sted/Norway/Oslo/Oslo/Oslo/", kWinter, "lør. 12. des. 18:00", "man. 21. des. 12:00"},
        // 22:20 UTC is past midnight in Helsinki.
        {"/place/Finland/Uusimaa/Helsinki/Helsinki/", kWinter + 4 * 3600, "Sun 13 Dec 00:00", "Mon 21 Dec 18:00"},
        // Summer time: 14:10 UTC is 16:10 in Bergen.
        {"/stad/Norway/Vestland/Bergen/Bergen/", kSummer, "mån. 22. jun. 12:00", "ons. 1. jul. 06:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto page = served(std::string(c.path) + "langtidsvarsel_nettbrett.html", {}, 200, c.now);
        ASSERT_TRUE(page);
        auto rows = page->findAll("tr");
        ASSERT_EQ(rows.size(), 36u);
        EXPECT_EQ(rows.front()->findAll("td").at(0)->text, c.first);
        EXPECT_EQ(rows.back()->findAll("td").at(0)->text, c.last);
    }
}

// Every text a person reads in the documents of `place` in `language` ("sted"): the forecast's
// names and texts, the pages' cells and the meteogram's labels, one string each, with the place's
// own names (which the gazetteer has in one language) left out.
std::vector<std::string> readableTexts(const GazetteerPlace& place, const std::string& language, std::int64_t now)
{
    const std::string body = place.pathBody();
    const std::string base = "/" + language + body.substr(body.find('/')) + "/";
    std::vector<std::string> texts;
    const auto add = [&](std::string text) {
        for (const std::string& own : {place.name, place.municipality, place.region})
            for (std::size_t at = text.find(own); at != std::string::npos; at = text.find(own))
                text.erase(at, own.size());
        texts.push_back(std::move(text));
    };
    const auto collect = [&](const XMLElement& element, const auto& self) -> void {
        if (!element.text.empty())
            add(element.text);
        if (const auto name = element.attributes.find("name"); name != element.attributes.end())
            add(name->second);
        for (const auto& child : element.children)
            self(*child, self);
    };
    for (const char* document : {"varsel.xml", "avansert_meteogram.svg", "oversikt_nettbrett.html", "time_for_time_nettbrett.html",
             "langtidsvarsel_nettbrett.html"}) {
        auto root = served(base + document, {}, 200, now);
        if (root)
            collect(*root, collect);
    }
    return texts;
}

// The whole of every document of `base`, as served.
std::string servedBodies(const std::string& base, std::int64_t now)
{
    std::string bodies;
    for (const char* document : {"varsel.xml", "varsel_nu.xml", "avansert_meteogram.svg", "oversikt_nettbrett.html",
             "time_for_time_nettbrett.html", "langtidsvarsel_nettbrett.html"})
        bodies += respond(base + document, {}, now).body + "\n";
    return bodies;
}

// A Norwegian device asks for /sted/ (Bokmål) or /stad/ (Nynorsk) and searches with spr=nob: the
// server answers in Norwegian throughout, as the real one does. The sandbox wrote the weather's,
// the winds' and the countries' names in English into Norwegian documents ("Vind opp i Fresh
// breeze", "Svalbard: Gale ventes lørdag", "Snow showers", "Narvik, Norway"), and English names
// into English ones only. It answered /stad/ in Bokmål ("Lettskyet", "Norge"), under the Nynorsk
// headings of an application set to Nynorsk; it answers in Nynorsk, and "spr=nno" too.
TEST(ForecastDocumentsTest, EveryDocumentIsInTheLanguageTheRequestAsksFor)
{
    // Names only an English document writes, names a Norwegian one writes in both written
    // Norwegians, and those only a Bokmål or only a Nynorsk one does.
    static constexpr const char* kEnglish[] = {"Calm", "Light air", "breeze", "Gale", "Storm", "Hurricane", "Sun", "Clear sky",
        "Fair", "cloudy", "Cloudy", "Fog", "Rain", "Snow", "Sleet", "North", "South", "East", "West", "Norway", "Sweden",
        "Denmark", "expected", "Wind up to"};
    static constexpr const char* kNorwegian[] = {"Stille", "Flau vind", "Svak vind", "bris", "kuling", "Liten storm", "Full storm",
        "Sterk storm", "Orkan", "Sol", "Regn", "Snø", "Sludd", "Nord", "Sør", "Vest", "Sverige", "Vind opp i"};
    static constexpr const char* kBokmal[] = {"Klarvær", "Lettskyet", "skyet", "Tåke", "byger", "Øst", "Norge", "ventes",
        "Temperatur fra", "Perioder", "søndag", "mandag", "tirsdag", "lørdag", "Tettsted", "Færøyene"};
    static constexpr const char* kNynorsk[] = {"Klårvêr", "Lettskya", "skya", "Skodde", "byer", "Aust", "Noreg", "ventast",
        "Temperatur frå", "Periodar", "sundag", "måndag", "tysdag", "laurdag", "Tettstad", "Færøyane"};
    const auto joined = [](std::initializer_list<std::span<const char* const>> parts) {
        std::vector<const char*> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const std::vector<const char*> bokmal = joined({kNorwegian, kBokmal});
    const std::vector<const char*> nynorsk = joined({kNorwegian, kNynorsk});
    const std::vector<const char*> notNynorsk = joined({kEnglish, kBokmal});
    const std::vector<const char*> notBokmal = joined({kEnglish, kNynorsk});
    const std::vector<const char*> notEnglish = joined({kNorwegian, kBokmal, kNynorsk});
    struct Case {
        const char* language;
        const std::span<const char* const> foreign;
        const std::span<const char* const> own;
    } cases[] = {{"sted", notBokmal, bokmal}, {"stad", notNynorsk, nynorsk}, {"place", notEnglish, kEnglish}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        std::set<std::string> ownSeen;
        for (std::int64_t now : {kWinter, kSummer}) {
            for (const GazetteerPlace& place : Gazetteer::shared().places()) {
                for (const std::string& text : readableTexts(place, c.language, now)) {
                    for (const char* name : c.foreign)
                        EXPECT_EQ(text.find(name), std::string::npos) << place.name << ": \"" << text << "\" has \"" << name << "\"";
                    for (const char* name : c.own)
                        if (text.find(name) != std::string::npos)
                            ownSeen.insert(name);
                }
            }
        }
        // The gazetteer's weather brings most kinds of name, so the foreign ones had their chance.
        EXPECT_GE(ownSeen.size() * 3, c.own.size() * 2) << ::testing::PrintToString(ownSeen);
    }

    // The meteogram's title names the country in the document's language.
    for (const auto& [language, title] : {std::pair{"sted", "Narvik, Norge"}, {"stad", "Narvik, Noreg"}, {"place", "Narvik, Norway"}}) {
        auto svg = served(std::string("/") + language + "/Norway/Nordland/Narvik/Narvik/avansert_meteogram.svg", {}, 200);
        ASSERT_TRUE(svg);
        EXPECT_EQ(svg->findAll("text").at(0)->text, title) << language;
    }

    // The pages write numbers as their readers do; the forecast's data keeps its decimal point.
    const auto hourPage = [](const char* language) {
        auto page = served(std::string("/") + language + "/Norway/Oslo/Oslo/Oslo/time_for_time_nettbrett.html", {}, 200);
        return page ? page->findAll("tr").at(0)->findAll("td").at(4)->text : std::string();
    };
    EXPECT_TRUE(std::regex_match(hourPage("sted"), std::regex(R"(\d+,\d m/s)"))) << hourPage("sted");
    EXPECT_TRUE(std::regex_match(hourPage("place"), std::regex(R"(\d+\.\d m/s)"))) << hourPage("place");
    auto data = served("/sted/Norway/Oslo/Oslo/Oslo/varsel.xml", {}, 200);
    ASSERT_TRUE(data);
    EXPECT_TRUE(std::regex_match(data->findAll("windSpeed").at(0)->attributes.at("mps"), std::regex(R"(\d+\.\d)")));

    // The searches name their language in "spr": nob is Bokmål, nno Nynorsk, any other English.
    for (const auto& [spr, country] : {std::pair{"nob", "Norge"}, {"nno", "Noreg"}, {"eng", "Norway"}, {"", "Norway"}, {"fra", "Norway"}}) {
        auto search = served("/_/websvc/soek.aspx", {{"sted", "Oslo"}, {"spr", spr}}, 200);
        ASSERT_TRUE(search);
        EXPECT_EQ(search->findAll("country").back()->text, country) << spr;
    }
}

// A value that rounds to zero is written "0", whatever its sign: "-0°" on a cold night's page, or
// "-0" in a forecast's temperature, reads as a fault.
TEST(ForecastDocumentsTest, NoDocumentWritesMinusZero)
{
    const std::regex minusZero(R"(-0(?:[.,]0+)?(?![.,]?\d))");
    int temperaturesNearZero = 0;
    for (std::int64_t now : {kWinter, kSummer, kWinter + 86400 * 60}) {
        for (const GazetteerPlace& place : Gazetteer::shared().places()) {
            for (const char* language : {"/place/", "/sted/"}) {
                const std::string base = language + place.pathBody().substr(place.pathBody().find('/') + 1) + "/";
                const std::string bodies = servedBodies(base, now);
                std::smatch found;
                EXPECT_FALSE(std::regex_search(bodies, found, minusZero))
                    << base << " at " << now << ": \"" << bodies.substr(std::max<std::ptrdiff_t>(0, found.position() - 40), 60) << "\"";
            }
            auto forecast = served(place.forecastPath() + "varsel.xml", {}, 200, now);
            ASSERT_TRUE(forecast);
            for (const XMLElement* temperature : forecast->findAll("temperature"))
                temperaturesNearZero += temperature->attributes.at("value") == "0";
        }
    }
    // The weather crosses zero often enough that a sign would have shown.
    EXPECT_GT(temperaturesNearZero, 10);
}

TEST(ForecastDocumentsTest, MapLegendsCarryLegendTimestampsAndUnit)
{
    for (const char* type : {"clouds_precipitation_regional", "precipitation_3h_global", "radar_precipitation_intensity"}) {
        SCOPED_TRACE(type);
        ServedDocument document = respond("/kart/Fullscreenlegendjson.aspx", {{"kartlag", type}}, kWinter);
        EXPECT_EQ(document.status, 200);
        auto json = nlohmann::json::parse(document.body);
        ASSERT_TRUE(json.contains(type));
        const auto& legend = json[type];
        ASSERT_TRUE(legend["legend"].is_array() && !legend["legend"].empty());
        EXPECT_TRUE(legend["legend"][0]["color"].get<std::string>().starts_with("#"));
        EXPECT_TRUE(legend["legend"][0]["text"].is_string());
        EXPECT_TRUE(legend["unit"].is_string());
        ASSERT_GE(legend["timestamps"].size(), 25u);
        for (const auto& stamp : legend["timestamps"])
            EXPECT_EQ(stamp.get<std::string>().size(), 20u); // yyyy-MM-ddTHH:mm:ssZ
    }
    // Radar time stamps end now; forecast layers start now.
    auto radar = nlohmann::json::parse(respond("/kart/Fullscreenlegendjson.aspx", {{"kartlag", "radar_precipitation_intensity"}}, kWinter).body);
    EXPECT_EQ(radar["radar_precipitation_intensity"]["timestamps"].back(), "2026-12-12T18:15:00Z");
    EXPECT_EQ(respond("/kart/Fullscreenlegendjson.aspx", {{"kartlag", "no_such_layer"}}, kWinter).body, "{}");
}

TEST(CalendarTest, ConvertsBothWaysAndFindsSummerTimeSundays)
{
    CivilDate date = civilFromUnixSeconds(kWinter);
    EXPECT_EQ(formatDateTime(kWinter), "2026-12-12T18:20:00");
    EXPECT_EQ(unixSecondsFromCivil(date), kWinter);
    EXPECT_EQ(weekdayOf(date), 6); // Saturday
    EXPECT_EQ(formatHTTPDate(kWinter), "Sat, 12 Dec 2026 18:20:00 GMT");
    EXPECT_EQ(lastSundayOfMonth(2026, 3), 29);
    EXPECT_EQ(lastSundayOfMonth(2026, 10), 25);
    EXPECT_EQ(formatDateTime(-1), "1969-12-31T23:59:59");
}

} // namespace
} // namespace sandbox
