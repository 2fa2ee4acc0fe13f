/*
 * Builds errors in the tracker's domain, each overload adding its details to the user information
 * under the platform's keys.
 */
#include "services/webanalytics/WATError.h"

platform::Error WATError::errorWithCode(std::int64_t code)
{
    return platform::Error(kDomain, code);
}

platform::Error WATError::errorWithCode(std::int64_t code, const std::string& description)
{
    return platform::Error(kDomain, code, {{platform::kLocalizedDescriptionKey, description}});
}

// Both texts have the same type, so the compiler cannot catch a swap: the path comes first.
platform::Error WATError::errorWithCode(std::int64_t code, const std::string& failedFilePath, const std::string& description)
{
    return platform::Error(kDomain, code, {{platform::kLocalizedDescriptionKey, description}, {platform::kFilePathErrorKey, failedFilePath}});
}

platform::Error WATError::errorWithCode(std::int64_t code, const platform::Error& underlyingError, const std::string& description)
{
    // Only these three fields of the cause travel; the rest of its user information is left
    // behind.
    platform::Dictionary underlying{{"domain", underlyingError.domain()}, {"code", underlyingError.code()},
        {"description", underlyingError.localizedDescription()}};
    return platform::Error(kDomain, code,
        {{platform::kLocalizedDescriptionKey, description}, {platform::kUnderlyingErrorKey, std::move(underlying)}});
}
