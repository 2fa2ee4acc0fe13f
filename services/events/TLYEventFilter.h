#pragma once
// TLYEventFilter: sampling of life-cycle and crash events. With a sampling factor N from the
// settings, only installations whose identifier hashes to a multiple of N record those events, so
// about one installation in N reports them, always the same ones. Custom, predefined and install
// events, and every event of a beta tester, are always kept.
//
// The hash is the well-known 31-multiplier polynomial over UTF-16 code units, in wrapping 32-bit
// arithmetic, so the service can compute the same split.
//
// Thread: any; no state.

#include "services/events/TLYEvent.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TLYEventFilter {
public:
    // Whether `event` must not be recorded. A missing event is discarded.
    bool shouldDiscardEvent(const TLYEvent* event, const std::optional<std::string>& betaToken,
        const std::optional<std::string>& installationID, std::int64_t factor) const;
    static bool samplingEnabledForEventType(std::string_view name);
    static bool shouldDiscardEventWithInstallationID(const std::optional<std::string>& installationID,
        std::int64_t factor);
    // Invalid UTF-8 counts each bad byte as U+FFFD.
    static std::int32_t javaHashCodeForString(std::string_view text);
};
