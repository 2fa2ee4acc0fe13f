#pragma once
// ProcessInfo: the process's launch arguments, as the phone platform's process information gives
// them: the program's path, then the arguments it was launched with. Services read switches of
// their own there ("-ZVRDebugEnabled", "-RUZOzodidavoDebugEnabled").
//
// By default they are the process's command line as the kernel keeps it (/proc/self/cmdline). A
// program whose command line also carries options of its own (ze-weather: places, --server, ...)
// sets the arguments the application is launched with once it has read them, before the services
// start, so that a place that happens to read like a switch switches nothing.
//
//   platform::ProcessInfo::setArguments({argv[0], "-ZVRDebugEnabled"});
//   bool debug = platform::ProcessInfo::hasArgument("-ZVRDebugEnabled");
//
// SharedInstances::resetAll() puts back the command line.
//
// Thread: any.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ProcessInfo {
public:
    static std::vector<std::string> arguments();
    // Whether one of the arguments after the program's path is exactly `argument`.
    static bool hasArgument(std::string_view argument);
    // Replaces what arguments() answers; nullopt puts back the command line.
    static void setArguments(std::optional<std::vector<std::string>> arguments);
};

} // namespace platform
