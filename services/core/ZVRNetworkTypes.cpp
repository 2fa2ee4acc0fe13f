/*
 * Turns log levels into their printed names and error codes into platform errors in the network
 * domain, with a readable text under the context key.
 */
#include "services/core/ZVRNetworkTypes.h"

namespace zvr {

std::string_view ZVRNetworkLogLevelName(ZVRNetworkLogLevel level)
{
    switch (level) {
    case ZVRNetworkLogLevel::Error: return "ERROR";
    case ZVRNetworkLogLevel::Warning: return "WARNING";
    case ZVRNetworkLogLevel::Info: return "INFO";
    case ZVRNetworkLogLevel::Debug: return "DEBUG";
    }
    return "";
}

platform::Error ZVRNetworkError(std::int64_t code)
{
    std::string context;
    switch (code) {
    case ZVRErrorCodeNetworkSessionTaskCreation: context = "Cannot create network session"; break;
    case ZVRErrorCodeNetworkEmptyResponse: context = "Network Error: Empty network response"; break;
    // Codes 1, 3 and 4, like unknown ones, share this text; the error still carries the number
    // passed in.
    default: context = "Failed to create network request"; break;
    }
    return platform::Error(std::string(kZVRNetworkErrorDomain), code,
        platform::Dictionary{{std::string(kZVRNetworkErrorContext), context}});
}

} // namespace zvr
