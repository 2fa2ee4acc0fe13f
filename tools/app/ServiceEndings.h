#pragma once
// ServiceEndings: how ze-weather ends its services once the application has terminated, one entry
// per service, in the order they end. Each entry waits at most the seconds it is given (what is left
// of the ending's deadline) and answers whether everything went; what did not stays stored for the
// next launch, and the application says so with the entry's `unsent` line.
//
//   for (const ServiceEnding& service : serviceEndings(waitOnMainLoop))
//       if (!service.end(ending.remaining()))
//           platform::Log::warning("ze-weather", service.unsent);
//
// The order: the kits the kit host carries (crash reporting, event analytics) end before it; the
// measurement engine ends last, since the others may still log events to it as they end. A wait that
// holds the main thread (the web-analytics flush, the remote configuration's) comes after those that
// run the main loop, on which the others' uploads may still depend.
//
// Thread: main (the crash kit's wait runs the main run loop).

#include <functional>
#include <string>
#include <vector>

namespace weather {

struct ServiceEnding {
    std::string name;
    // Ends the service, waiting at most `seconds` for what it still sends; false when something it
    // held was not sent (it stays stored).
    std::function<bool(double seconds)> end;
    // What the application says when `end` answered false.
    std::string unsent;
};

// Runs the main run loop until `done` answers true or `seconds` have passed; true when done.
using MainLoopWait = std::function<bool(const std::function<bool()>& done, double seconds)>;

// The services in the order they end. Making the list ends nothing.
std::vector<ServiceEnding> serviceEndings(MainLoopWait waitOnMainLoop);

} // namespace weather
