#pragma once
// The forecast screens' pages of the gallery: every weather symbol, the forecast rows, the place
// rows in their states, the search panel's states, the settings screens, and the screens of a walk
// through the phone application (tour-1 … tour-6: list, search, detail, meteogram, list, settings).

#include <filesystem>
#include <functional>

namespace gallery {

// Writes the forecast screens' PNGs into `dir` at `scale`, naming each written file on standard output;
// false when one could not be written.

bool writeForecastScreens(const std::filesystem::path& dir, double scale);

} // namespace gallery
