/*
 * Builds the platform errors for a failed set-up, each with a readable description in its
 * dictionary. The two errors about options have fixed texts and codes in the core domain, while
 * the third takes its domain and code from the caller, so it appears as that service's own error.
 */
#include "services/core/ZVRCoreErrors.h"

namespace zvr {

namespace {
constexpr const char* kRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
}

platform::Error errorForMissingOptions()
{
    return platform::Error(std::string(kZVRCoreErrorDomain), -100,
        platform::Dictionary{
            {platform::kLocalizedDescriptionKey, "Unable to parse RavovaService-Info.plist in order to configure services."},
            {kRecoverySuggestionKey, "Check formatting and location of RavovaService-Info.plist."},
        });
}

platform::Error errorForInvalidAppID()
{
    return platform::Error(std::string(kZVRCoreErrorDomain), -101,
        platform::Dictionary{
            {platform::kLocalizedDescriptionKey, "Unable to validate Ravova App ID"},
            {kRecoverySuggestionKey,
                "Check formatting and location of RavovaService-Info.plist or RavovaAppID set in the customized options."},
        });
}

platform::Error errorForSubspecConfigurationFailure(
    std::string domain, std::int64_t code, std::string_view service, std::string_view reason)
{
    // The views are copied into strings, so these entries do not depend on the caller's buffers.
    return platform::Error(std::move(domain), code,
        platform::Dictionary{
            {platform::kLocalizedDescriptionKey, "Configuration failed for service " + std::string(service) + "."},
            {platform::kLocalizedFailureReasonKey, std::string(reason)},
        });
}

} // namespace zvr
