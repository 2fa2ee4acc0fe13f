#pragma once
// The pad screens' pages of the gallery: the map bar's legend strip and time line, and the map-type
// chooser.

#include <filesystem>

namespace gallery {

// Writes the pad screens' PNGs into `dir` at `scale`, naming each written file on standard output;
// false when one could not be written.
bool writePadScreens(const std::filesystem::path& dir, double scale);

} // namespace gallery
