#pragma once
// ContainerCheck: whether the application's container can be used at all, looked at once at the
// start. A container on a read-only file system, or one this user may not read or write, is said
// once, plainly, and recorded with platform::StoreFaults: every store then keeps still for the run
// instead of saying so at each write, and nothing waits for what can only be sent from storage.
// The forecasts are still downloaded and shown. (What is wrong is platform::Container::fault()'s to
// tell; a container that goes bad later in the run is said by StoreFaults, once too.)
//
//   if (std::optional<std::string> fault = checkContainer())
//       ...   // said and recorded; `fault` is the line's cause ("is read-only")
//
// Thread: main, at the start, before the services.

#include <optional>
#include <string>

namespace weather {

// platform::Container::fault(), said in one line and recorded with platform::StoreFaults when
// there is one.
std::optional<std::string> checkContainer();

} // namespace weather
