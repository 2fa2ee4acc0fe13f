#include "tools/app/ForecastPrinter.h"

#include "platform/core/Log.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/TimeZone.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace weather {

namespace {

// Document times were read as UTC, so they are written again in UTC to show the place's own clock:
// "HH:mm" of the UTC day. Counted here rather than by a date formatter, whose set-up (locale data,
// calendar) cost more than printing every place did.
std::string clockTime(const std::optional<platform::Date>& date)
{
    if (!date)
        return "--:--";
    constexpr std::int64_t kSecondsPerDay = 24 * 60 * 60;
    // Whole seconds, rounded down as calendars count: -0.5 s is 23:59:59.5 of the day before.
    const double seconds = std::floor(date->timeIntervalSince1970());
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) {
        // Beyond any document's dates: what the formatter makes of them.
        const platform::DateFormatter formatter("HH:mm", *platform::TimeZone::timeZoneForSecondsFromGMT(0),
            platform::Locale::POSIXLocale());
        return formatter.stringFromDate(*date);
    }
    const auto whole = static_cast<std::int64_t>(seconds);
    const std::int64_t ofDay = (whole % kSecondsPerDay + kSecondsPerDay) % kSecondsPerDay;
    char text[8];
    std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(ofDay / 3600), static_cast<int>(ofDay % 3600 / 60));
    return text;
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
