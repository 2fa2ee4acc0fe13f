#pragma once
// ZVRInstanceIDConfig: the library's configuration: the log level handed to the logger's level filter
// and whether tokens for push scopes may be registered without a push-service (APNS) token.
//
// Thread: a value.

#include <cstdint>

class ZVRInstanceIDConfig {
public:
    explicit ZVRInstanceIDConfig(std::int8_t logLevel) : logLevel_(logLevel) {}
    // Log level 2, registration without an APNS token not allowed.
    static ZVRInstanceIDConfig defaultConfig() { return ZVRInstanceIDConfig(2); }

    std::int8_t logLevel() const { return logLevel_; }
    bool allowPSHRegistrationWithoutAPNSToken() const { return allowMissingAPNSToken_; }
    void setAllowPSHRegistrationWithoutAPNSToken(bool allow) { allowMissingAPNSToken_ = allow; }

private:
    std::int8_t logLevel_ = 0;
    bool allowMissingAPNSToken_ = false;
};
