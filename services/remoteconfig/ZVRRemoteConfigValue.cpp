/*
 * Converts a value's stored bytes afresh at each call, as text, number, truth value or debug line.
 * The number and truth readings both go through stringValue(), so bytes that are not valid UTF-8
 * read as 0 and false instead of failing.
 */
#include "services/remoteconfig/ZVRRemoteConfigValue.h"

#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/StringUtils.h"

#include <cstdio>

namespace zvr {

std::optional<std::string> ZVRRemoteConfigValue::stringValue() const
{
    std::string text(data_.begin(), data_.end());
    if (!platform::isValidUTF8(text))
        return std::nullopt;
    return text;
}

double ZVRRemoteConfigValue::numberValue() const
{
    std::optional<std::string> text = stringValue();
    return text ? platform::doubleValue(*text) : 0;
}

bool ZVRRemoteConfigValue::boolValue() const
{
    std::optional<std::string> text = stringValue();
    return text && platform::boolValue(*text);
}

std::string ZVRRemoteConfigValue::debugDescription() const
{
    std::optional<std::string> text = stringValue();
    std::string bytes;
    for (std::uint8_t byte : data_) {
        // Room for two digits and the terminating null; the padding keeps byte 10 as "0a", so the
        // dump can be split back into bytes.
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        bytes += hex;
    }
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    // Bytes that are not text show as "(null)", while empty data shows as an empty string.
    return "<ZVRRemoteConfigValue: " + std::string(address) + ", Boolean: " + (boolValue() ? "1" : "0")
        + ", String: " + (text ? *text : "(null)") + ", Number: " + platform::formatShortest(numberValue())
        + ", Data: {length = " + std::to_string(data_.size()) + ", bytes = 0x" + bytes + "}"
        + ", Source: " + std::to_string(source_) + ">";
}

} // namespace zvr
