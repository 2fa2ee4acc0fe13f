#pragma once
// Writing a gallery page: the window laid out and drawn at a scale into DIR/NAME as a PNG.

#include "platform/ui/view/Window.h"

#include <filesystem>
#include <string>

namespace gallery {

// Names the written file on standard output; on failure says why on standard error and returns false.
bool writeWindowPNG(const std::filesystem::path& dir, const std::string& name, platform::Window& window, double scale);

} // namespace gallery
