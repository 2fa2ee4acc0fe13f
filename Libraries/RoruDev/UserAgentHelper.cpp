/*
 * Builds the web user agent from the main bundle's values and the device profile, and registers an
 * agent as a default; the two steps share no state, so the text must be passed between them.
 */
#include "Libraries/RoruDev/UserAgentHelper.h"

#include "Libraries/RoruDev/Bundle+Extension.h"
#include "platform/core/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceProfile.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/UserDefaults.h"

std::string UserAgentHelper::getUserAgent()
{
    const auto bundle = platform::Bundle::mainBundle();
    std::string name = infoDictionaryString(*bundle, "CFBundleExecutable");
    // With no identifier either, the name stays empty and the agent begins with "/".
    if (name.empty())
        name = bundle->bundleIdentifier().value_or("");
    std::string version = infoDictionaryString(*bundle, "CFBundleShortVersionString");
    if (version.empty())
        version = infoDictionaryString(*bundle, "CFBundleVersion");

    const platform::DeviceProfile device = platform::DeviceProfile::current();
    // Any form other than Phone, even an unknown one, is written as "tablet".
    const char* form = device.idiom == platform::UserInterfaceIdiom::Phone ? "mobile" : "tablet";
    // Two fixed decimals: a scale of 2 gives "Scale/2.00".
    std::string agent = name + "/" + version + " (" + device.model + "; iOS " + device.systemVersion + "; " + form
        + "; Scale/" + platform::formatFixed(device.scale, 2) + ")_app_";
    platform::Log::info("UserAgentHelper", "useragent: " + agent);
    return agent;
}

void UserAgentHelper::setGlobalUseragent(std::string_view userAgent)
{
    platform::UserDefaults::standardUserDefaults()->registerDefaults(
        platform::Dictionary{{"UserAgent", std::string(userAgent)}});
}
