#pragma once
// Forecast: one period of the forecast document ("varsel.xml") in the module's own place model: start,
// end, weather symbol, symbol name, temperature and location, with the texts, spoken label and symbol
// image that show it.
//
// Dates follow the forecast document's convention: the place's wall-clock time read as if it were UTC,
// so every hour shown is formatted in UTC again and the written hour is the shown one.
//
// Life cycle: the place forecast parser creates an empty Forecast when a period starts and fills it
// while the period's elements are read; after the document nothing changes it.
//
// Thread: one thread at a time (the parse, then the readers after the fetch's completion).

#include "nowforecast/NowForecast.h"
#include "platform/core/Date.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/location/LocationCoordinate2D.h"

#include <optional>
#include <string>

namespace nowforecast {

class Forecast {
public:
    const std::optional<float>& temperature() const { return temperature_; }
    void setTemperature(std::optional<float> v) { temperature_ = v; }
    // The weather symbol code naming the symbol images ("03d"); only letters, digits and "_".
    const std::optional<std::string>& symbol() const { return symbol_; }
    void setSymbol(std::optional<std::string> v) { symbol_ = std::move(v); }
    const std::optional<std::string>& symbolName() const { return symbolName_; }
    void setSymbolName(std::optional<std::string> v) { symbolName_ = std::move(v); }
    const std::optional<platform::Date>& from() const { return from_; }
    void setFrom(std::optional<platform::Date> v) { from_ = v; }
    const std::optional<platform::Date>& to() const { return to_; }
    void setTo(std::optional<platform::Date> v) { to_ = v; }
    const std::optional<platform::LocationCoordinate2D>& location() const { return location_; }
    void setLocation(std::optional<platform::LocationCoordinate2D> v) { location_ = v; }

    // Whether the period has begun: `from` is now or earlier. A period without a start counts as begun.
    bool isInvalid() const;

    // The localisation manager's "ZECommonTimePrefix" text, the start hour, " – " and the end hour
    // ("13 – 18"; an end at midnight shows "24"). Nothing without both dates.
    std::optional<std::string> timeDisplay(const LocalizedStringLookup& localizationManager) const;

    // The temperature cut toward zero, then "°": 2.7 → "2°", -0.5 → "0°", -3.2 → "-3°". Nothing
    // without a finite temperature.
    std::optional<std::string> temperatureDisplay() const;
    // The same whole number, a space and the main table's "ZEAccessibilityDegrees".
    std::optional<std::string> temperatureVoiceOver(const LocalizedStringLookup& mainTable) const;

    // The symbol image for a frame of `frame`'s width: "large_<symbol>" wider than 35 points,
    // "small_<symbol>" otherwise; nothing without a symbol or without such an image.
    std::optional<platform::Image> symbolImageForFrame(const platform::Rect& frame) const;

    // The spoken period: the time text with its en dash replaced by the localisation manager's
    // "ZECommonTo", ", ", the spoken temperature, a space and the symbol name. Nothing when the
    // period lacks its dates or temperature.
    std::optional<std::string> accessibilityLabel(
        const LocalizedStringLookup& localizationManager, const LocalizedStringLookup& mainTable) const;

private:
    std::optional<float> temperature_;
    std::optional<std::string> symbol_;
    std::optional<std::string> symbolName_;
    std::optional<platform::Date> from_;
    std::optional<platform::Date> to_;
    std::optional<platform::LocationCoordinate2D> location_;
};

} // namespace nowforecast
