/*
 * Builds, prints and orders exact decimal numbers kept as an integer mantissa, a power of ten and
 * a sign. Both factories end in the private constructor, which brings the parts to one form, so
 * equal numbers have identical fields however they were written. Printing relies on that form and
 * has no trailing zeros to trim. Ordering looks at the sign, then the position of the leading
 * digit, then the digits.
 */
#include "services/measurement/audience/ZVRADecimalNumber.h"

#include <algorithm>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Normalises the parts: 1200 with exponent 0 becomes 12 with exponent 2. Zero has to leave early,
// since 0 % 10 is 0 and the loop would never end; dropping its sign makes "-0" equal to "0".
ZVRADecimalNumber::ZVRADecimalNumber(Magnitude mantissa, int exponent, bool negative)
    : mantissa_(mantissa), exponent_(exponent), negative_(negative)
{
    if (mantissa_ == 0) {
        exponent_ = 0;
        negative_ = false;
        return;
    }
    while (mantissa_ % 10 == 0) {
        mantissa_ /= 10;
        ++exponent_;
    }
}

ZVRADecimalNumber ZVRADecimalNumber::fromInt64(std::int64_t value)
{
    // Through unsigned arithmetic so that INT64_MIN has a magnitude too.
    Magnitude magnitude = value < 0 ? Magnitude(static_cast<std::uint64_t>(-(value + 1))) + 1 : Magnitude(value);
    return ZVRADecimalNumber(magnitude, 0, value < 0);
}

bool ZVRADecimalNumber::isNumericText(std::string_view text)
{
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (isDigit(text[i]))
            ++digits;
        else if (text[i] == '.' && !point)
            point = true;
        else
            return false;
    }
    return digits > 0;
}

std::optional<ZVRADecimalNumber> ZVRADecimalNumber::fromString(std::string_view text)
{
    if (!isNumericText(text))
        return std::nullopt;
    bool negative = text.front() == '-';
    if (text.front() == '+' || text.front() == '-')
        text.remove_prefix(1);
    Magnitude mantissa = 0;
    int significant = 0;
    int exponent = 0;
    bool afterPoint = false;
    for (char c : text) {
        if (c == '.') {
            afterPoint = true;
            continue;
        }
        int digit = c - '0';
        // Leading zeros use up none of the 38 digits, but those after the point still move the
        // exponent: "0.050" is read as 50 with exponent -3, which the constructor turns into 5
        // with exponent -2.
        if (significant == 0 && digit == 0) {
            if (afterPoint)
                --exponent;
            continue;
        }
        if (significant == kMaxSignificantDigits) {
            // A digit beyond the kept ones: only zeros can be dropped without changing the number
            // (those of the integral part move into the exponent).
            if (digit != 0)
                return std::nullopt;
            if (!afterPoint)
                ++exponent;
            continue;
        }
        mantissa = mantissa * 10 + Magnitude(digit);
        ++significant;
        if (afterPoint)
            --exponent;
    }
    return ZVRADecimalNumber(mantissa, exponent, negative);
}

int ZVRADecimalNumber::digitCount(Magnitude value)
{
    int count = 1;
    while (value >= 10) {
        value /= 10;
        ++count;
    }
    return count;
}

std::string ZVRADecimalNumber::canonicalAbsoluteText() const
{
    std::string digits;
    for (Magnitude m = mantissa_; m != 0; m /= 10)
        digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
    if (digits.empty())
        return "0";
    std::reverse(digits.begin(), digits.end());
    if (exponent_ >= 0)
        return digits + std::string(static_cast<std::size_t>(exponent_), '0');
    std::size_t fraction = static_cast<std::size_t>(-exponent_);
    // 325 with exponent -2 gets its point after one digit, "3.25"; 5 with exponent -2 has too few
    // digits, so a zero fills the gap, "0.05".
    if (digits.size() > fraction)
        return digits.insert(digits.size() - fraction, ".");
    return "0." + std::string(fraction - digits.size(), '0') + digits;
}

std::strong_ordering ZVRADecimalNumber::compareMagnitudes(const ZVRADecimalNumber& a, const ZVRADecimalNumber& b)
{
    // Zero is settled here because digitCount gives 1 for it, which would rank it above 0.05.
    if (a.mantissa_ == 0 || b.mantissa_ == 0)
        return (a.mantissa_ != 0) <=> (b.mantissa_ != 0);
    int digitsA = digitCount(a.mantissa_), digitsB = digitCount(b.mantissa_);
    // The position of the leading digit decides unless it is the same.
    if (auto order = (digitsA + a.exponent_) <=> (digitsB + b.exponent_); order != 0)
        return order;
    // Same leading position: widen the shorter mantissa to the longer's digit count (at most 38
    // digits, which 128 bits hold) and compare the digits.
    Magnitude ma = a.mantissa_, mb = b.mantissa_;
    // For 1.2 and 1.25 the leading digits share a position, so 12 is widened to 120 and compared
    // with 125.
    for (int i = digitsA; i < digitsB; ++i)
        ma *= 10;
    for (int i = digitsB; i < digitsA; ++i)
        mb *= 10;
    return ma <=> mb;
}

std::strong_ordering operator<=>(const ZVRADecimalNumber& a, const ZVRADecimalNumber& b)
{
    if (a.negative_ != b.negative_)
        return a.negative_ ? std::strong_ordering::less : std::strong_ordering::greater;
    std::strong_ordering magnitude = ZVRADecimalNumber::compareMagnitudes(a, b);
    if (!a.negative_)
        return magnitude;
    // Of two negative numbers the one with the larger magnitude is the smaller.
    return 0 <=> magnitude;
}
