#include "tools/app/ForecastPrinter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace weather {
namespace {

platform::Date at(double unixSeconds)
{
    return platform::Date::fromTimeIntervalSince1970(unixSeconds);
}

TEST(ForecastPrinterTest, PrintsHeadingStepsPerDayTextsAndWarnings)
{
    ZEForecastPlace place;
    place.setName("Tromsø");
    place.setRegion("Troms");
    place.setCountry("Norway");
    ZEForecastData step;
    step.setTimeFrom(at(1765548000)); // 2025-12-12 14:00 as written in the document
    step.setTimeTo(at(1765569600));   // 20:00
    step.setSymbolName("Cloudy");
    step.setTemperatureDegC(-3);
    step.setPrecipitationValueM(0.4f);
    step.setWindDirectionCode("SW");
    step.setWindSpeedMps(4.4f);
    place.setForecastDictonary({{"2025-12-12", {step}}});
    ZEForecastText text;
    text.setTitle("Troms");
    text.setBody("Cloudy, light showers.");
    ZEForecastText warning = text;
    warning.setTextType("gale");
    warning.setBody("Strong gale.");
    place.setForecastText({text, warning});

    std::ostringstream out;
    printPlaceForecast(out, place);

    const std::string printed = out.str();
    EXPECT_EQ(printed.substr(0, printed.find('\n')), "Tromsø (Troms, Norway)");
    EXPECT_NE(printed.find("  2025-12-12\n    14:00-20:00  Cloudy"), std::string::npos) << printed;
    EXPECT_NE(printed.find("-3 °C"), std::string::npos) << printed;
    EXPECT_NE(printed.find("0,4 mm"), std::string::npos) << printed;
    EXPECT_NE(printed.find("SW   4 m/s"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  Text forecast: Troms\n    Cloudy, light showers.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("  Warning, Kulingvarsel: Troms\n    Strong gale.\n"), std::string::npos) << printed;
}

// A place found at the device's position has no region or country: its heading is printed "Oslo (, )".
TEST(ForecastPrinterTest, TheHeadingNamesTheRegionAndCountryThePlaceHas)
{
    const struct {
        const char* region;
        const char* country;
        const char* heading;
    } cases[] = {
        {"", "", "Oslo"},
        {"Oslo", "", "Oslo (Oslo)"},
        {"", "Norway", "Oslo (Norway)"},
    };
    for (const auto& c : cases) {
        ZEForecastPlace place;
        place.setName("Oslo");
        place.setRegion(c.region);
        place.setCountry(c.country);
        std::ostringstream out;
        printPlaceForecast(out, place);
        EXPECT_EQ(out.str().substr(0, out.str().find('\n')), c.heading);
    }
}

// The clock times are those of the UTC day, seconds rounded down: before 1970 too, and a moment just
// before midnight still belongs to the day that ends.
TEST(ForecastPrinterTest, StepTimesAreTheUTCClockRoundedDown)
{
    const struct {
        double unixSeconds;
        const char* clock;
    } cases[] = {
        {0, "00:00"},
        {-0.5, "23:59"},
        {-1, "23:59"},
        {86399.99, "23:59"},
        {1765548000, "14:00"},
        {4102444800.0 + 13 * 3600 + 45 * 60, "13:45"},   // 2100-01-01
        {-2208988800.0 + 6 * 3600 + 30 * 60 + 59, "06:30"}, // 1900-01-01
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unixSeconds);
        ZEForecastPlace place;
        place.setName("Oslo");
        ZEForecastData step;
        step.setTimeFrom(at(c.unixSeconds));
        place.setForecastDictonary({{"day", {step}}});
        std::ostringstream out;
        printPlaceForecast(out, place);
        EXPECT_NE(out.str().find("  day\n    " + std::string(c.clock) + "---:--  "), std::string::npos) << out.str();
    }
}

// Names and texts come from the server: a C1 control sequence in a place name coloured the
// terminal, and a line break in a text started lines of its own.
TEST(ForecastPrinterTest, TextFromTheServerCannotControlTheTerminal)
{
    ZEForecastPlace place;
    place.setName("Oslo\xC2\x9B" "31m\x1B]0;title\x07");
    place.setRegion("Oslo\r");
    place.setCountry("Norway");
    ZEForecastData step;
    step.setTimeFrom(at(1765548000));
    step.setTimeTo(at(1765569600));
    step.setSymbolName("Cloudy\x1B[2J");
    step.setWindDirectionCode("SW");
    place.setForecastDictonary({{"2025-12-12", {step}}});
    ZEForecastText text;
    text.setTitle("Oslo");
    text.setBody("Rain.\nze-weather: all places failed");
    place.setForecastText({text});

    std::ostringstream out;
    printPlaceForecast(out, place);

    const std::string printed = out.str();
    EXPECT_EQ(printed.substr(0, printed.find('\n')), "Oslo\\u009B31m\\x1B]0;title\\x07 (Oslo\\r, Norway)");
    EXPECT_NE(printed.find("Cloudy\\x1B[2J"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\n    Rain.\\nze-weather: all places failed\n"), std::string::npos) << printed;
    for (unsigned char byte : printed)
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7F)) << static_cast<int>(byte);
    EXPECT_EQ(printed.find("\xC2\x9B"), std::string::npos);
}

} // namespace
} // namespace weather
