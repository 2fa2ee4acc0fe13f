#pragma once
// ZVRADecimalNumber: an exact base-10 number of up to 38 significant digits with a power-of-ten
// exponent, the precision audience number filters compare in. The platform's DecimalNumber keeps a
// 64-bit mantissa (18 digits), too few for the comparison values a configuration may carry, so the
// mantissa here is 128 bits wide.
//
//   auto a = ZVRADecimalNumber::fromString("0.10");   // 1 × 10^-1
//   *a == *ZVRADecimalNumber::fromString(".1");       // true
//
// Thread: a plain value type.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ZVRADecimalNumber {
public:
    static constexpr int kMaxSignificantDigits = 38;

    ZVRADecimalNumber() = default;
    static ZVRADecimalNumber fromInt64(std::int64_t value);

    // Numeric text: an optional sign, then digits with an optional point ("12", "-0.5", "+.5",
    // "5."). Nothing for any other text, and nothing when the text holds more significant digits
    // than are kept (the number would not be the one written).
    static std::optional<ZVRADecimalNumber> fromString(std::string_view text);
    // Whether `text` is numeric text in the sense above (its digit count aside).
    static bool isNumericText(std::string_view text);

    bool isNegative() const { return negative_; }
    // The absolute value without sign, leading zeros (but one before the point below one), trailing
    // fractional zeros or a point for integral values: "0.5", "120", "3.25".
    std::string canonicalAbsoluteText() const;
    std::string description() const { return (negative_ ? "-" : "") + canonicalAbsoluteText(); }

    friend std::strong_ordering operator<=>(const ZVRADecimalNumber& a, const ZVRADecimalNumber& b);
    friend bool operator==(const ZVRADecimalNumber& a, const ZVRADecimalNumber& b) { return (a <=> b) == 0; }

private:
    __extension__ using Magnitude = unsigned __int128;

    ZVRADecimalNumber(Magnitude mantissa, int exponent, bool negative);
    static int digitCount(Magnitude value);
    static std::strong_ordering compareMagnitudes(const ZVRADecimalNumber& a, const ZVRADecimalNumber& b);

    // Without trailing zeros (zero is 0 × 10^0, never negative).
    Magnitude mantissa_ = 0;
    int exponent_ = 0;
    bool negative_ = false;
};
