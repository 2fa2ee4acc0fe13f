/*
 * Turns a symbol code into an image name whose size word follows the view's current width, checks
 * the code before any lookup, and clears the view when no image results.
 */
#include "ui/views/ZEWeatherSymbolView.h"

#include "platform/core/Log.h"
#include "platform/graphics/Image.h"

#include <algorithm>

namespace {

// Codes are short words of the forecast document ("03d"); nothing else may pick a resource.
bool isSymbolCode(const std::string& code)
{
    return !code.empty() && std::all_of(code.begin(), code.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
}

} // namespace

std::string ZEWeatherSymbolView::imageNameForSymbol(const std::string& symbolNumber) const
{
    const char* size = frame().size.width <= kSmallSymbolMaximumWidth ? "small" : "large";
    return std::string(size) + "_" + symbolNumber + ".png";
}

void ZEWeatherSymbolView::setSymbolNumber(const std::optional<std::string>& symbolNumber)
{
    if (!symbolNumber)
        return;
    const std::string name = imageNameForSymbol(*symbolNumber);
    std::optional<platform::Image> image;
    // Cuts the four characters of ".png" for the lookup: "small_03d.png" is looked up as
    // "small_03d".
    if (isSymbolCode(*symbolNumber))
        image = platform::imageNamed(name.substr(0, name.size() - 4));
    // Also runs with an empty image, so the previous step's symbol does not stay on show.
    setImage(image);
    if (!image)
        platform::Log::warning("ui", "ZEWeatherSymbolView: Missing symbol named " + name);
}
