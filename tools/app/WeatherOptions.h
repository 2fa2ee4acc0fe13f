#pragma once
// WeatherOptions: the command line of ze-weather.
//
//   ze-weather [--check] [--headless | --crash-test] [--tour FILE] [--screens DIR] [--server URL] [--ca FILE] [-ARGUMENT...] [PLACE...]
//
// --check judges what the run is given and ends there (WeatherCheck.h), starting nothing;
// --headless only prints the forecasts (no screens, no services); --crash-test stops the
// application with a crash once its services have started, so the next run sends the report;
// --tour names a file of screens to show (see WeatherTour.h) and --screens the folder their PNGs
// go to (default out/screens); --server names the forecast server as "https://HOST[:PORT]" (a trailing "/" is allowed); --ca
// names a PEM file of the authority to trust instead of the system's (as ze-sandbox writes it);
// each PLACE is a text to search for. "--" ends the options, so a place may begin with "-".
// A single-dash -ARGUMENT is a launch argument: the application is launched with it, as the phone
// launches an application with the arguments its developer gives, and the services read their
// switches there (platform::ProcessInfo). Only the ones some part of the application reads are
// taken (kLaunchArguments), so a mistyped one is said rather than ignored.
//
// The ze-weather front end links only this, the parts of platform/core it uses and the C++ runtime
// (see WeatherFrontEnd.cpp): keep it free of anything heavier.
//
// Thread: any (pure functions).

#include "platform/core/Result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace weather {

struct WeatherOptions {
    std::optional<std::string> serverHost; // "127.0.0.1:8443", taken from --server, not yet checked as a host
    std::optional<std::string> caFile;
    std::vector<std::string> places;
    bool showHelp = false;
    bool check = false;
    bool headless = false;
    bool crashTest = false;
    std::optional<std::string> tourFile;
    std::string screensDirectory = "out/screens";
    // The launch arguments, in the order given.
    std::vector<std::string> launchArguments;
};

// The launch arguments some part of the application reads (kHelp says what each does): the
// measurement engine's debug mode and the service core's.
inline constexpr std::string_view kLaunchArguments[] = {
    "-RUZOzodidavoDebugEnabled", "-noRUZOzodidavoDebugEnabled", "-ZVRDebugEnabled", "-ZVRDebugDisabled"};

// What --help prints: the usage and a line per option. The text is kept in a file of its own, a raw
// string literal, so that scripts/run.sh can answer --help and tell ze-weather's options from
// mistyped ones before anything is built (it reads the text between the literal's first and last
// lines).
inline constexpr std::string_view kHelp =
#include "tools/app/WeatherHelp.inc"
    ;
// The usage: the help's first lines, up to the first blank one.
inline constexpr std::string_view kUsage = kHelp.substr(0, kHelp.find("\n\n"));

// The options of `arguments` (without the program name), or an error whose description says what
// is wrong with them. A --server port must be from 1 to 65535.
platform::Result<WeatherOptions> parseWeatherOptions(const std::vector<std::string>& arguments);

// What ze-weather writes on standard error for a bad argument: "ze-weather: <problem>" and the usage,
// each on a line. The problem quotes what was typed, so it is escaped: no argument can write to the
// terminal.
std::string usageMessage(const std::string& problem);

} // namespace weather
