#pragma once
// WATHitUtil: the device and locale facts hits carry, the user agent, time differences, the string
// hash used for sampling, client ids and the hashed advertising identifier.
//
// Thread: any (the device facts come from the platform's device profile, safe to read anywhere).

#include "platform/core/Date.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Locale;
}

class WATHitUtil {
public:
    WATHitUtil() = delete;

    // The first entry lowercased; "en" for an empty list.
    static std::string systemLanguageFromLanguages(const std::vector<std::string>& languages);
    static std::string systemLanguage();
    static std::string systemCountryFromLocale(const platform::Locale& locale);
    static std::string systemCountry();
    static std::string userAgentString(std::string_view product, std::string_view version, std::string_view deviceModel,
        std::string_view systemName, std::string_view systemVersion, std::string_view systemLanguage,
        std::string_view systemCountry);
    static std::string userAgentString();
    static std::string deviceModelVersion();
    // "<width>x<height>" in pixels, following the orientation of the screen's point bounds.
    static std::string systemScreenResolution();
    static std::string systemScreenColorDepth() { return "24-bit"; }
    static std::int64_t millisecondsElapsed(platform::Date from, platform::Date to);
    // The tracker's 32-bit string hash, taken over the text's characters from last to first.
    static std::uint32_t watHash(std::string_view text);
    // A new random UUID, lowercased.
    static std::string generateClientId();
    // MD5 of "<idfa>:<clientId>" as 32 lowercase hex digits.
    static std::string hashIdfa(std::string_view idfa, std::string_view clientId);
};
