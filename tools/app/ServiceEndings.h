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
// The crash kit's posts under way as its time runs out have their whole time-out (10 s of silence,
// from each post's start), the ending held back for them where its bound comes sooner: a server that
// answers within the time-out gets each report once. A short launch starts the kept reports' posts
// only as it ends (they wait for the launch to outlive its start, MDYNetworkClient), so without this
// a post had the ending's bound less the second the kit leaves to the others (7.3 s after it
// started), and a server answering in 8 to 9.5 s got the report again at every launch.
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
// Keeps the ending's deadline at least `seconds` away (EndingDeadline::holdFor): for an upload that
// must have its whole time-out. False when the ending was cut short (a stop signal): nothing waits.
using EndingHold = std::function<bool(double seconds)>;

// The services in the order they end. Making the list ends nothing.
std::vector<ServiceEnding> serviceEndings(MainLoopWait waitOnMainLoop, EndingHold holdEnding);

} // namespace weather
