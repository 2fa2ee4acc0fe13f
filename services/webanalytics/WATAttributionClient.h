#pragma once
// WATAttributionClient: the optional install-attribution service, found by the class name "ADClient"
// in the platform class registry. Each operation is used only when the class declares it as a
// capability: "lookupAdConversionDetails:" first, else
// "determineAppInstallationAttributionWithCompletionHandler:". Nothing stands in for it in the
// application; tests register their own.
//
// Thread: any; completions may arrive on any thread.

#include "platform/core/Date.h"

#include <functional>
#include <optional>

class WATAttributionClient {
public:
    static constexpr const char* kClassName = "ADClient";
    static constexpr const char* kLookupAdConversionDetails = "lookupAdConversionDetails:";
    static constexpr const char* kDetermineAppInstallationAttribution = "determineAppInstallationAttributionWithCompletionHandler:";

    virtual ~WATAttributionClient() = default;
    // The purchase date and the date of the campaign impression (none when not attributed).
    virtual void lookupAdConversionDetails(
        std::function<void(std::optional<platform::Date> purchaseDate, std::optional<platform::Date> impressionDate)> completion)
        = 0;
    virtual void determineAppInstallationAttribution(std::function<void(bool attributed)> completion) = 0;
};
