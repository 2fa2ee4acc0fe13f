/*
 * Turns the loosely typed settings document into typed values with defaults. The getters look
 * their key up through find(), which gives null for a missing document, section or key, and then
 * convert what they found. A value that cannot be converted is treated like a missing one, so
 * callers get a usable default and no error. Nothing is cached or changed.
 */
#include "services/events/TLYSettings.h"

#include "platform/foundation/ServiceEndpoints.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// A number, a boolean or numeric text read as a double; nothing for anything else.
std::optional<double> numberOf(const platform::Value& value)
{
    if (const std::optional<bool> flag = value.asBool())
        return *flag ? 1.0 : 0.0;
    if (const std::optional<double> number = value.asNumber())
        return number;
    if (const std::string* text = value.asString()) {
        char* end = nullptr;
        const double number = std::strtod(text->c_str(), &end);
        // The whole text must be a number: "8000" is taken, while "8000 bytes", empty text, "inf"
        // and "nan" are not.
        if (end != text->c_str() && *end == '\0' && std::isfinite(number))
            return number;
    }
    return std::nullopt;
}

} // namespace

const platform::Value* TLYSettings::find(const char* section, const char* key) const
{
    if (!settingsDictionary_)
        return nullptr;
    // A section that is present but not a dictionary counts as missing.
    const platform::Value* group = settingsDictionary_->find(section);
    const platform::Dictionary* dictionary = group ? group->asDictionary() : nullptr;
    return dictionary ? dictionary->find(key) : nullptr;
}

bool TLYSettings::boolean(const char* section, const char* key, bool fallback) const
{
    const platform::Value* value = find(section, key);
    if (const std::string* text = value ? value->asString() : nullptr) {
        // These words are matched with exact case, before numberOf(), which would reject them. "0"
        // and "1" pass on to the numeric reading; "True" matches neither way and gives the
        // fallback.
        if (*text == "true" || *text == "YES" || *text == "yes")
            return true;
        if (*text == "false" || *text == "NO" || *text == "no")
            return false;
    }
    const std::optional<double> number = value ? numberOf(*value) : std::nullopt;
    return number ? *number != 0.0 : fallback;
}

std::int64_t TLYSettings::integer(const char* section, const char* key, std::int64_t fallback) const
{
    const platform::Value* value = find(section, key);
    // Whole numbers are taken directly, since a double holds integers exactly only up to 2^53.
    if (const std::optional<std::int64_t> whole = value ? value->asInteger() : std::nullopt)
        return *whole;
    const std::optional<double> number = value ? numberOf(*value) : std::nullopt;
    // The bound lies just under 2^63 (about 9.22e18); converting a double beyond the integer range
    // would be undefined.
    if (!number || std::fabs(*number) >= 9.0e18)
        return fallback;
    // The fraction is dropped towards zero: 1.9 gives 1 and -1.9 gives -1.
    return static_cast<std::int64_t>(*number);
}

double TLYSettings::seconds(const char* section, const char* key, double fallback) const
{
    const platform::Value* value = find(section, key);
    const std::optional<double> number = value ? numberOf(*value) : std::nullopt;
    return number ? *number : fallback;
}

std::string TLYSettings::tallyURL() const
{
    const platform::Value* value = find("analytics", "url");
    if (const std::string* text = value ? value->asString() : nullptr)
        if (text->rfind("https://", 0) == 0)
            return *text;
    return platform::ServiceEndpoints::address(kEndpointKey, kDefaultEndpoint);
}

bool TLYSettings::shouldCollectAnalytics() const { return boolean("features", "collect_analytics", true); }
bool TLYSettings::shouldCollectCustomEvents() const { return boolean("analytics", "track_custom_events", true); }
bool TLYSettings::shouldCollectPredefinedEvents() const { return boolean("analytics", "track_predefined_events", true); }
std::int64_t TLYSettings::maximumPayloadSize() const { return integer("analytics", "max_byte_size_per_file", 8000); }
std::int64_t TLYSettings::maxPendingSendFiles() const { return integer("analytics", "max_pending_send_file_count", 100); }
double TLYSettings::flushInterval() const
{
    // An interval of 0.25 becomes 1.0, while 0 and -5 are returned unchanged because they mean
    // that no timer is wanted.
    const double interval = seconds("analytics", "flush_interval_secs", 0);
    // A server's tiny interval would have the timer stat the log a thousand times a second.
    return interval > 0 ? std::max(interval, kMinimumFlushInterval) : interval;
}
std::int64_t TLYSettings::samplingRate() const { return integer("analytics", "sampling_rate", 1); }
double TLYSettings::defaultUploadTimeout() const { return seconds("analytics", "upload_timeout_secs", 21600); }
double TLYSettings::lowPowerUploadTimeout() const { return seconds("analytics", "low_power_upload_timeout_secs", 3600); }
