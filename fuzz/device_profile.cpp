// Device profiles from a file and the position from the environment: any text gives a profile or an
// error, a profile refused is left as it was, and every position read stands on the globe.

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/DeviceProfile.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::silenceLogs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto position = platform::DeviceProfile::positionFromText(text); position.ok())
        fuzz::require(platform::isValidCoordinate(*position), "a position off the globe was read");

    platform::DeviceProfile profile;
    const platform::DeviceProfile before = profile;
    if (platform::DeviceProfile::applyJSON(profile, text).ok())
        fuzz::require(!profile.position || platform::isValidCoordinate(*profile.position), "a profile's position is off the globe");
    else
        fuzz::require(profile == before, "a refused profile changed the one it was applied to");
    return 0;
}
