#pragma once
// The pad screens' pages of the gallery: the map bar's legend strip and time line, the map-type
// chooser, and a tour of the split screen driven as a user would against a local forecast server:
// the forecast pages beside the master column, the map with its legend and time line, the
// map-type popover, and the detail with the master column slid away.

#include "platform/core/Result.h"
#include "platform/graphics/Image.h"
#include "ui/pad/ZESplitViewController.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class Window;
}

namespace gallery {

// Writes the pad screens' PNGs into `dir` at `scale`, naming each written file on standard output;
// false when one could not be written. The tour's pages come from a sandbox server started on
// loopback for the purpose.
bool writePadScreens(const std::filesystem::path& dir, double scale);

struct PadTourScreen {
    std::string fileName; // "pad-tour-1-overview.png", ...
    platform::Image image;
};

// What the tour shows at each screen, for callers that look closer than the picture.
using PadTourCheck = std::function<void(const std::string& fileName, ZESplitViewController& split, platform::Window& window)>;

// Drives the pad's split screen in a landscape pad window against the forecast server that
// ZEForecastServer names (its certificate already trusted): Oslo, added to the place store, with
// its overview page, its map, the map-type popover, the master column hidden. `masterFactory`
// makes the master column's screen.
// Returns the screens in order, or the first thing that did not load in time.
platform::Result<std::vector<PadTourScreen>> runPadTour(double scale, ZESplitViewController::MasterFactory masterFactory,
    const PadTourCheck& check = {});

} // namespace gallery
