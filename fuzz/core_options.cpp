// The services' options file ("RavovaService-Info.plist"), as the app's bundle ships it or a user's
// edit left it: read as ZVROptions, every accessor and switch asked, the app identifier checked as
// configure() checks it. The switches keep their rules whatever the file holds.

#include "fuzz/FuzzSupport.h"
#include "services/core/ZVRApp.h"
#include "services/core/ZVROptions.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// One file per fuzzing process, rewritten for each input.
const std::string& optionsPath()
{
    static const fuzz::TemporaryFolder folder("fuzz-core-options");
    static const std::string path = folder.path() + "/RavovaService-Info.plist";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    {
        std::ofstream out(optionsPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::shared_ptr<zvr::ZVROptions> options = zvr::ZVROptions::initWithContentsOfFile(optionsPath());
    if (!options)
        return 0;
    for (const auto& accessor : {&zvr::ZVROptions::ravovaAppID, &zvr::ZVROptions::bundleID, &zvr::ZVROptions::PSHSenderID,
             &zvr::ZVROptions::APIKey, &zvr::ZVROptions::clientID, &zvr::ZVROptions::trackingID,
             &zvr::ZVROptions::androidClientID, &zvr::ZVROptions::databaseURL, &zvr::ZVROptions::storageBucket})
        (void)((*options).*accessor)();
    (void)options->isAnalyticsEnabled();
    (void)options->isSignInEnabled();
    if (options->isAnalyticsCollectionDeactivated())
        fuzz::require(!options->isMeasurementEnabled() && !options->isAnalyticsCollectionEnabled(),
            "a deactivated collection left a switch on");
    (void)zvr::ZVRApp::validateAppID(options->ravovaAppID());

    std::shared_ptr<zvr::ZVROptions> copy = options->copy();
    fuzz::require(copy && !copy->usingOptionsFromDefaultPlist(), "a copy claims to come from the default file");
    fuzz::require(copy->ravovaAppID() == options->ravovaAppID() && copy->bundleID() == options->bundleID(),
        "a copy reads other values");
    return 0;
}
