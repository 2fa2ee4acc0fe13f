/*
 * Gathers the device facts for the bundle header by asking the platform on demand. The hardware
 * model is the exception: it goes through a per-process cache, and ZVRAEnvironmentInfo turns a
 * missing model into an empty string plus a log entry. The other getters ask again on each call,
 * so a changed language or time zone shows up the next time.
 */
#include "services/measurement/engine/ZVRAEnvironmentInfo.h"

#include "platform/core/Value.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/TimeZone.h"
#include "services/measurement/diagnostics/ZVRAMonitor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/utsname.h>

std::optional<std::string> ZVRAAppEnvironmentUtil::deviceModel()
{
    // The static initializer runs once, even with several threads calling. A failed uname is
    // remembered too, so later calls answer nothing without trying again.
    static const std::optional<std::string> model = []() -> std::optional<std::string> {
        struct utsname name {};
        if (uname(&name) != 0)
            return std::nullopt;
        return std::string(name.machine);
    }();
    return model;
}

std::shared_ptr<ZVRAEnvironmentInfo> ZVRAEnvironmentInfo::sharedInstance()
{
    static platform::SharedDefault<ZVRAEnvironmentInfo> instance([] { return std::make_shared<ZVRAEnvironmentInfo>(); });
    return instance.get();
}

std::string ZVRAEnvironmentInfo::deviceModel() const
{
    std::string model = ZVRAAppEnvironmentUtil::deviceModel().value_or("");
    if (model.empty())
        ZVRAMonitor::current()->logWithLevel(1, "Failed to get device model", {platform::Value(std::strerror(errno))});
    return model;
}

std::string ZVRAEnvironmentInfo::deviceOSVersion() const
{
    return platform::DeviceProfile::current().systemVersion;
}

std::optional<std::string> ZVRAEnvironmentInfo::userDefaultLanguage() const
{
    std::vector<std::string> languages = platform::Locale::preferredLanguages();
    if (languages.empty() || languages.front().empty()) {
        ZVRAMonitor::current()->logWithLevel(1, "Failed to get preferred language");
        return std::nullopt;
    }
    std::string language = languages.front();
    // "en-US" becomes "en-us". The unsigned char parameter matters because tolower is undefined
    // for negative char values.
    std::transform(language.begin(), language.end(), language.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return language;
}

// An offset of 20700 seconds gives 345 minutes.
std::int32_t ZVRAEnvironmentInfo::timeZoneOffsetMinutes() const
{
    // Integer division truncates toward zero, as the offset is reported.
    return static_cast<std::int32_t>(platform::TimeZone::defaultTimeZone().secondsFromGMT() / 60);
}
