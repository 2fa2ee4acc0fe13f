// A tiny application for the termination-signal test: it prints each delegate call on its own
// line, then "running" once the main run loop serves it, and runs until a signal ends it.

#include "platform/core/RunLoop.h"
#include "platform/ui/ApplicationDriver.h"
#include "tests/platform/ui/LifeCycleJournal.h"

#include <cstdio>

int main()
{
    auto journal = std::make_shared<platform::LifeCycleJournal>();
    journal->onEntry = [](const std::string& entry) {
        std::printf("%s\n", entry.c_str());
        std::fflush(stdout);
    };
    platform::ApplicationDriver driver(journal);
    platform::RunLoop::main().post([] {
        std::printf("running\n");
        std::fflush(stdout);
    });
    return driver.run();
}
