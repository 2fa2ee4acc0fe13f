// ze-weather-app: the application's process entry. People start it as ze-weather, the small front
// end beside it (WeatherFrontEnd.cpp), which answers --help and bad arguments without loading all of
// this and otherwise starts this program with the same arguments; for --headless it starts
// ze-weather-headless (WeatherHeadlessMain.cpp) instead, which runs the same code without the
// screens and services. Started directly, this program runs --headless itself.
//
//   ze-weather [--headless | --crash-test] [--tour FILE] [--screens DIR] [--server https://HOST[:PORT]] [--ca FILE]
//              [-ARGUMENT...] [PLACE...]
//
// --server also points every service's address at that server (ServiceEndpoints), keeping their
// paths; --ca is the trust of the services' requests too.
//
// Finds each PLACE by text search (without any: the saved favourite, else "Oslo"), loads the
// forecasts through the forecast connection and prints them on standard output; progress and
// errors go to standard error. Places found are kept in the place store, in the application's
// container (ZE_CONTAINER), so the next run starts from them: the first place found becomes the
// favourite when there is none, the others join the recently visited places.
//
// Without --headless the run is the whole application (WeatherApp.h): its services started, its
// screens shown and written as PNGs, its ending through the life cycle with every service flushed.
//
// Exit status: 0 when every place was printed and the places were saved, 1 when any place failed,
// the place store could not be written or a screen could not be shown, 2 for bad arguments.

#include "platform/core/Log.h"
#include "platform/net/NetworkEngine.h"
#include "tools/app/WeatherApp.h"
#include "tools/app/WeatherHeadless.h"
#include "tools/app/WeatherOptions.h"
#include "tools/app/WeatherTour.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <variant>

namespace {

// "--tour: cannot read my.tour in /home/me: No such file or directory": a relative path is read from
// the current folder, which the message names, as the user may have meant another.
platform::Error unreadableTour(const std::string& path, int error)
{
    std::string where;
    if (!path.starts_with('/')) {
        std::error_code ignored;
        where = " in " + std::filesystem::current_path(ignored).string();
    }
    return platform::Error::make("ze-weather", 2, "--tour: cannot read " + path + where + ": " + std::strerror(error));
}

// The steps of the tour file at `path`; a file that cannot be read, is too large or holds a bad line
// gives an error saying so.
platform::Result<std::vector<weather::TourStep>> readTour(const std::string& path)
{
    // A tour is a few dozen lines; anything near this size is not one.
    constexpr std::streamsize kMaximumTourBytes = 1 << 20;
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return unreadableTour(path, errno ? errno : ENOENT);
    std::string text(static_cast<std::size_t>(kMaximumTourBytes) + 1, '\0');
    errno = 0;
    file.read(text.data(), kMaximumTourBytes + 1);
    if (file.bad())
        return unreadableTour(path, errno ? errno : EIO);
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > static_cast<std::size_t>(kMaximumTourBytes))
        return platform::Error::make("ze-weather", 2, "--tour: " + path + " is larger than 1 MB");
    return weather::parseTour(text);
}

} // namespace

int main(int argc, char** argv)
{
    platform::NetworkEngine::keepTLSLibraryThroughExit();
    auto prepared = weather::prepareRun(argc, argv);
    if (const int* status = std::get_if<int>(&prepared))
        return *status;
    weather::WeatherOptions& options = std::get<weather::WeatherOptions>(prepared);
    if (options.headless)
        return weather::runHeadless(options);
    std::optional<std::vector<weather::TourStep>> tour;
    if (options.tourFile) {
        auto steps = readTour(*options.tourFile);
        // The file's line and what is wrong with it say it all: no usage after it.
        if (!steps.ok()) {
            std::cerr << "ze-weather: " << platform::escapedControlCharacters(steps.error().localizedDescription()) << "\n";
            return 2;
        }
        tour = std::move(*steps);
    }
    return weather::WeatherApp(std::move(options), std::move(tour)).run();
}
