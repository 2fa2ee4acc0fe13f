#include "tools/app/ForecastPrinter.h"

#include "platform/core/Date.h"
#include "platform/core/Log.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/StringUtils.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace weather {

namespace {

// Document times were read as UTC, so they are written again in UTC to show the place's own clock.
// UTC has no offsets to look up: the time of day is the whole seconds since 1970 modulo a day, which
// a printed forecast's hundreds of lines take without a calendar's formatter.
std::string clockTime(const std::optional<platform::Date>& date)
{
    if (!date || !std::isfinite(date->timeIntervalSince1970()))
        return "--:--";
    constexpr double kSecondsPerDay = 24 * 60 * 60;
    double secondOfDay = std::fmod(std::floor(date->timeIntervalSince1970()), kSecondsPerDay);
    if (secondOfDay < 0)
        secondOfDay += kSecondsPerDay;
    // The modulo tells the compiler too that the hour has two digits.
    const unsigned minuteOfDay = static_cast<unsigned>(secondOfDay) / 60 % (24 * 60);
    char clock[8];
    std::snprintf(clock, sizeof clock, "%02u:%02u", minuteOfDay / 60, minuteOfDay % 60);
    return clock;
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
    // A place found at a position comes with its name and type alone: no region or country to show.
    std::string where = place.region();
    if (!place.country().empty())
        where += (where.empty() ? "" : ", ") + place.country();
    printLine(out, where.empty() ? place.name() : place.name() + " (" + where + ")");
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
