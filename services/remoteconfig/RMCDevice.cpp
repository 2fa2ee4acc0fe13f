/*
 * Reads app, system, locale and hardware facts from the platform and puts them in the forms a
 * configuration request uses. Nothing is cached here. The same getters fill the device context
 * that is stored and the comparison made against it later, so changing the format of the app
 * version, system version or locale makes contexts stored earlier count as changed.
 */
#include "services/remoteconfig/RMCDevice.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/TimeZone.h"
#include "services/remoteconfig/SVCLocale.h"

#include <vector>

namespace zvr {

std::string RMCDevice::appVersion()
{
    platform::Value version = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleVersion");
    return version.asString() ? *version.asString() : std::string();
}

std::string RMCDevice::deviceModel() { return platform::DeviceProfile::current().machine; }

std::int32_t RMCDevice::deviceSubtypeForModel(std::string_view model)
{
    if (model.starts_with("iPhone"))
        return 1;
    return model == "iPad" ? 2 : 0;
}

std::int32_t RMCDevice::deviceSubtype() { return deviceSubtypeForModel(deviceModel()); }

// Follows setCurrentLocale() at each call, whereas deviceLocale() returns what the shared
// SVCLocale has stored.
std::string RMCDevice::deviceCountry() { return platform::lowercaseString(SVCLocale::currentLocaleCountryCode()); }

std::string RMCDevice::deviceLocale() { return SVCLocale::ravovaLocale()->locale(); }

std::string RMCDevice::OSVersion()
{
    std::string version = platform::DeviceProfile::current().systemVersion;
    std::vector<std::string> parts = platform::split(version, '.');
    long numbers[3] = {0, 0, 0};
    for (std::size_t i = 0; i < parts.size() && i < 3; ++i) {
        if (parts[i].empty() || parts[i].find_first_not_of("0123456789") != std::string::npos)
            return version;
        numbers[i] = platform::intValue(parts[i]);
    }
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

std::optional<std::string> RMCDevice::gameProjectIdentifier()
{
    platform::Value identifier = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("RMCGameProjectIdentifier");
    if (const std::string* text = identifier.asString())
        return *text;
    return std::nullopt;
}

std::string RMCDevice::timezone() { return platform::TimeZone::defaultTimeZone().name(); }

std::int32_t RMCDevice::convertVersionToIntValue(std::string_view version)
{
    std::vector<std::string> parts = platform::split(version, '.');
    parts.resize(3, "0");
    std::int64_t value = std::int64_t{platform::intValue(parts[0])} * 10000000 + std::int64_t{platform::intValue(parts[1])} * 100000
        + platform::intValue(parts[2]);
    return static_cast<std::int32_t>(value);
}

platform::Dictionary RMCDevice::deviceContextWithProjectIdentifier(const std::optional<std::string>& projectIdentifier)
{
    platform::Dictionary context{
        {std::string(kRMCDeviceContextAppVersion), appVersion()},
        {std::string(kRMCDeviceContextOSVersion), OSVersion()},
        {std::string(kRMCDeviceContextDeviceLocale), deviceLocale()},
    };
    // An absent identifier gets no key, which is how hasDeviceContextChanged() knows not to
    // compare it.
    if (projectIdentifier)
        context.set(std::string(kRMCDeviceContextProjectIdentifier), *projectIdentifier);
    if (std::optional<std::string> games = gameProjectIdentifier())
        context.set(std::string(kRMCDeviceContextGamesProjectIdentifier), *games);
    return context;
}

bool RMCDevice::hasDeviceContextChanged(const platform::Dictionary& stored, const std::optional<std::string>& projectIdentifier)
{
    // A missing key, a value that is not a string and an absent current value each count as a
    // difference, so an empty stored context is reported as changed.
    auto same = [&](std::string_view key, const std::optional<std::string>& current) {
        const platform::Value* value = stored.find(key);
        return value && value->asString() && current && *value->asString() == *current;
    };
    if (!same(kRMCDeviceContextAppVersion, appVersion()) || !same(kRMCDeviceContextOSVersion, OSVersion())
        || !same(kRMCDeviceContextDeviceLocale, deviceLocale()))
        return true;
    // Looked at only if recorded: an identifier that has gone or differs is a change, one that
    // first appears after the recording is not.
    if (stored.contains(kRMCDeviceContextProjectIdentifier) && !same(kRMCDeviceContextProjectIdentifier, projectIdentifier))
        return true;
    if (stored.contains(kRMCDeviceContextGamesProjectIdentifier)
        && !same(kRMCDeviceContextGamesProjectIdentifier, gameProjectIdentifier()))
        return true;
    return false;
}

} // namespace zvr
