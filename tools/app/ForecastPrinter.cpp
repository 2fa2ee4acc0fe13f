#include "tools/app/ForecastPrinter.h"

#include "platform/core/Log.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/TimeZone.h"

#include <string>

namespace weather {

namespace {

// Document times were read as UTC, so they are written again in UTC to show the place's own clock.
std::string clockTime(const std::optional<platform::Date>& date)
{
    if (!date)
        return "--:--";
    return platform::DateFormatter::cached("HH:mm", platform::TimeZone::GMT(), platform::Locale::POSIXLocale())
        .stringFromDate(*date);
}

// `text` followed by blanks up to `width` characters.
std::string padded(std::string text, std::size_t width)
{
    const std::size_t length = platform::utf16Length(text);
    if (length < width)
        text.append(width - length, ' ');
    return text;
}

// Every printed line goes out through here: names, texts and codes come from the server, and no
// byte of them may reach the terminal as a control character.
void printLine(std::ostream& out, const std::string& line)
{
    out << platform::escapedControlCharacters(line) << "\n";
}

void printText(std::ostream& out, const ZEForecastText& text, const std::string& heading)
{
    std::string title = "  " + heading + ": " + text.title();
    if (const auto period = text.period())
        title += " (" + *period + ")";
    printLine(out, title);
    printLine(out, "    " + text.body());
}

} // namespace

void printPlaceForecast(std::ostream& out, const ZEForecastPlace& place)
{
    printLine(out, place.name() + " (" + place.region() + ", " + place.country() + ")");
    for (const auto& [day, steps] : place.forecastDictonary()) {
        printLine(out, "  " + day);
        for (const ZEForecastData& step : steps) {
            printLine(out, "    " + clockTime(step.timeFrom()) + "-" + clockTime(step.timeTo()) + "  "
                    + padded(step.symbolName(), 24) + " " + padded(platform::formatCLocale("%4d °C", step.temperatureDegC()), 8)
                    + " " + padded(step.percipitationDisplay(), 14) + " " + padded(step.windDirectionCode(), 4) + " "
                    + step.windSpeedDisplay());
        }
    }
    for (const ZEForecastText& text : place.forecastText()) {
        if (text.textType().empty())
            printText(out, text, "Text forecast");
        else
            printText(out, text, "Warning, " + text.displayTextType().value_or(text.textType()));
    }
}

} // namespace weather
