#include "tools/app/WeatherCheck.h"

#include "app/ZEForecastServer.h"
#include "platform/core/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/DeviceProfile.h"
#include "tools/app/CertificateFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace weather {

namespace {

// "--tour: cannot read my.tour in /home/me: No such file or directory": a relative path is read from
// the current folder, which the message names, as the user may have meant another.
std::string unreadableTour(const std::string& path, int error)
{
    std::string where;
    if (!path.starts_with('/')) {
        std::error_code ignored;
        where = " in " + std::filesystem::current_path(ignored).string();
    }
    return "--tour: cannot read " + path + where + ": " + std::strerror(error);
}

// The steps of the tour file at `path`, or what is wrong with it: it cannot be read, is too large
// or holds a bad line.
std::variant<std::vector<TourStep>, std::string> readTour(const std::string& path)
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
        return "--tour: " + path + " is larger than 1 MB";
    platform::Result<std::vector<TourStep>> steps = parseTour(text);
    if (!steps.ok())
        return steps.error().localizedDescription();
    return std::move(steps).value();
}

// What is wrong with the environment a run starts in: a resources folder that is not there (the
// application would end on an uncaught exception about its services' options file), a --screens
// that names a file, a container path longer than a path may be, and a device variable with a value
// it cannot take.
std::optional<std::string> environmentProblem(const WeatherOptions& options)
{
    const std::shared_ptr<platform::Bundle> resources = platform::Bundle::mainBundle();
    const char* configured = std::getenv("ZE_RESOURCES");
    const std::string named = configured && *configured ? " (named by ZE_RESOURCES)" : " (give its place in ZE_RESOURCES)";
    std::error_code error;
    if (!std::filesystem::is_directory(resources->bundlePath(), error))
        return "the resources folder " + resources->bundlePath() + named + " is missing";
    // The whole application configures its services from their options file there.
    if (!options.headless && !resources->pathForResource("RavovaService-Info", "plist"))
        return "the resources folder " + resources->bundlePath() + named
            + " holds no RavovaService-Info.plist, the services' options: it is not the application's resources folder";
    // The screens' PNGs go into a folder (made when missing): a file of that name would fail each
    // picture in turn, after the whole run.
    if (!options.headless && std::filesystem::exists(options.screensDirectory, error)
        && !std::filesystem::is_directory(options.screensDirectory, error))
        return "--screens: " + options.screensDirectory + " is not a folder";
    if (std::optional<std::string> container = platform::Container::configurationProblem())
        return container;
    return platform::DeviceProfile::environmentProblem();
}

} // namespace

std::variant<CheckedRun, RunProblem> checkRun(const std::vector<std::string>& arguments)
{
    platform::Result<WeatherOptions> parsed = parseWeatherOptions(arguments);
    if (!parsed.ok())
        return RunProblem{parsed.error().localizedDescription(), true};
    CheckedRun run{std::move(parsed).value(), std::nullopt};
    const WeatherOptions& options = run.options;
    if (options.showHelp)
        return run;
    if (options.serverHost && !ZEForecastServer::isValidHost(*options.serverHost))
        return RunProblem{"--server names no usable host: " + *options.serverHost, true};
    if (options.caFile) {
        if (platform::Result<void> usable = checkCertificateFile(*options.caFile); !usable.ok())
            return RunProblem{usable.error().localizedDescription(), true};
    }
    if (std::optional<std::string> problem = environmentProblem(options))
        return RunProblem{*problem, false};
    // A headless run shows no screens, so it plays no tour and leaves the file unread.
    if (options.tourFile && !options.headless) {
        auto steps = readTour(*options.tourFile);
        // The file's line and what is wrong with it say it all: no usage after it.
        if (const std::string* problem = std::get_if<std::string>(&steps))
            return RunProblem{*problem, false};
        run.tour = std::move(std::get<std::vector<TourStep>>(steps));
    }
    return run;
}

int sayProblem(const RunProblem& problem)
{
    if (problem.withUsage)
        std::cerr << usageMessage(problem.text);
    else
        std::cerr << "ze-weather: " << platform::escapedControlCharacters(problem.text) << "\n";
    return 2;
}

} // namespace weather
