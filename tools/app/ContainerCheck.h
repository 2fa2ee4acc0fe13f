#pragma once
// ContainerCheck: whether the application's container can be used at all, looked at once at the
// start. A container on a read-only file system, or one this user may not read or write, is said
// once, plainly, and recorded with platform::StoreFaults: every store then keeps still for the run
// instead of saying so at each write, and nothing waits for what can only be sent from storage.
// The forecasts are still downloaded and shown.
//
//   if (std::optional<std::string> fault = checkContainer(platform::Container::applicationPath()))
//       ...   // said and recorded; `fault` is the line's cause ("is read-only")
//
// Thread: main, at the start, before the services.

#include <optional>
#include <string>

namespace weather {

// What is wrong with `folder` as the application's container ("is read-only", "cannot be read
// (Permission denied)", "cannot be written (Permission denied)", "cannot be made (Not a
// directory)"); nothing when files can be made in it. A missing folder (a first launch) is made, as
// the stores would make it. Writes and removes a probe file of its own.
std::optional<std::string> containerFault(const std::string& folder);

// containerFault() of the container's application folder, said in one line and recorded with
// platform::StoreFaults when there is one.
std::optional<std::string> checkContainer();

} // namespace weather
