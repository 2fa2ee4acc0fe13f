#pragma once
// Numbers as text. Two kinds, never mixed:
//
//  - On the wire (files, URLs, protocols, logs): always the C locale, whatever the process locale
//    says, so 1.5 is "1.5" even under a locale whose decimal separator is a comma. The free functions
//    below do this.
//  - For people: NumberFormatter, in a Locale ("1,5" in Norwegian, "1.5" in English).
//
// Thread: the free functions may be called from any thread; a NumberFormatter from one thread at a time.

#include "platform/foundation/Locale.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// ---- Wire format (C locale) -------------------------------------------------------------------------

// printf's "%.*f": formatFixed(2.25, 1) == "2.2" (the binary value rounds to even), formatFixed(-0.4, 0) == "-0".
std::string formatFixed(double value, int fractionDigits);
// printf's "%.*g": formatSignificant(0.1 + 0.2, 15) == "0.3".
std::string formatSignificant(double value, int significantDigits);
// The shortest text that reads back as the same double, without exponent for ordinary magnitudes:
// 1.5 → "1.5", 3.0 → "3", 0.1 → "0.1", 1e21 → "1e+21". Non-finite values give "nan", "inf", "-inf".
std::string formatShortest(double value);
// snprintf in the C locale, for the fixed formats the wire and the screens use ("%1.1f", "%02d", "%lld").
std::string formatCLocale(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Strict readings of a whole text in the C locale: an optional sign, digits, an optional "." with
// digits and an optional exponent; no blanks, no hex, no "inf"/"nan". Nothing for any other text or
// for a value out of range.
std::optional<double> parseDouble(std::string_view text);
std::optional<std::int64_t> parseInt64(std::string_view text);
std::optional<std::uint64_t> parseUInt64(std::string_view text);

// ---- For people (ICU) -------------------------------------------------------------------------------

class NumberFormatter {
public:
    enum class Style { Decimal, Percent };

    explicit NumberFormatter(Locale locale = Locale::currentLocale(), Style style = Style::Decimal);
    ~NumberFormatter();
    NumberFormatter(NumberFormatter&&) noexcept;
    NumberFormatter& operator=(NumberFormatter&&) noexcept;

    const Locale& locale() const { return locale_; }
    void setMinimumFractionDigits(int digits);
    void setMaximumFractionDigits(int digits);
    void setUsesGroupingSeparator(bool uses);

    // "1 234,5" for 1234.5 in nb_NO (with a no-break space), "1,234.5" in en_US; Percent multiplies by 100.
    std::string stringFromNumber(double value) const;
    // The number the text names in this locale; nothing unless the whole text is a number.
    std::optional<double> numberFromString(std::string_view text) const;
    std::string decimalSeparator() const;

private:
    struct Impl;
    Locale locale_;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform
