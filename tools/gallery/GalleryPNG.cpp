/*
 * Lays out a window, renders it and stores the picture as a PNG, reporting the path or the error.
 */
#include "tools/gallery/GalleryPNG.h"

#include "platform/core/Error.h"
#include "platform/graphics/Image.h"

#include <iostream>

namespace gallery {

bool writeWindowPNG(const std::filesystem::path& dir, const std::string& name, platform::Window& window, double scale)
{
    // Pending layout is settled first, or the picture could show subviews at outdated frames.
    window.layoutIfNeeded();
    const std::filesystem::path path = dir / name;
    platform::Result<void> written = window.snapshot(scale).writePNG(path.string());
    if (!written) {
        std::cerr << "ze-ui-gallery: " << written.error().localizedDescription() << "\n";
        return false;
    }
    std::cout << path.string() << "\n";
    return true;
}

} // namespace gallery
