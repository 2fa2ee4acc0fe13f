#include "app/ZEForecastText.h"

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
