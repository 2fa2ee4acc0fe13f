#pragma once
// TLYSettings: the event kit's read-only view of the settings document the kit host downloads. Each
// getter reads one key and falls back to its default when the document, its section or the key is
// missing or holds something that is not a number, string or boolean. "collect_analytics" sits under
// "features", every other key under "analytics".
//
// Thread: immutable once made; any thread.

#include "platform/core/Value.h"

#include <cstdint>
#include <optional>
#include <string>

class TLYSettings {
public:
    static constexpr const char* kEndpointKey = "events.upload";
    static constexpr const char* kDefaultEndpoint = "https://events.ze-weather.example/spi/v2/events";

    explicit TLYSettings(std::optional<platform::Dictionary> settingsDictionary = std::nullopt)
        : settingsDictionary_(std::move(settingsDictionary))
    {
    }

    bool valid() const { return settingsDictionary_.has_value(); }
    const std::optional<platform::Dictionary>& settingsDictionary() const { return settingsDictionary_; }

    // The document's address when it is https (events never travel in the clear), else the endpoint
    // table's address for "events.upload".
    std::string tallyURL() const;
    bool shouldCollectAnalytics() const;
    bool shouldCollectCustomEvents() const;
    bool shouldCollectPredefinedEvents() const;
    std::int64_t maximumPayloadSize() const;
    std::int64_t maxPendingSendFiles() const;
    // Seconds between timed flushes; 0 or less: no timer. A positive interval is never below
    // kMinimumFlushInterval.
    static constexpr double kMinimumFlushInterval = 1.0;
    double flushInterval() const;
    std::int64_t samplingRate() const;
    double defaultUploadTimeout() const;
    double lowPowerUploadTimeout() const;

private:
    const platform::Value* find(const char* section, const char* key) const;
    bool boolean(const char* section, const char* key, bool fallback) const;
    std::int64_t integer(const char* section, const char* key, std::int64_t fallback) const;
    double seconds(const char* section, const char* key, double fallback) const;

    std::optional<platform::Dictionary> settingsDictionary_;
};
