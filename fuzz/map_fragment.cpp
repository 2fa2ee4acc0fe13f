// The pad map page's own address, read back for its centre and zoom: whatever the page writes there,
// only numbers within their ranges are taken over.

#include "fuzz/FuzzSupport.h"
#include "ui/pad/ZESplitDetailViewController.h"

#include <cmath>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view href(reinterpret_cast<const char*>(data), size);
    const auto parameters = ZESplitDetailViewController::fragmentParameters(href);
    for (const auto& [name, value] : parameters) {
        fuzz::require(name.find('&') == std::string::npos && value.find('&') == std::string::npos, "a piece kept its separator");
        fuzz::require(value.find('=') == std::string::npos, "a value holds a second =");
        if (auto latitude = ZESplitDetailViewController::mapCoordinateValue(value, 90))
            fuzz::require(std::isfinite(*latitude) && std::fabs(*latitude) <= 90, "a latitude off the globe");
        if (auto zoom = ZESplitDetailViewController::mapZoomValue(value))
            fuzz::require(*zoom >= 0 && *zoom <= 22, "a zoom level out of range");
    }
    return 0;
}
