// Starts the measurement engine, logs COUNT events numbered from FIRST (parameter "n"), and bundles
// them; it stops itself (SIGSTOP, every thread where it is) once bundling has made WRITES writes to
// the database's files: the bundling kill test kills it there (SIGKILL) and opens what it leaves.
//
//   zvra-bundling-writer FIRST COUNT WRITES
//
// Prints "logged" once the events are stored, then "stopped at write N" when it stops, or
// "bundled" when bundling finished in fewer writes. Its database is the default one, in the
// container ZE_CONTAINER names; nothing is sent (the service address is a closed local port).

#include "platform/foundation/ServiceEndpoints.h"
#include "platform/security/Keychain.h"
#include "tests/support/MemoryKeychainBackend.h"
#include "services/core/ZVRConfiguration.h"
#include "services/core/ZVROptions.h"
#include "services/measurement/api/RUZOzodidavo.h"
#include "tests/support/FaultInjectingVFS.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    using Operation = platform::testing::FaultInjectingVFS::Operation;
    if (argc != 4)
        return 2;
    const std::int64_t first = std::atoll(argv[1]);
    const int count = std::atoi(argv[2]);
    const int stopAt = std::atoi(argv[3]);
    platform::ServiceEndpoints::setServer("https://127.0.0.1:9");
    platform::Keychain::setDefaultForTesting(std::make_shared<platform::Keychain>(std::make_unique<platform::testing::MemoryKeychainBackend>()));
    // Injects nothing: it counts the writes.
    platform::testing::FaultInjectingVFS files;

    ZVRAMeasurement::Environment environment;
    environment.identity.identifierForVendor = [] { return std::optional<std::string>("VENDOR"); };
    environment.isFreshInstall = [] { return false; };
    environment.osVersion = [] { return std::string("9.3"); };
    environment.reportPurchases = false;
    RUZOzodidavo::startWithConfiguration(zvr::RUZOzodidavoConfiguration::sharedInstance(),
        std::make_shared<zvr::ZVROptions>(platform::Dictionary{{"RAVOVA_APP_ID", "1-123-ios-abc"}}), environment);
    for (int i = 0; i < count; ++i)
        RUZOzodidavo::logEventWithName("forecast_viewed", {{"n", first + i}});
    RUZOzodidavo::drain();
    std::printf("logged\n");
    std::fflush(stdout);

    auto engine = ZVRAMeasurement::sharedInstance();
    // The stop comes on the writing thread itself, right after the chosen write: a thread watching
    // the count from outside could be scheduled too late, after bundling had ended.
    const int writesBefore = files.calls(Operation::Write);
    files.setAfterWrite([writesBefore, stopAt](int writes) {
        if (writes - writesBefore != stopAt)
            return;
        std::printf("stopped at write %d\n", stopAt);
        std::fflush(stdout);
        std::raise(SIGSTOP);
    });
    std::atomic<bool> bundled = false;
    engine->scheduler()->workerQueue()->async([&] {
        while (engine->bundler()->bundleRawEvents()) {
        }
        bundled = true;
    });
    while (!bundled)
        std::this_thread::yield();
    files.setAfterWrite(nullptr);
    std::printf("bundled\n");
    std::fflush(stdout);
    RUZOzodidavo::shutdown();
    return 0;
}
