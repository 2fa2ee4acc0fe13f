#include "tools/sandbox/WeatherClock.h"

#include "tests/support/SandboxWeather.h"
#include "tests/tools/sandbox/XMLTree.h"
#include "tools/sandbox/Calendar.h"
#include "tools/sandbox/ForecastDocuments.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

namespace sandbox {
namespace {

using testing::parseXML;
using testing::XMLElement;

// 2026-12-12 12:20:00 UTC, and 2026-12-29 12:00:00 UTC: the moment is a whole number of days away.
constexpr std::int64_t kRealNow = 1797078000;
constexpr std::int64_t kMoment = 1798545600;

TEST(WeatherClockTest, ParsesWholeHoursInUTCAndRefusesTheRest)
{
    struct Case {
        const char* text;
        std::int64_t fixedAt; // 0: refused
    } cases[] = {
        {"2026-12-29T12:00Z", kMoment},
        {"2026-12-29T12:00:00Z", kMoment},
        {"2024-02-29T00:00Z", 1709164800},
        {"1969-12-31T23:00Z", -3600},
        // off the hour
        {"2026-12-29T12:30Z", 0},
        {"2026-12-29T12:00:30Z", 0},
        // no such date or time
        {"2026-02-29T12:00Z", 0},
        {"2026-13-01T00:00Z", 0},
        {"2026-00-10T00:00Z", 0},
        {"2026-04-31T00:00Z", 0},
        {"2026-12-29T24:00Z", 0},
        // not a time in UTC
        {"2026-12-29T12:00", 0},
        {"2026-12-29T12:00+01:00", 0},
        {"2026-12-29 12:00Z", 0},
        {"2026-12-29T1a:00Z", 0},
        {"+026-12-29T12:00Z", 0},
        {"1798545600", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        auto clock = WeatherClock::parse(c.text);
        if (!c.fixedAt) {
            ASSERT_FALSE(clock.ok()) << c.text;
            EXPECT_NE(clock.error().localizedDescription().find(std::string("\"") + c.text + "\""), std::string::npos)
                << clock.error().localizedDescription();
            continue;
        }
        ASSERT_TRUE(clock.ok()) << c.text << ": " << clock.error().localizedDescription();
        EXPECT_EQ(*clock, WeatherClock::fixedAt(c.fixedAt)) << c.text;
    }
}

TEST(WeatherClockTest, ShiftsByWholeHoursFromTheHourOfEachRequest)
{
    const WeatherClock fixed = WeatherClock::fixedAt(kMoment + 1800); // the moment's hour, whatever the minutes
    struct Case {
        std::int64_t now;
        std::int64_t shift;
    } cases[] = {
        {kMoment, 0},
        {kMoment + 3599, 0},
        {kMoment + 3600, -1},
        {kMoment - 1, 1},
        {kRealNow, (kMoment - (kRealNow - 1200)) / 3600},
        {-1, kMoment / 3600 + 1}, // the hour before 1970 began
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fixed.shiftHours(c.now), c.shift) << c.now;
        EXPECT_EQ(WeatherClock().shiftHours(c.now), 0) << c.now;
    }
    EXPECT_TRUE(fixed.isFixed());
    EXPECT_FALSE(WeatherClock().isFixed());
}

// A document split into the weather it shows and the times it shows it at.
struct ShownWeather {
    std::vector<std::string> values;
    std::vector<std::string> times;
};

// Whether a symbol shows the sun or the moon follows the real hour a step is labelled with
// (ForecastDocumentsTest.DayAndNightFollowTheHoursTheStepsAreLabelledWith), not the weather's: the
// weather compared leaves it out of symbol codes ("02n" is "02") and names ("Clear sky" is "Sun").
std::string withoutDayOrNight(std::string text)
{
    if (text == "Clear sky")
        return "Sun";
    for (std::size_t i = 2; i < text.size(); ++i) {
        const bool mark = text[i] == 'd' || text[i] == 'n';
        if (mark && std::isdigit(static_cast<unsigned char>(text[i - 1])) && std::isdigit(static_cast<unsigned char>(text[i - 2])))
            text.erase(i, 1);
    }
    return text;
}

// A place forecast's six-hour steps.
ShownWeather stepWeather(const XMLElement& root)
{
    ShownWeather shown;
    for (const XMLElement* step : root.findAll("tabular").at(0)->findAll("time")) {
        shown.times.push_back(step->attributes.at("from"));
        shown.values.push_back(withoutDayOrNight(step->child("symbol")->attributes.at("var")) + " " + step->child("precipitation")->attributes.at("value")
            + " mm " + step->child("windSpeed")->attributes.at("mps") + " m/s " + step->child("windDirection")->attributes.at("deg")
            + "° " + step->child("temperature")->attributes.at("value") + " °C " + step->child("pressure")->attributes.at("value") + " hPa");
    }
    return shown;
}

// A place forecast's texts: the days' texts and warnings. Which day has a warning is weather; the
// warning names its date, so only its wind is compared.
ShownWeather textWeather(const XMLElement& root)
{
    ShownWeather shown;
    for (const XMLElement* text : root.findAll("text").at(0)->findAll("time")) {
        const std::string& body = text->child("body")->text;
        if (text->attributes.count("type")) {
            shown.values.push_back(body.substr(body.rfind(", ")));
            continue;
        }
        shown.times.push_back(text->attributes.at("from"));
        shown.values.push_back(body);
    }
    return shown;
}

ShownWeather nowForecastWeather(const XMLElement& root)
{
    ShownWeather shown;
    for (const XMLElement* sample : root.findAll("time")) {
        shown.times.push_back(sample->attributes.at("from"));
        shown.values.push_back(sample->child("precipitation")->attributes.at("value"));
    }
    return shown;
}

// A tablet page's rows: the first cell the time, the others the weather.
ShownWeather tableWeather(const XMLElement& root)
{
    ShownWeather shown;
    for (const XMLElement* row : root.findAll("tr")) {
        auto cells = row->findAll("td");
        shown.times.push_back(cells.at(0)->text);
        for (std::size_t i = 1; i < cells.size(); ++i)
            shown.values.push_back(withoutDayOrNight(cells[i]->text));
    }
    return shown;
}

ShownWeather meteogramWeather(const XMLElement& root)
{
    ShownWeather shown;
    shown.values.push_back(root.findAll("polyline").at(0)->attributes.at("points"));
    for (const XMLElement* rect : root.findAll("rect"))
        if (rect->attributes.count("class"))
            shown.values.push_back(rect->attributes.at("x") + "," + rect->attributes.at("height"));
    for (const XMLElement* label : root.findAll("text"))
        if (label->attributes.at("font-size") == "11")
            shown.times.push_back(label->attributes.at("x") + ":" + label->text);
    return shown;
}

ShownWeather shownWeather(const std::string& path, std::int64_t now, const WeatherClock& clock,
    const std::function<ShownWeather(const XMLElement&)>& read)
{
    ServedDocument document = respond(path, {}, now, clock);
    EXPECT_EQ(document.status, 200) << path;
    std::string error;
    auto root = parseXML(document.body, &error);
    EXPECT_TRUE(root) << path << ": " << error;
    return root ? read(*root) : ShownWeather{};
}

struct DocumentCase {
    const char* path;
    std::function<ShownWeather(const XMLElement&)> read;
    // How much later a request sees the same weather again: hourly values any whole hours on;
    // six-hour steps when the request's hour has the same place in its period; days a day on.
    std::int64_t repeatsAfter;
};

std::vector<DocumentCase> documentCases()
{
    return {
        {"/place/Norway/Oslo/Oslo/Oslo/varsel.xml", stepWeather, 30 * 3600},
        {"/sted/Norway/Vestland/Bergen/Bergen/varsel.xml", stepWeather, 30 * 3600},
        {"/place/Norway/Vestland/Bergen/Bergen/varsel.xml", textWeather, 86400},
        {"/place/Norway/Oslo/Oslo/Oslo/varsel_nu.xml", nowForecastWeather, 5 * 3600},
        {"/place/Norway/Oslo/Oslo/Oslo/time_for_time_nettbrett.html", tableWeather, 5 * 3600},
        {"/place/Norway/Oslo/Oslo/Oslo/langtidsvarsel_nettbrett.html", tableWeather, 30 * 3600},
        {"/place/Norway/Oslo/Oslo/Oslo/oversikt_nettbrett.html", tableWeather, 86400},
        {"/place/Norway/Oslo/Oslo/Oslo/avansert_meteogram.svg", meteogramWeather, 5 * 3600},
    };
}

// Every document the model feeds shows, at real times, the weather the model gives for the fixed
// moment plus the minutes past the real hour, at any of those times; its times stay real.
TEST(WeatherClockTest, AFixedClockShowsTheMomentsWeatherAtRealTimes)
{
    const WeatherClock fixed = WeatherClock::fixedAt(kMoment);
    for (const DocumentCase& c : documentCases()) {
        SCOPED_TRACE(c.path);
        const ShownWeather moment = shownWeather(c.path, kMoment + kRealNow % 3600, {}, c.read);
        ASSERT_FALSE(moment.values.empty());
        const ShownWeather now = shownWeather(c.path, kRealNow, fixed, c.read);
        const ShownWeather later = shownWeather(c.path, kRealNow + c.repeatsAfter, fixed, c.read);
        EXPECT_EQ(now.values, moment.values) << "the moment's weather now";
        EXPECT_EQ(later.values, moment.values) << "the moment's weather later";
        // The times are those the real clock's documents have.
        EXPECT_EQ(now.times, shownWeather(c.path, kRealNow, {}, c.read).times);
        EXPECT_EQ(later.times, shownWeather(c.path, kRealNow + c.repeatsAfter, {}, c.read).times);
        EXPECT_NE(now.times, later.times);
    }
}

// Without a fixed clock each hour has its own weather: the same documents change with the time.
TEST(WeatherClockTest, TheRealClocksWeatherFollowsTheTime)
{
    for (const DocumentCase& c : documentCases()) {
        SCOPED_TRACE(c.path);
        if (std::string(c.path).ends_with("varsel_nu.xml"))
            continue; // Oslo's next 90 minutes may be dry at both times
        EXPECT_NE(shownWeather(c.path, kRealNow, {}, c.read).values,
            shownWeather(c.path, kRealNow + c.repeatsAfter, {}, c.read).values);
    }
}

// What the tests' moment (SandboxWeather.h) promises them, at every hour of a day and at any minute:
// Bergen's forecast carries a gale warning, and Oslo's now-forecast has no precipitation.
TEST(WeatherClockTest, TheTestsMomentHasBergensGaleAndADryOsloAtEveryHour)
{
    const WeatherClock clock = platform::testing::sandboxWeatherClock();
    ASSERT_TRUE(clock.isFixed());
    for (std::int64_t now = kRealNow; now < kRealNow + 86400; now += 3600 - 7 * 60) {
        SCOPED_TRACE(formatDateTimeZ(now));
        auto bergen = parseXML(respond("/place/Norway/Vestland/Bergen/Bergen/varsel.xml", {}, now, clock).body);
        ASSERT_TRUE(bergen);
        int gales = 0;
        for (const XMLElement* text : bergen->findAll("time"))
            gales += text->attributes.count("type") && text->attributes.at("type") == "gale";
        EXPECT_GE(gales, 1);
        auto oslo = parseXML(respond("/place/Norway/Oslo/Oslo/Oslo/varsel_nu.xml", {}, now, clock).body);
        ASSERT_TRUE(oslo);
        for (const std::string& value : nowForecastWeather(*oslo).values)
            EXPECT_EQ(value, "0.0");
        // The step that holds now is dry too, so no rain symbol opens the detail.
        auto place = parseXML(respond("/place/Norway/Oslo/Oslo/Oslo/varsel.xml", {}, now, clock).body);
        ASSERT_TRUE(place);
        EXPECT_EQ(place->findAll("tabular").at(0)->findAll("time").at(0)->child("precipitation")->attributes.at("value"), "0.0");
    }
}

} // namespace
} // namespace sandbox
