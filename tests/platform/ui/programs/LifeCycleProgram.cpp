// A tiny application for the process tests: it prints each delegate call on its own line, then
// "running" once the main run loop serves it, takes driver commands on standard input, and runs
// until a signal or a command ends it.

#include "platform/core/RunLoop.h"
#include "platform/ui/application/ApplicationDriver.h"
#include "tests/platform/ui/application/LifeCycleJournal.h"

#include <cstdio>
#include <unistd.h>

int main()
{
    auto journal = std::make_shared<platform::LifeCycleJournal>();
    journal->onEntry = [](const std::string& entry) {
        std::printf("%s\n", entry.c_str());
        std::fflush(stdout);
    };
    platform::ApplicationDriver driver(journal);
    if (!driver.watchCommands(STDIN_FILENO))
        return 1;
    platform::RunLoop::main().post([] {
        std::printf("running\n");
        std::fflush(stdout);
    });
    return driver.run();
}
