/*
 * Saves one forecast step to a keyed archive, rebuilds it from one, and words its values for the
 * screens and for speech. encodeWithCoder and initWithCoder are a pair tied together by key
 * strings. The display methods and their spoken counterparts read the same fields, so the two
 * agree on numbers and rounding and differ in how units and ranges are worded. The spoken words
 * come from the main string table, while the display texts have their units and decimal comma
 * fixed in the code.
 */
#include "app/ZEForecastData.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/KeyedUnarchiver.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/StringUtils.h"

#include <cmath>

namespace {

// The main string table's text, following the device language (not the application's Nynorsk).
std::string deviceLocalized(std::string_view key)
{
    return platform::Bundle::mainBundle()->localizedStringForKey(key);
}

} // namespace

// Each key here is looked up again by initWithCoder, so a key must change in both places, and a
// renamed one no longer finds the value in archives already stored.
void ZEForecastData::encodeWithCoder(platform::KeyedArchiver& coder) const
{
    coder.encodeDate(timeFrom_, "timeFrom");
    coder.encodeDate(timeTo_, "timeTo");
    coder.encodeString(period_, "period");
    coder.encodeString(symbolNumber_, "symbolNumber");
    coder.encodeString(symbolName_, "symbolName");
    coder.encodeString(windDirectionCode_, "windDirectionCode");
    coder.encodeString(windDirectionName_, "windDirectionName");
    coder.encodeString(windSpeedName_, "windSpeedName");
    coder.encodeString(temperatureUnit_, "temperatureUnit");
    coder.encodeString(pressureUnit_, "pressureUnit");
    coder.encodeDouble(precipitationValueM_, "precipitationValueM");
    coder.encodeDouble(precipitationValueI_, "precipitationValueI");
    coder.encodeDouble(minimumPrecipitationValueM_, "minimumPrecipitationValueM");
    coder.encodeDouble(minimumPrecipitationValueI_, "minimumPrecipitationValueI");
    coder.encodeDouble(maximumPrecipitationValueM_, "maximumPrecipitationValueM");
    coder.encodeDouble(maximumPrecipitationValueI_, "maximumPrecipitationValueI");
    coder.encodeDouble(windDirectionDeg_, "windDirectionDeg");
    coder.encodeDouble(windSpeedMps_, "windSpeedMps");
    coder.encodeDouble(windSpeedMph_, "windSpeedMph");
    coder.encodeInteger(temperatureDegF_, "temperatureDegF");
    coder.encodeInteger(temperatureDegC_, "temperatureDegC");
    coder.encodeDouble(pressureValue_, "pressureValue");
}

// Values are found by key, not position, which is why the two temperatures can be read in the
// opposite order to their writing.
ZEForecastData ZEForecastData::initWithCoder(platform::KeyedUnarchiver& coder)
{
    ZEForecastData step;
    step.timeFrom_ = coder.decodeDateForKey("timeFrom");
    step.timeTo_ = coder.decodeDateForKey("timeTo");
    // A string absent from the archive takes the value_or fallback instead of making the whole
    // step fail.
    step.period_ = coder.decodeStringForKey("period").value_or("");
    step.symbolNumber_ = coder.decodeStringForKey("symbolNumber").value_or("");
    step.symbolName_ = coder.decodeStringForKey("symbolName").value_or("");
    step.windDirectionCode_ = coder.decodeStringForKey("windDirectionCode").value_or("");
    step.windDirectionName_ = coder.decodeStringForKey("windDirectionName").value_or("");
    step.windSpeedName_ = coder.decodeStringForKey("windSpeedName").value_or("");
    step.temperatureUnit_ = coder.decodeStringForKey("temperatureUnit").value_or("");
    step.pressureUnit_ = coder.decodeStringForKey("pressureUnit").value_or("");
    // The archive holds doubles; narrowing one that was widened from a float gives back exactly
    // the same float.
    step.precipitationValueM_ = static_cast<float>(coder.decodeDoubleForKey("precipitationValueM"));
    step.precipitationValueI_ = static_cast<float>(coder.decodeDoubleForKey("precipitationValueI"));
    step.minimumPrecipitationValueM_ = static_cast<float>(coder.decodeDoubleForKey("minimumPrecipitationValueM"));
    step.minimumPrecipitationValueI_ = static_cast<float>(coder.decodeDoubleForKey("minimumPrecipitationValueI"));
    step.maximumPrecipitationValueM_ = static_cast<float>(coder.decodeDoubleForKey("maximumPrecipitationValueM"));
    step.maximumPrecipitationValueI_ = static_cast<float>(coder.decodeDoubleForKey("maximumPrecipitationValueI"));
    step.windDirectionDeg_ = static_cast<float>(coder.decodeDoubleForKey("windDirectionDeg"));
    step.windSpeedMps_ = static_cast<float>(coder.decodeDoubleForKey("windSpeedMps"));
    step.windSpeedMph_ = static_cast<float>(coder.decodeDoubleForKey("windSpeedMph"));
    step.temperatureDegC_ = coder.decodeInt32ForKey("temperatureDegC");
    step.temperatureDegF_ = coder.decodeInt32ForKey("temperatureDegF");
    step.pressureValue_ = static_cast<float>(coder.decodeDoubleForKey("pressureValue"));
    return step;
}

// std::round takes halves away from zero before the formatting drops the decimals: 2.5 becomes "3
// m/s".
std::string ZEForecastData::windSpeedDisplay() const
{
    return platform::formatFixed(std::round(windSpeedAggregated()), 0) + " m/s";
}

// Rounds exactly as windSpeedDisplay does; change both together, or the spoken speed may differ
// from the one shown.
std::string ZEForecastData::windSpeedVoiceOver() const
{
    return platform::formatFixed(std::round(windSpeedAggregated()), 0) + " " + deviceLocalized("ZEAccessibilityMetersPerSecond");
}

// Shows the Celsius field whatever temperatureUnit_ says; minus three gives "-3°".
std::string ZEForecastData::temperatureDisplay() const
{
    return std::to_string(temperatureDegC_) + "°";
}

std::string ZEForecastData::temperatureVoiceOver() const
{
    return std::to_string(temperatureDegC_) + " " + deviceLocalized("ZEAccessibilityDegrees");
}

std::string ZEForecastData::percipitationDisplay() const
{
    // With amounts that are not negative, the sum is zero only when both bounds are, so a range
    // starting at 0 still counts: 0 and 0.5 give "0 – 0,5 mm".
    const float rangeSum = minimumPrecipitationValueM_ + maximumPrecipitationValueM_;
    std::string text;
    // Without a range the single amount is shown. A trace such as 0.04 passes this test too, but
    // one decimal makes it "0.0 mm", which ends as "0 mm".
    if (rangeSum == 0 && precipitationValueM_ != 0)
        text = platform::formatFixed(precipitationValueM_, 1) + " mm";
    else if (rangeSum == 0)
        text = "0 mm";
    else
        text = platform::formatFixed(minimumPrecipitationValueM_, 1) + " – "
            + platform::formatFixed(maximumPrecipitationValueM_, 1) + " mm";
    // One decimal is written, so ".0" can only be a whole fraction. This must come before the
    // comma replacement, which would leave no ".0" to find: "0.2 – 1.0 mm" becomes "0.2 – 1 mm",
    // then "0,2 – 1 mm".
    text = platform::stringByReplacingOccurrences(text, ".0", "");
    return platform::stringByReplacingOccurrences(text, ".", ",");
}

// Searches for the very dash percipitationDisplay writes, so the two must use the same character.
// The spaces around it stay, and a text without a range passes through unchanged.
std::string ZEForecastData::precipitationVoiceOver() const
{
    return platform::stringByReplacingOccurrences(percipitationDisplay(), "–", deviceLocalized("ZECommonTo"));
}
