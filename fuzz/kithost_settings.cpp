// The kit host's settings document, downloaded from the settings service and cached on disk. Whatever
// arrives, the document questions answer without a crash and agree with each other.

#include "fuzz/FuzzSupport.h"
#include "services/kithost/HBRSettings.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    std::optional<platform::Dictionary> document
        = HBRSettings::settingsDictionaryFromData(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!document)
        return 0;
    // Never read from disk: the document is set before any question.
    HBRSettings settings("/nonexistent/settings.json");
    settings.setSettingsDictionary(document);
    std::optional<std::string> status = settings.appStatus();
    fuzz::require(settings.appNeedsOnboarding() == (status == "new"), "onboarding disagrees with the status");
    (void)settings.appUpdateRequired();
    fuzz::require(settings.appSettings().has_value() || !status, "a status without an app section");
    return 0;
}
