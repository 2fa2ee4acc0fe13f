/*
 * Does decimal arithmetic on a 64-bit mantissa and a power of ten, so amounts parse, multiply and
 * print without binary rounding. Mantissa arithmetic that can overflow is checked and yields
 * nothing instead of a wrapped value. Amounts keep the scale they were made with; only printing
 * and comparison first reduce them to one normal form through normalised().
 */
#include "platform/store/DecimalNumber.h"

#include <charconv>

namespace platform {
namespace {

// The amount with trailing zeros of the mantissa moved into the exponent.
DecimalNumber normalised(DecimalNumber number)
{
    std::int64_t mantissa = number.mantissa();
    int exponent = number.exponent();
    // Zero divides by 10 without end, so it leaves before the loop; 0.00 and 0 both become {0, 0}.
    if (mantissa == 0)
        return {0, 0};
    // For example {1500, -3} becomes {15, -1}, both being 1.5.
    while (mantissa % 10 == 0) {
        mantissa /= 10;
        ++exponent;
    }
    return {mantissa, exponent};
}

} // namespace

std::optional<DecimalNumber> DecimalNumber::fromString(std::string_view text)
{
    const bool negative = text.starts_with('-');
    if (negative)
        text.remove_prefix(1);
    const size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Digits are required on both sides of a point, so "", "-", ".5" and "5." are refused.
    if (whole.empty() || (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    std::int64_t mantissa = 0;
    // Both parts feed one mantissa, and the fraction's length becomes the negative exponent:
    // "8.20" gives 820 and -2. A second '-' or '.' fails the digit test.
    for (std::string_view digits : {whole, fraction}) {
        for (char c : digits) {
            if (c < '0' || c > '9' || __builtin_mul_overflow(mantissa, 10, &mantissa) ||
                __builtin_add_overflow(mantissa, c - '0', &mantissa))
                return std::nullopt;
        }
    }
    return DecimalNumber(negative ? -mantissa : mantissa, -static_cast<int>(fraction.size()));
}

std::optional<DecimalNumber> DecimalNumber::multiplyingBy(std::int64_t factor) const
{
    return multiplyingBy(DecimalNumber(factor));
}

std::optional<DecimalNumber> DecimalNumber::multiplyingBy(const DecimalNumber& other) const
{
    std::int64_t product = 0;
    if (__builtin_mul_overflow(mantissa_, other.mantissa_, &product))
        return std::nullopt;
    // Exponents add as mantissas multiply: 8.20 × 3 is {820, -2} × {3, 0} = {2460, -2}, or 24.60.
    return DecimalNumber(product, exponent_ + other.exponent_);
}

double DecimalNumber::doubleValue() const
{
    // Through the text, so the result is the double nearest the exact amount.
    const std::string text = std::to_string(mantissa_) + "e" + std::to_string(exponent_);
    double value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::optional<std::int64_t> DecimalNumber::int64Value() const
{
    std::int64_t value = mantissa_;
    // Stopping at zero spares a pointless loop when the exponent is large.
    for (int i = 0; value != 0 && i < exponent_; ++i) {
        if (__builtin_mul_overflow(value, 10, &value))
            return std::nullopt;
    }
    // Each division drops one decimal and truncates towards zero: {-199, -2} goes to -19, then -1.
    for (int i = exponent_; i < 0 && value != 0; ++i)
        value /= 10;
    return value;
}

std::string DecimalNumber::stringValue() const
{
    const DecimalNumber n = normalised(*this);
    // Negating in unsigned arithmetic also holds for INT64_MIN, whose magnitude does not fit a
    // signed 64-bit integer.
    const std::uint64_t magnitude =
        n.mantissa_ < 0 ? 0 - static_cast<std::uint64_t>(n.mantissa_) : static_cast<std::uint64_t>(n.mantissa_);
    std::string digits = std::to_string(magnitude);
    if (n.exponent_ >= 0)
        digits.append(static_cast<size_t>(n.exponent_), '0');
    else {
        const size_t scale = static_cast<size_t>(-n.exponent_);
        // Pads so that a digit stands before the point: {5, -2} has scale 2, so "5" becomes "005"
        // and then "0.05".
        if (digits.size() <= scale)
            digits.insert(0, scale - digits.size() + 1, '0');
        digits.insert(digits.size() - scale, ".");
    }
    return n.mantissa_ < 0 ? "-" + digits : digits;
}

bool operator==(const DecimalNumber& a, const DecimalNumber& b)
{
    // The normal form is unique for each amount, so comparing fields is enough: {50, -2} and {5,
    // -1} both reduce to {5, -1}.
    const DecimalNumber x = normalised(a);
    const DecimalNumber y = normalised(b);
    return x.mantissa_ == y.mantissa_ && x.exponent_ == y.exponent_;
}

} // namespace platform
