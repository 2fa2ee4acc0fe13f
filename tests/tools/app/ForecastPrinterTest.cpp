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

} // namespace
} // namespace weather
