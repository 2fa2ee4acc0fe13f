/*
 * Turns one period's stored values into what a view shows or speaks, and tells whether the period
 * has begun. The spoken label is built from the time text and the spoken temperature, so when
 * either is missing there is no label. Both temperature texts share one truncation and therefore
 * agree on the number.
 */
#include "nowforecast/Forecast.h"

#include "nowforecast/Date+Ze_no.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/DateFormatter.h"

#include <cmath>
#include <cstdint>

namespace nowforecast {

namespace {

constexpr std::string_view kEnDash = "\u2013";
constexpr double kLargeSymbolMinimumWidth = 35.0;

std::string hourText(platform::Date date)
{
    return platform::DateFormatter::cached("HH", platform::TimeZone::GMT(), platform::Locale::currentLocale()).stringFromDate(date);
}

std::optional<std::int64_t> wholeDegrees(const std::optional<float>& temperature)
{
    // The limit lies just under 2^63, about 9.22e18, so the cast below stays in range. Converting
    // to an integer also drops the sign of -0.5, which gives 0 and not -0.
    if (!temperature || !std::isfinite(*temperature) || std::fabs(*temperature) >= 9.2e18f)
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*temperature));
}

} // namespace

bool Forecast::isInvalid() const
{
    return !from_ || !isAfter(*from_, platform::Clock::current().now());
}

std::optional<std::string> Forecast::timeDisplay(const LocalizedStringLookup& localizationManager) const
{
    if (!from_ || !to_)
        return std::nullopt;
    std::string toHour = hourText(*to_);
    // Only the end hour is rewritten: a period from 18:00 to 00:00 ends at "24", while one
    // starting at midnight still begins with "00".
    if (toHour == "00")
        toHour = "24";
    return localizationManager("ZECommonTimePrefix") + hourText(*from_) + " " + std::string(kEnDash) + " " + toHour;
}

std::optional<std::string> Forecast::temperatureDisplay() const
{
    std::optional<std::int64_t> degrees = wholeDegrees(temperature_);
    if (!degrees)
        return std::nullopt;
    return platform::strCat(*degrees, "\u00B0");
}

std::optional<std::string> Forecast::temperatureVoiceOver(const LocalizedStringLookup& mainTable) const
{
    std::optional<std::int64_t> degrees = wholeDegrees(temperature_);
    if (!degrees)
        return std::nullopt;
    return platform::strCat(*degrees, " ", mainTable("ZEAccessibilityDegrees"));
}

std::optional<platform::Image> Forecast::symbolImageForFrame(const platform::Rect& frame) const
{
    if (!symbol_)
        return std::nullopt;
    const char* sizeWord = frame.size.width > kLargeSymbolMinimumWidth ? "large" : "small";
    return platform::imageNamed(std::string(sizeWord) + "_" + *symbol_);
}

std::optional<std::string> Forecast::accessibilityLabel(
    const LocalizedStringLookup& localizationManager, const LocalizedStringLookup& mainTable) const
{
    std::optional<std::string> time = timeDisplay(localizationManager);
    std::optional<std::string> temperature = temperatureVoiceOver(mainTable);
    if (!time || !temperature)
        return std::nullopt;
    const std::string to = localizationManager("ZECommonTo");
    // The search resumes behind the inserted text, so a replacement that itself contains an en
    // dash cannot loop forever.
    for (std::size_t at = time->find(kEnDash); at != std::string::npos; at = time->find(kEnDash, at + to.size()))
        time->replace(at, kEnDash.size(), to);
    return *time + ", " + *temperature + " " + symbolName_.value_or("");
}

} // namespace nowforecast
