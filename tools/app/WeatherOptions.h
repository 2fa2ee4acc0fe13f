#pragma once
// WeatherOptions: the command line of ze-weather.
//
//   ze-weather [--server URL] [--ca FILE] [PLACE...]
//
// --server names the forecast server as "https://HOST[:PORT]" (a trailing "/" is allowed); --ca
// names a PEM file of the authority to trust instead of the system's (as ze-sandbox writes it);
// each PLACE is a text to search for. "--" ends the options, so a place may begin with "-".
//
// The ze-weather front end links only this, the parts of platform/core it uses and the C++ runtime
// (see WeatherFrontEnd.cpp): keep it free of anything heavier.
//
// Thread: any (pure functions).

#include "platform/core/Result.h"

#include <optional>
#include <string>
#include <vector>

namespace weather {

struct WeatherOptions {
    std::optional<std::string> serverHost; // "127.0.0.1:8443", taken from --server, not yet checked as a host
    std::optional<std::string> caFile;
    std::vector<std::string> places;
    bool showHelp = false;
};

inline constexpr const char* kUsage = "usage: ze-weather [--server https://HOST[:PORT]] [--ca FILE] [PLACE...]";

// The options of `arguments` (without the program name), or an error whose description says what
// is wrong with them. A --server port must be from 1 to 65535.
platform::Result<WeatherOptions> parseWeatherOptions(const std::vector<std::string>& arguments);

// What ze-weather writes on standard error for a bad argument: "ze-weather: <problem>" and the usage,
// each on a line. The problem quotes what was typed, so it is escaped: no argument can write to the
// terminal.
std::string usageMessage(const std::string& problem);

} // namespace weather
