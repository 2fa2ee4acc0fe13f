#pragma once
// ZEForecastText: one text forecast or warning of a place: a titled body of text valid over an
// interval, with the document's type word ("gale", "obsforecast" and "flood" mark warnings).
//
// The forecast document parser makes them, a place holds them, the place store copies them to list
// warnings over all places. A plain value: a copy is the clone whose title can change without
// touching the place's own text. It travels inside the place's keyed archive as class
// "ZEForecastText", each property under its own name.
//
// Thread: none of its own; a value.

#include "platform/core/Date.h"

#include <optional>
#include <string>

namespace platform {
class KeyedArchiver;
class KeyedUnarchiver;
} // namespace platform

class ZEForecastText {
public:
    // The class name in keyed archives.
    static constexpr const char* kClassName = "ZEForecastText";

    // Writes the properties by name into the object `coder` is encoding.
    void encodeWithCoder(platform::KeyedArchiver& coder) const;
    // The value `coder`'s current object holds; missing keys leave defaults.
    static ZEForecastText initWithCoder(platform::KeyedUnarchiver& coder);

    const std::optional<platform::Date>& timeFrom() const { return timeFrom_; }
    void setTimeFrom(std::optional<platform::Date> v) { timeFrom_ = v; }
    const std::optional<platform::Date>& timeTo() const { return timeTo_; }
    void setTimeTo(std::optional<platform::Date> v) { timeTo_ = v; }
    const std::string& textType() const { return textType_; }
    void setTextType(std::string v) { textType_ = std::move(v); }
    const std::string& title() const { return title_; }
    void setTitle(std::string v) { title_ = std::move(v); }
    const std::string& body() const { return body_; }
    void setBody(std::string v) { body_ = std::move(v); }

    // The fixed Norwegian name of a warning type ("Kulingvarsel", "Obsvarsel", "Flomvarsel"), tested
    // case-sensitively in that order; nothing for any other type.
    std::optional<std::string> displayTextType() const;

    // The validity as "dd.MM.yyyy til dd.MM.yyyy", the days written in GMT so that the document's
    // dates are the ones shown whatever the device's zone. Nothing when either date is missing.
    std::optional<std::string> period() const;

    friend bool operator==(const ZEForecastText&, const ZEForecastText&) = default;

private:
    std::optional<platform::Date> timeFrom_;
    std::optional<platform::Date> timeTo_;
    std::string textType_;
    std::string title_;
    std::string body_;
};
