#pragma once
// ZEForecastData: one time step of a place's forecast (the interval it covers, weather symbol, wind,
// temperature, precipitation and pressure) with the texts the screens show and speak for it.
//
// The forecast document parser fills the steps; a place holds them grouped by day and as its
// summary. A plain value: copying copies the step. It travels inside the place's keyed archive as
// class "ZEForecastData", each property under its own name; the single-precision values are written
// widened to double precision and come back exactly.
//
// The spoken texts look their words up in the application's main string table directly, not through
// the localisation manager, so they follow the device language even when the application runs in
// Nynorsk.
//
// The step's colour and images are the screens' business: they are defined with the screens, in
// ZEForecastData+Drawing.cpp (the app library), so the forecast model itself links no drawing
// library. Their callers include platform/graphics/Color.h and Image.h.
//
// Thread: none of its own; a value.

#include "platform/core/Date.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {
class Image;
class KeyedArchiver;
class KeyedUnarchiver;
struct Color;
} // namespace platform

class ZEForecastData {
public:
    // The class name in keyed archives.
    static constexpr const char* kClassName = "ZEForecastData";

    // Writes the properties by name into the object `coder` is encoding.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    // The value `coder`'s current object holds; missing keys leave defaults.
    static ZEForecastData initWithCoder(platform::KeyedUnarchiver& coder);

    const std::optional<platform::Date>& timeFrom() const { return timeFrom_; }
    void setTimeFrom(std::optional<platform::Date> v) { timeFrom_ = v; }
    const std::optional<platform::Date>& timeTo() const { return timeTo_; }
    void setTimeTo(std::optional<platform::Date> v) { timeTo_ = v; }
    const std::string& period() const { return period_; }
    void setPeriod(std::string v) { period_ = std::move(v); }
    const std::string& symbolNumber() const { return symbolNumber_; }
    void setSymbolNumber(std::string v) { symbolNumber_ = std::move(v); }
    const std::string& symbolName() const { return symbolName_; }
    void setSymbolName(std::string v) { symbolName_ = std::move(v); }
    const std::string& windDirectionCode() const { return windDirectionCode_; }
    void setWindDirectionCode(std::string v) { windDirectionCode_ = std::move(v); }
    const std::string& windDirectionName() const { return windDirectionName_; }
    void setWindDirectionName(std::string v) { windDirectionName_ = std::move(v); }
    const std::string& windSpeedName() const { return windSpeedName_; }
    void setWindSpeedName(std::string v) { windSpeedName_ = std::move(v); }
    const std::string& temperatureUnit() const { return temperatureUnit_; }
    void setTemperatureUnit(std::string v) { temperatureUnit_ = std::move(v); }
    const std::string& pressureUnit() const { return pressureUnit_; }
    void setPressureUnit(std::string v) { pressureUnit_ = std::move(v); }
    float precipitationValueM() const { return precipitationValueM_; }
    void setPrecipitationValueM(float v) { precipitationValueM_ = v; }
    float precipitationValueI() const { return precipitationValueI_; }
    void setPrecipitationValueI(float v) { precipitationValueI_ = v; }
    float minimumPrecipitationValueM() const { return minimumPrecipitationValueM_; }
    void setMinimumPrecipitationValueM(float v) { minimumPrecipitationValueM_ = v; }
    float minimumPrecipitationValueI() const { return minimumPrecipitationValueI_; }
    void setMinimumPrecipitationValueI(float v) { minimumPrecipitationValueI_ = v; }
    float maximumPrecipitationValueM() const { return maximumPrecipitationValueM_; }
    void setMaximumPrecipitationValueM(float v) { maximumPrecipitationValueM_ = v; }
    float maximumPrecipitationValueI() const { return maximumPrecipitationValueI_; }
    void setMaximumPrecipitationValueI(float v) { maximumPrecipitationValueI_ = v; }
    float windDirectionDeg() const { return windDirectionDeg_; }
    void setWindDirectionDeg(float v) { windDirectionDeg_ = v; }
    float windSpeedMps() const { return windSpeedMps_; }
    void setWindSpeedMps(float v) { windSpeedMps_ = v; }
    float windSpeedMph() const { return windSpeedMph_; }
    void setWindSpeedMph(float v) { windSpeedMph_ = v; }
    std::int32_t temperatureDegC() const { return temperatureDegC_; }
    void setTemperatureDegC(std::int32_t v) { temperatureDegC_ = v; }
    std::int32_t temperatureDegF() const { return temperatureDegF_; }
    void setTemperatureDegF(std::int32_t v) { temperatureDegF_ = v; }
    float pressureValue() const { return pressureValue_; }
    void setPressureValue(float v) { pressureValue_ = v; }

    // windSpeedMps unchanged.
    float windSpeedAggregated() const { return windSpeedMps_; }
    // "3 m/s": the wind speed rounded to a whole number, halves away from zero.
    std::string windSpeedDisplay() const;
    // "3 metres per second": the rounded wind speed and the localised unit.
    std::string windSpeedVoiceOver() const;
    // "-3°": the temperature in degrees Celsius.
    std::string temperatureDisplay() const;
    // "-3 degrees".
    std::string temperatureVoiceOver() const;
    // Blue at 0 °C and below, red from 1 °C. (ZEForecastData+Drawing.cpp)
    platform::Color temperatureColor() const;
    // The precipitation in millimetres with a decimal comma and no ",0": "0 mm", "0,4 mm",
    // "1 – 2 mm" (a range with an en dash), "10 mm".
    std::string percipitationDisplay() const;
    // The precipitation text with the localised word for "to" in place of each en dash.
    std::string precipitationVoiceOver() const;
    // The weather symbol's images among the application's images: "small_<symbolNumber>" and
    // "large_<symbolNumber>". Nothing when the step has no symbol number or there is no such image.
    // (ZEForecastData+Drawing.cpp)
    std::optional<platform::Image> smallSymbolImage() const;
    std::optional<platform::Image> largeSymbolImage() const;

    friend bool operator==(const ZEForecastData&, const ZEForecastData&) = default;

private:
    std::optional<platform::Date> timeFrom_;
    std::optional<platform::Date> timeTo_;
    std::string period_;
    std::string symbolNumber_;
    std::string symbolName_;
    std::string windDirectionCode_;
    std::string windDirectionName_;
    std::string windSpeedName_;
    std::string temperatureUnit_;
    std::string pressureUnit_;
    float precipitationValueM_ = 0;
    float precipitationValueI_ = 0;
    float minimumPrecipitationValueM_ = 0;
    float minimumPrecipitationValueI_ = 0;
    float maximumPrecipitationValueM_ = 0;
    float maximumPrecipitationValueI_ = 0;
    float windDirectionDeg_ = 0;
    float windSpeedMps_ = 0;
    float windSpeedMph_ = 0;
    std::int32_t temperatureDegC_ = 0;
    std::int32_t temperatureDegF_ = 0;
    float pressureValue_ = 0;
};
