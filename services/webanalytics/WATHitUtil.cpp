/*
 * Collects the device, language and screen facts that describe the client, and provides the time,
 * hash and identifier helpers. The language, country and user agent functions come in pairs: one
 * takes its inputs as arguments, the other fetches them from the platform and calls the first.
 * Nothing is cached here, so each call asks the platform again.
 */
#include "services/webanalytics/WATHitUtil.h"

#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/UUID.h"

#include <cmath>
#include <limits>

namespace {

// Bytes outside A to Z pass through unchanged, whatever the locale.
std::string asciiLowercase(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Marks that continue the character before them, so a walk over characters skips them.
bool continuesCharacter(char32_t c)
{
    // Includes combining accents, variation selectors, the zero-width joiner and emoji skin tones.
    // The joiner itself is skipped, but the character after it still counts.
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF)
        || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0x200D
        || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0100 && c <= 0xE01EF);
}

} // namespace

std::string WATHitUtil::systemLanguageFromLanguages(const std::vector<std::string>& languages)
{
    // Only the most preferred language is used, so "en-US" becomes "en-us". The fixed POSIX locale
    // keeps the user's own casing rules, such as Turkish dotless i, out of the result.
    return languages.empty() ? std::string("en") : platform::lowercaseString(languages.front(), platform::Locale::POSIXLocale());
}

std::string WATHitUtil::systemLanguage()
{
    return systemLanguageFromLanguages(platform::Locale::preferredLanguages());
}

std::string WATHitUtil::systemCountryFromLocale(const platform::Locale& locale)
{
    return asciiLowercase(locale.countryCode());
}

std::string WATHitUtil::systemCountry()
{
    return systemCountryFromLocale(platform::Locale::currentLocale());
}

std::string WATHitUtil::userAgentString(std::string_view product, std::string_view version, std::string_view deviceModel,
    std::string_view systemName, std::string_view systemVersion, std::string_view systemLanguage,
    std::string_view systemCountry)
{
    std::string agent;
    agent.append(product).append("/").append(version).append(" (").append(deviceModel).append("; U; CPU ");
    agent.append(systemName).append(" ").append(systemVersion).append(" like Mac OS X; ");
    agent.append(systemLanguage).append("-").append(systemCountry).append(")");
    return agent;
}

std::string WATHitUtil::userAgentString()
{
    platform::DeviceProfile device = platform::DeviceProfile::current();
    return userAgentString("RireziZivodarar", "3.17", device.model, device.systemName, device.systemVersion, systemLanguage(),
        systemCountry());
}

std::string WATHitUtil::deviceModelVersion()
{
    return platform::DeviceProfile::current().machine;
}

std::string WATHitUtil::systemScreenResolution()
{
    platform::DeviceProfile device = platform::DeviceProfile::current();
    double width = device.screenWidth * device.scale;
    double height = device.screenHeight * device.scale;
    // The profile holds portrait bounds; in landscape the pixel bounds follow the point bounds.
    if ((device.screenWidth > device.screenHeight) != (width > height))
        std::swap(width, height);
    // Fractions are cut off. The bounds are tested before the cast because converting an
    // out-of-range double to int is undefined; such sizes become 0. A 375 by 667 screen at scale 2
    // gives "750x1334".
    auto pixels = [](double v) {
        return std::isfinite(v) && v > 0 && v < std::numeric_limits<int>::max() ? static_cast<int>(v) : 0;
    };
    return std::to_string(pixels(width)) + "x" + std::to_string(pixels(height));
}

std::int64_t WATHitUtil::millisecondsElapsed(platform::Date from, platform::Date to)
{
    // Negative when `to` is earlier than `from`. Fractions drop toward zero, so 1234.5 becomes
    // 1234.
    const double milliseconds = to.timeIntervalSinceDate(from) * 1000.0;
    if (!std::isfinite(milliseconds))
        return 0;
    // The limit lies just under 2^63, about 9.223e18, so the cast below cannot overflow.
    if (milliseconds >= 9.2e18 || milliseconds <= -9.2e18)
        return milliseconds > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(milliseconds);
}

std::uint32_t WATHitUtil::watHash(std::string_view text)
{
    if (text.empty())
        return 1;
    const std::u16string units = platform::toUTF16(text);
    // The first code unit of every character, the marks that continue a character left out.
    std::vector<char16_t> firstUnits;
    for (std::size_t i = 0; i < units.size();) {
        char32_t c = units[i];
        std::size_t length = 1;
        // A surrogate pair is joined so the mark test sees the real character: D83D DE00 becomes
        // 0x1F600. An unpaired surrogate is taken as it stands.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            length = 2;
        }
        // A mark at the very start is kept, having nothing to continue. Elsewhere it is dropped,
        // so "e" followed by a combining accent hashes like "e". For a pair only the high
        // surrogate enters the hash.
        if (firstUnits.empty() || !continuesCharacter(c))
            firstUnits.push_back(units[i]);
        i += length;
    }
    std::uint32_t h = 0;
    // Runs from the last character to the first. The mask leaves 22 bits, so the shift and both
    // additions fit in 32. "a" gives 97 + (97 << 14) = 1589345; for "ab" the sum reaches
    // 104356065, bits 21 to 27 (49) are folded into the low bits, and the result is 104356048.
    for (auto it = firstUnits.rbegin(); it != firstUnits.rend(); ++it) {
        const std::uint32_t u = *it;
        h = ((h & 0x3FFFFF) << 6) + u + (u << 14);
        if ((h & 0xFE00000) != 0)
            h ^= (h >> 21) & 0x7F;
    }
    return h;
}

std::string WATHitUtil::generateClientId()
{
    return platform::UUID().lowercaseString();
}

std::string WATHitUtil::hashIdfa(std::string_view idfa, std::string_view clientId)
{
    std::string joined;
    // The colon marks where one part ends, so "ab" with "c" and "a" with "bc" are hashed as
    // different texts.
    joined.append(idfa).append(":").append(clientId);
    return platform::Digest::hexDigest(platform::DigestAlgorithm::MD5, joined);
}
