// ze-weather: the command people type. It answers --help and rejects bad arguments itself and
// otherwise replaces itself (execv) with the program for the run, found beside its own file, passing
// the arguments on unchanged: ze-weather-check for --check (what the run is given judged, nothing
// started), ze-weather-headless for --headless (the forecasts printed, no screens and no services),
// else the application, ze-weather-app.
//
// The application links the whole platform and every service: the dynamic loader maps scores of
// shared libraries and resolves thousands of symbols before main runs, most of the time a bare
// --help used to take. This program links only the option parser and the C++ runtime, statically
// in ordinary builds, so help and typos answer at once; a run pays the loader once, in the program
// it starts, and a headless run only for the few libraries ze-weather-headless links. It writes with stdio rather than iostreams, whose start-up builds the locale
// machinery that a page of help does not need.
//
// Exit status: the started program's; 0 for --help, 2 for bad arguments (as the application would
// give), 127 when the program is missing and 126 when it cannot be started.

#include "tools/app/WeatherOptions.h"

#include "platform/core/Log.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kApplicationName = "ze-weather-app";
constexpr const char* kHeadlessName = "ze-weather-headless";
constexpr const char* kCheckName = "ze-weather-check";

// The folder of this program's own file, links resolved: a link to ze-weather elsewhere on the
// PATH still finds the programs installed beside the real file.
std::optional<std::string> ownFolder()
{
    std::string path(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0)
        return std::nullopt;
    if (static_cast<std::size_t>(length) >= path.size()) {
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    path.resize(static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/'));
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = weather::parseWeatherOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.ok()) {
        std::fputs(weather::usageMessage(options.error().localizedDescription()).c_str(), stderr);
        return 2;
    }
    if (options->showHelp) {
        std::fwrite(weather::kHelp.data(), 1, weather::kHelp.size(), stdout);
        return 0;
    }

    const char* const name = options->check ? kCheckName : options->headless ? kHeadlessName : kApplicationName;
    const std::optional<std::string> folder = ownFolder();
    if (!folder) {
        std::fprintf(stderr, "ze-weather: cannot find its own folder to start %s from: %s\n", name, std::strerror(errno));
        return 127;
    }
    const std::string program = *folder + "/" + name;
    execv(program.c_str(), argv);
    const int error = errno;
    std::fprintf(stderr, "ze-weather: cannot start %s: %s\n", platform::escapedControlCharacters(program).c_str(), std::strerror(error));
    return error == ENOENT ? 127 : 126;
}
