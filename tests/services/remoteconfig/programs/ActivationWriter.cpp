// Activates layer FIRST ("A" or "B") whole, then the other one, and stops itself (SIGSTOP, every
// thread where it is) once that second activation has made WRITES writes to the database's files:
// the activation kill test kills it there (SIGKILL) and opens the database it leaves.
//
//   rmc-activation-writer FIRST WRITES
//
// Prints "activated A" after the first activation is stored, then "stopped at write N" when it
// stops, or "activated B" when the second activation was stored in fewer writes. Its database is
// the default one, in the container ZE_CONTAINER names.

#include "services/remoteconfig/RMCConfigContent.h"
#include "tests/services/remoteconfig/programs/ActivationLayers.h"
#include "tests/support/FaultInjectingVFS.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv)
{
    using namespace zvr;
    using Operation = platform::testing::FaultInjectingVFS::Operation;
    if (argc != 3)
        return 2;
    const int first = argv[1][0] == 'B' ? 1 : 0;
    const int stopAt = std::atoi(argv[2]);
    // Injects nothing: it counts the writes of the activation.
    platform::testing::FaultInjectingVFS files;
    auto database = RMCConfigDBManager::make();
    RMCConfigContent content(database, testing::kActivationBundle);
    for (const int layer : {first, 1 - first}) {
        content.updateConfigContentWithResponse(testing::activationResponse(testing::activationLayer("AB"[layer])));
        database->waitUntilIdle();
        const int writesBefore = files.calls(Operation::Write);
        content.activateFetched();
        std::atomic<bool> stored = false;
        std::thread waiter([&] {
            database->waitUntilIdle();
            stored = true;
        });
        if (layer != first) {
            while (!stored && files.calls(Operation::Write) - writesBefore < stopAt)
                std::this_thread::yield();
            if (!stored) {
                std::printf("stopped at write %d\n", stopAt);
                std::fflush(stdout);
                std::raise(SIGSTOP);
            }
        }
        waiter.join();
        std::printf("activated %c\n", "AB"[layer]);
        std::fflush(stdout);
    }
    return 0;
}
