// Starts the measurement engine on the container ZE_CONTAINER names, then logs COUNT events
// numbered from FIRST (parameter "n") once its standard input says so, so that two of them can be
// made to write to one database at the same moment.
//
//   zvra-event-writer FIRST COUNT
//
// Prints "ready" once the engine has started, waits for a line on its standard input, logs the
// events, and prints "logged" once every one of them reached the engine's store (or was refused
// there); then it ends the engine and exits 0. Nothing is sent (the service address is a closed
// local port).

#include "platform/foundation/ServiceEndpoints.h"
#include "platform/security/Keychain.h"
#include "services/core/ZVRConfiguration.h"
#include "services/core/ZVROptions.h"
#include "services/measurement/api/RUZOzodidavo.h"
#include "tests/support/MemoryKeychainBackend.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const std::int64_t first = std::atoll(argv[1]);
    const int count = std::atoi(argv[2]);
    platform::ServiceEndpoints::setServer("https://127.0.0.1:9");
    platform::Keychain::setDefaultForTesting(std::make_shared<platform::Keychain>(std::make_unique<platform::testing::MemoryKeychainBackend>()));

    ZVRAMeasurement::Environment environment;
    environment.identity.identifierForVendor = [] { return std::optional<std::string>("VENDOR"); };
    environment.isFreshInstall = [] { return false; };
    environment.osVersion = [] { return std::string("9.3"); };
    environment.reportPurchases = false;
    RUZOzodidavo::startWithConfiguration(zvr::RUZOzodidavoConfiguration::sharedInstance(),
        std::make_shared<zvr::ZVROptions>(platform::Dictionary{{"RAVOVA_APP_ID", "1-123-ios-abc"}}), environment);
    RUZOzodidavo::drain();
    std::printf("ready\n");
    std::fflush(stdout);

    std::string go;
    if (!std::getline(std::cin, go))
        return 3;
    for (int i = 0; i < count; ++i)
        RUZOzodidavo::logEventWithName("forecast_viewed", {{"n", first + i}});
    RUZOzodidavo::drain();
    std::printf("logged\n");
    std::fflush(stdout);
    RUZOzodidavo::shutdown();
    return 0;
}
