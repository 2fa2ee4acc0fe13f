// Tour files of ze-weather: any text gives steps or an error, and no step can name a file outside
// the screens folder.

#include "fuzz/FuzzSupport.h"
#include "tools/app/WeatherTour.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto steps = weather::parseTour(text);
    if (!steps.ok())
        return 0;
    for (std::size_t i = 0; i < steps->size(); ++i) {
        const weather::TourStep& step = (*steps)[i];
        const std::string name = weather::screenFileName(i, step);
        fuzz::require(name.find('/') == std::string::npos && name.ends_with(".png"), "a screen name left its folder");
        fuzz::require(step.command.find('\n') == std::string::npos, "a driver command spans lines");
    }
    return 0;
}
