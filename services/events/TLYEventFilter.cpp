/*
 * Decides whether an event is dropped before recording. The checks run from a missing event
 * through beta token and event name to the installation's hash, and the first that settles the
 * matter ends them. The hash decodes UTF-8 and feeds UTF-16 units into 32-bit arithmetic.
 */
#include "services/events/TLYEventFilter.h"

#include <array>
#include <algorithm>

namespace {

// One code point from UTF-8 at `i`, advancing `i`; U+FFFD for a malformed sequence (one byte used).
std::uint32_t nextCodePoint(std::string_view text, std::size_t& i)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    int length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    // Leads 0x80 to 0xC1 are stray continuation bytes or could only start overlong forms; those
    // above 0xF4 would pass U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const unsigned char next = byte(i + k);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // Two-byte forms need no test, as the lowest lead, 0xC2, already gives 0x80.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += length;
    return code;
}

} // namespace

bool TLYEventFilter::shouldDiscardEvent(const TLYEvent* event, const std::optional<std::string>& betaToken,
    const std::optional<std::string>& installationID, std::int64_t factor) const
{
    if (!event)
        return true;
    if (betaToken)
        return false;
    if (!samplingEnabledForEventType(event->name()))
        return false;
    return shouldDiscardEventWithInstallationID(installationID, factor);
}

bool TLYEventFilter::samplingEnabledForEventType(std::string_view name)
{
    static constexpr std::array<std::string_view, 8> kSampled{"app_launched", "app_terminated", "app_crashed",
        "app_memory_warning", "app_entered_background", "app_entered_foreground", "app_became_inactive",
        "app_became_active"};
    return std::find(kSampled.begin(), kSampled.end(), name) != kSampled.end();
}

bool TLYEventFilter::shouldDiscardEventWithInstallationID(const std::optional<std::string>& installationID,
    std::int64_t factor)
{
    // Besides switching sampling off, this keeps zero from reaching the remainder below.
    if (!installationID || factor < 2)
        return false;
    const std::int64_t hash = javaHashCodeForString(*installationID);
    // A negative hash gives a negative or zero remainder, so comparing with zero works for both
    // signs.
    return hash % factor != 0;
}

std::int32_t TLYEventFilter::javaHashCodeForString(std::string_view text)
{
    // Unsigned, because signed overflow would be undefined; "Ab" gives 31 * 65 + 98 = 2113.
    std::uint32_t hash = 0;
    const auto add = [&hash](std::uint32_t unit) { hash = 31u * hash + unit; };
    for (std::size_t i = 0; i < text.size();) {
        const std::uint32_t code = nextCodePoint(text, i);
        // Split into a surrogate pair: U+1F600 adds 0xD83D, then 0xDE00.
        if (code >= 0x10000) {
            add(0xD800 + ((code - 0x10000) >> 10));
            add(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            add(code);
        }
    }
    return static_cast<std::int32_t>(hash);
}
