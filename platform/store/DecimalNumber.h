#pragma once
// DecimalNumber: an exact decimal amount, mantissa × 10^exponent, the way the store states prices.
// Binary doubles cannot hold 8.20 exactly, and money reckoned through them drifts (8.20 × 1,000,000
// as doubles truncates to 8199999); products of decimals stay exact here.
//
//   DecimalNumber price = *DecimalNumber::fromString("8.20");
//   price.multiplyingBy(2)->multiplyingByPowerOf10(6).int64Value();   // 16400000
//
// Thread: a plain value type.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class DecimalNumber {
public:
    constexpr DecimalNumber(std::int64_t mantissa = 0, int exponent = 0) : mantissa_(mantissa), exponent_(exponent) {}

    // Plain decimal text: an optional '-', digits, and an optional '.' with more digits ("12",
    // "-0.5", "0.99"). Nothing for any other text or for more digits than 64 bits hold.
    static std::optional<DecimalNumber> fromString(std::string_view text);

    std::int64_t mantissa() const { return mantissa_; }
    int exponent() const { return exponent_; }

    // Exact products; nothing when the mantissa would overflow.
    std::optional<DecimalNumber> multiplyingBy(std::int64_t factor) const;
    std::optional<DecimalNumber> multiplyingBy(const DecimalNumber& other) const;
    DecimalNumber multiplyingByPowerOf10(int power) const { return {mantissa_, exponent_ + power}; }

    // The nearest double.
    double doubleValue() const;
    // The whole part, truncated towards zero; nothing when it does not fit 64 bits.
    std::optional<std::int64_t> int64Value() const;
    // Plain decimal text without an exponent: "0.99", "-12", "1500".
    std::string stringValue() const;

    // Equal amounts are equal whatever their scale: 0.50 == 0.5.
    friend bool operator==(const DecimalNumber& a, const DecimalNumber& b);

private:
    std::int64_t mantissa_;
    int exponent_;
};

} // namespace platform
