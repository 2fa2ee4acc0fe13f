#pragma once
// WATStringUtil: number texts, trimming, percent encoding and query parsing for hits. Every number is
// written with "." as the decimal separator whatever the process locale is, because these texts go on
// the wire.
//
// Thread: any (no state).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

class WATStringUtil {
public:
    WATStringUtil() = delete;

    using Parameters = std::map<std::string, std::string, std::less<>>;

    static std::string trim(std::string_view text);
    static std::string intString(std::int64_t value);
    static std::string uintString(std::uint64_t value);
    // Fixed with `decimals` digits, then trailing zeros (and a bare ".") removed: 1.500 → "1.5".
    static std::string decimalString(double value, int decimals);
    // An amount in millionths: 12'500'000 → "12.5", 500'000 → ".5", -3'000'000 → "-3".
    static std::string currencyMicrosString(std::int64_t micros);
    // UTF-8 percent escapes for everything but letters, digits and "-._~"; a space becomes "+".
    static std::string percentEncode(std::string_view text);
    // "+" becomes a space, then escapes are decoded; nothing when an escape is malformed.
    static std::optional<std::string> percentDecode(std::string_view text);
    static std::string stripLeadingAmpersand(std::string_view text);
    // The text after the first "?", "" when there is none.
    static std::string urlParams(std::string_view url);
    static Parameters decodeParametersFromQuery(std::string_view query);
    // Nothing when `url` is no URL; the decoded query, or an empty map when it has none.
    static std::optional<Parameters> decodeParametersFromUrl(std::string_view url);
};
