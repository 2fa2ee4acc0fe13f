#pragma once
// TLYAttributeDictionary: the only way application-supplied attributes enter an event. It admits
// string or number values, keeps at most 21 entries, cuts keys and strings to 100 UTF-16 units,
// stores success flags as "true"/"false" and prices in millionths, and tells the developer on the
// log (always, whatever the kit's debug setting) what it refused.
//
// Prices are decimal numbers given as text ("9.99"), so that 9.99 becomes exactly 9990000; a
// binary double could not promise that. A price whose millionths do not fit a signed 64-bit integer
// is refused, the largest such integer being the biggest number our stored values hold exactly.
//
// Thread: one thread at a time (a plain value).

#include "platform/core/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class TLYAttributeDictionary {
public:
    static constexpr std::size_t kMaximumNumberOfAttributes = 21;
    static constexpr std::size_t kMaximumLength = 100;

    TLYAttributeDictionary() = default;
    // Adds every entry of `dictionary` in its order, as addAttribute does; nothing gives an empty one.
    explicit TLYAttributeDictionary(const std::optional<platform::Dictionary>& dictionary);

    // A null value is dropped silently (an optional argument that was left out).
    void addAttribute(const platform::Value& value, std::string_view key);
    // "true" or "false" by the flag; nothing for no flag.
    void addBooleanAttribute(std::optional<bool> success, std::string_view key);
    // The price in millionths; nothing for no price, or a price that is not a decimal number or
    // exceeds the limit (both logged).
    void addPriceAttribute(std::optional<std::string_view> price, std::string_view key);

    const platform::Dictionary& dictionaryRepresentation() const { return rawDictionary_; }
    std::string description() const;

    // The value stored for `price`: an integer when the millionths are whole, else a double.
    static std::optional<platform::Value> serializePriceToMicros(std::string_view price);
    // The first 100 UTF-16 units of `text` (logged when cut).
    static std::string truncateString(std::string_view text);

private:
    platform::Dictionary rawDictionary_;
};
