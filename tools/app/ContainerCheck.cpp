/*
 * Asks the container for its fault and, if there is one, records it, logs it in a single line and
 * hands it back; without a fault it leaves no trace.
 */
#include "tools/app/ContainerCheck.h"

#include "platform/core/Log.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/StoreFaults.h"

namespace weather {

std::optional<std::string> checkContainer()
{
    std::optional<std::string> fault = platform::Container::fault();
    if (!fault)
        return std::nullopt;
    platform::StoreFaults::containerFailed(*fault);
    // The fault continues the sentence after the path, so it has to read as a predicate, such as
    // "is read-only".
    platform::Log::error("ze-weather", "the container " + platform::Container::rootPath() + " " + *fault
            + ": the forecasts are shown, but nothing of this run is stored (the places neither: the exit status is 1), and what earlier runs stored waits for a container that can be written");
    return fault;
}

} // namespace weather
