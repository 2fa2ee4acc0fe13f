#pragma once
// The forecast screens' pages of the gallery: every weather symbol, the forecast rows, the place
// rows in their states, the search panel's states and the settings screens.

#include <filesystem>
#include <functional>

namespace gallery {

// Writes the forecast screens' PNGs into `dir` at `scale`, naming each written file on standard output;
// false when one could not be written.

bool writeForecastScreens(const std::filesystem::path& dir, double scale);

} // namespace gallery
