#include "app/String+ZE.h"

#include "Libraries/RoruDev/String+Extension.h"
#include "app/ZELocalizationManager.h"
#include "app/ZESettingsManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/TimeZone.h"

#include <array>

namespace {

std::string formattedInDeviceLocale(platform::Date date, std::string_view format,
    const platform::TimeZone& zone = platform::TimeZone::GMT())
{
    return stringFromDate(date, format, zone, platform::Locale::currentLocale()).value_or("");
}

} // namespace

std::string stringWithDayNameForDate(platform::Date date, const platform::TimeZone& zone)
{
    if (ZESettingsManager::shared()->isAppUsingNorwegianNynorsk())
        return stringWithLocalizedDayNameForDate(date, zone).value_or("");
    return platform::capitalizedString(formattedInDeviceLocale(date, "EEEE", zone));
}

std::string stringWithShortDayNameForDate(platform::Date date)
{
    const std::string name = ZESettingsManager::shared()->isAppUsingNorwegianNynorsk()
        ? stringWithLocalizedDayNameForDate(date).value_or("")
        : platform::capitalizedString(formattedInDeviceLocale(date, "EEE"));
    if (platform::utf16Length(name) >= 4)
        return platform::substringToUTF16Index(name, 3) + ".";
    return name;
}

std::optional<std::string> stringWithLocalizedDayNameForDate(platform::Date date, const platform::TimeZone& zone)
{
    // "c" is the locale's own weekday number: Monday is 1 in the Norwegian locale but 2 in an
    // American one, so the number is always read in the Norwegian locale; a Norwegian-speaking
    // device with another region would otherwise get every day's name one day off.
    static constexpr std::array<const char*, 8> kDayNameKeys{"ZEDayNameSunday", "ZEDayNameMonday",
        "ZEDayNameTuesday", "ZEDayNameWednesday", "ZEDayNameThursday", "ZEDayNameFriday", "ZEDayNameSaturday",
        "ZEDayNameSunday"};
    const std::string number = stringFromDate(date, "c", zone).value_or("");
    if (number.size() != 1 || number[0] < '0' || number[0] > '7')
        return std::nullopt;
    return ZELocalizationManager::localizedStringForKey(kDayNameKeys[static_cast<std::size_t>(number[0] - '0')]);
}
