#pragma once
// ZVRAValue: the engine's typed value, a double, a 64-bit integer or a string. Immutable; equal when
// the type and the value are equal, so int64 5 and double 5.0 differ.
//
// Thread: any (a value type).

#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

class ZVRAValue {
public:
    enum ValueType { Double = 0, Int64 = 1, String = 2 };

    explicit ZVRAValue(double value) : value_(value) {}
    explicit ZVRAValue(std::int64_t value) : value_(value) {}
    explicit ZVRAValue(std::string value) : value_(std::move(value)) {}
    explicit ZVRAValue(const char* value) : value_(std::string(value)) {}

    // A string, an integer or a floating-point number (a bool counts as the integer 0 or 1); anything
    // else, or nothing, logs at level 0 and gives nothing.
    static std::optional<ZVRAValue> valueFromObject(const platform::Value& object);

    ValueType valueType() const { return static_cast<ValueType>(value_.index()); }
    bool isDouble() const { return valueType() == Double; }
    bool isInt64() const { return valueType() == Int64; }
    bool isString() const { return valueType() == String; }
    double doubleValue() const { return isDouble() ? std::get<double>(value_) : 0.0; }
    std::int64_t int64Value() const { return isInt64() ? std::get<std::int64_t>(value_) : 0; }
    // Nothing unless a string.
    const std::string* stringValue() const { return std::get_if<std::string>(&value_); }
    std::string description() const;
    // The value as a platform value, for monitor contexts and stores.
    platform::Value object() const;
    std::size_t hash() const;

    friend bool operator==(const ZVRAValue&, const ZVRAValue&) = default;

private:
    std::variant<double, std::int64_t, std::string> value_;
};
