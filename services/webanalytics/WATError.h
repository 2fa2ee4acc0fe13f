#pragma once
// WATError: errors in the tracker's own domain. An underlying error travels in the user information
// under kUnderlyingErrorKey as a dictionary {"domain", "code", "description"}, as the platform's own
// errors carry their causes.
//
// Thread: any (no state).

#include "platform/core/Error.h"

#include <cstdint>
#include <string>

class WATError {
public:
    WATError() = delete;

    static constexpr const char* kDomain = "com.rirezizivodarar.analytics.ErrorDomain";

    static platform::Error errorWithCode(std::int64_t code);
    static platform::Error errorWithCode(std::int64_t code, const std::string& description);
    static platform::Error errorWithCode(std::int64_t code, const std::string& failedFilePath, const std::string& description);
    static platform::Error errorWithCode(std::int64_t code, const platform::Error& underlyingError, const std::string& description);
};
