#include "tools/app/ForecastPrinter.h"

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/TimeZone.h"

#include <string>

namespace weather {

namespace {

// Document times were read as UTC, so they are written again in UTC to show the place's own clock.
std::string clockTime(const platform::DateFormatter& formatter, const std::optional<platform::Date>& date)
{
    return date ? formatter.stringFromDate(*date) : "--:--";
}

// `text` followed by blanks up to `width` characters.
std::string padded(std::string text, std::size_t width)
{
    const std::size_t length = platform::utf16Length(text);
    if (length < width)
        text.append(width - length, ' ');
    return text;
}

void printText(std::ostream& out, const ZEForecastText& text, const std::string& heading)
{
    out << "  " << heading << ": " << text.title();
    if (const auto period = text.period())
        out << " (" << *period << ")";
    out << "\n    " << text.body() << "\n";
}

} // namespace

void printPlaceForecast(std::ostream& out, const ZEForecastPlace& place)
{
    const platform::DateFormatter formatter("HH:mm", *platform::TimeZone::timeZoneForSecondsFromGMT(0),
        platform::Locale::POSIXLocale());
    out << place.name() << " (" << place.region() << ", " << place.country() << ")\n";
    for (const auto& [day, steps] : place.forecastDictonary()) {
        out << "  " << day << "\n";
        for (const ZEForecastData& step : steps) {
            out << "    " << clockTime(formatter, step.timeFrom()) << "-" << clockTime(formatter, step.timeTo()) << "  "
                << padded(step.symbolName(), 24) << " " << padded(platform::formatCLocale("%4d °C", step.temperatureDegC()), 8)
                << " " << padded(step.percipitationDisplay(), 14) << " " << padded(step.windDirectionCode(), 4) << " "
                << step.windSpeedDisplay() << "\n";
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
