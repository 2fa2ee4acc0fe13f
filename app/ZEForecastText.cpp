#include "app/ZEForecastText.h"

#include "Libraries/RoruDev/String+Extension.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"

std::optional<std::string> ZEForecastText::displayTextType() const
{
    if (textType_.find("gale") != std::string::npos)
        return "Kulingvarsel";
    if (textType_.find("obsforecast") != std::string::npos)
        return "Obsvarsel";
    if (textType_.find("flood") != std::string::npos)
        return "Flomvarsel";
    return std::nullopt;
}

std::optional<std::string> ZEForecastText::period() const
{
    if (!timeFrom_ || !timeTo_)
        return std::nullopt;
    const platform::TimeZone gmt = platform::TimeZone::GMT();
    const platform::Locale locale = platform::Locale::currentLocale();
    const auto from = stringFromDate(*timeFrom_, "dd.MM.yyyy", gmt, locale);
    const auto to = stringFromDate(*timeTo_, "dd.MM.yyyy", gmt, locale);
    return *from + " til " + *to;
}
