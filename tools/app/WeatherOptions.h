#pragma once
// WeatherOptions: the command line of ze-weather.
//
//   ze-weather [--headless | --crash-test] [--tour FILE] [--screens DIR] [--server URL] [--ca FILE] [-ARGUMENT...] [PLACE...]
//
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

inline constexpr const char* kUsage =
    "usage: ze-weather [--headless | --crash-test] [--tour FILE] [--screens DIR] [--server https://HOST[:PORT]] [--ca FILE]\n"
    "                  [-ARGUMENT...] [PLACE...]";

// What --help prints: the usage and a line per option.
inline constexpr const char* kHelp =
    "usage: ze-weather [--headless | --crash-test] [--tour FILE] [--screens DIR] [--server https://HOST[:PORT]] [--ca FILE]\n"
    "                  [-ARGUMENT...] [PLACE...]\n"
    "\n"
    "Starts the weather application, finds each PLACE (without any: the saved favourite, else Oslo),\n"
    "shows its screens, writing a PNG of each, prints the forecasts and ends as the application ends.\n"
    "\n"
    "  --headless          only print the forecasts: no screens and no services\n"
    "  --crash-test        crash on purpose once the services have started; the next run sends\n"
    "                      the crash report\n"
    "  --tour FILE         the screens to show, one step a line (list, detail N, back, rotate ...);\n"
    "                      default: every screen: the list, a search with the place found picked\n"
    "                      and made the favourite, the warnings, each place's detail, a place\n"
    "                      removed, the text forecasts, the meteogram and the settings (on a pad:\n"
    "                      the list's editing, each place's pages, the map and the time zones);\n"
    "                      with a device position (ZE_DEVICE_POSITION), the place found there too\n"
    "  --screens DIR       where the screens' PNGs go (default out/screens); a first launch writes\n"
    "                      its introduction's pages there first, forward and back (00-intro-*.png)\n"
    "  --server URL        the forecast server and every service's server, https://HOST[:PORT]\n"
    "  --ca FILE           a PEM file of the authority to trust instead of the system's\n"
    "  -h, --help          this text\n"
    "  --                  the arguments after it are places, even when they begin with \"-\"\n"
    "\n"
    "Launch arguments (one dash) are handed to the application as the phone hands it the arguments\n"
    "it is launched with; the services read their switches there (not with --headless):\n"
    "  -RUZOzodidavoDebugEnabled    the measurement engine's debug logging on, kept for the launches\n"
    "                               after (\"Debug logging enabled\")\n"
    "  -noRUZOzodidavoDebugEnabled  the measurement engine's debug logging off again\n"
    "  -ZVRDebugEnabled             the service core's info and debug lines on, kept for the launches\n"
    "                               after\n"
    "  -ZVRDebugDisabled            the service core's info and debug lines off again\n"
    "Given both, the one that switches off wins.\n";

// The options of `arguments` (without the program name), or an error whose description says what
// is wrong with them. A --server port must be from 1 to 65535.
platform::Result<WeatherOptions> parseWeatherOptions(const std::vector<std::string>& arguments);

// What ze-weather writes on standard error for a bad argument: "ze-weather: <problem>" and the usage,
// each on a line. The problem quotes what was typed, so it is escaped: no argument can write to the
// terminal.
std::string usageMessage(const std::string& problem);

} // namespace weather
