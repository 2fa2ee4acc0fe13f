#pragma once
// The service core's error domain, its exception (raised for programming errors such as configuring
// the default app twice) and the errors it makes.
//
// Thread: any.

#include "platform/core/Error.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace zvr {

// The core error domain, also the core exception's name.
inline constexpr std::string_view kZVRCoreErrorDomain = "no.ze.weather.services.core";

// A programming error in the use of the service core; `reason()` is the reason text.
class ZVRCoreException : public std::runtime_error {
public:
    explicit ZVRCoreException(const std::string& reason) : std::runtime_error(reason) {}
    std::string_view name() const { return kZVRCoreErrorDomain; }
    std::string reason() const { return what(); }
};

// -100: the options file could not be found or read.
platform::Error errorForMissingOptions();
// -101: the app identifier did not validate.
platform::Error errorForInvalidAppID();
// An error of another service that failed to configure: description "Configuration failed for
// service <service>." and `reason` as its failure reason.
platform::Error errorForSubspecConfigurationFailure(
    std::string domain, std::int64_t code, std::string_view service, std::string_view reason);

} // namespace zvr
