#pragma once
// UserAgentHelper: the application's web user agent, "ZeWeather/4.2.1 (iPhone; iOS 9.3; mobile;
// Scale/2.00)_app_", registered at start-up for the web views.
//
// Thread: any.

#include <string>
#include <string_view>

class UserAgentHelper {
public:
    UserAgentHelper() = delete;

    // The agent text: executable (or bundle identifier), short version (or bundle version), device
    // model, system version, "mobile" or "tablet", screen scale, then "_app_". Logged as
    // "useragent: <agent>".
    static std::string getUserAgent();

    // Registers `userAgent` under "UserAgent" in the standard defaults' registration domain.
    static void setGlobalUseragent(std::string_view userAgent);
};
