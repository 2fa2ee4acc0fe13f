#pragma once
// WeatherCheck: the one judge of what a ze-weather run is given — its arguments, the files they
// name (--tour, --ca, --screens), the resources folder and the device the environment describes —
// before anything of the run starts. Both programs of a run begin with it (prepareRun), and
// `ze-weather --check` runs it alone in ze-weather-check, a program that links only it and what it
// reads with, so that scripts/run.sh builds that program first and refuses what the run would
// refuse before it builds the rest, in the run's own words.
//
//   auto checked = weather::checkRun(arguments);
//   if (const RunProblem* problem = std::get_if<RunProblem>(&checked))
//       return sayProblem(*problem);                     // one line (and the usage), status 2
//   CheckedRun& run = std::get<CheckedRun>(checked);     // the options, and the tour file's steps
//
// What is judged, in this order, the first fault ending the check: the options (parseWeatherOptions;
// --help ends the check there, as the help is answered whatever follows); a --server host the
// forecast server cannot take; a --ca that is no readable file of PEM certificates; the resources
// folder (missing; for a run with services, not the application's); a --screens that names
// something other than a folder; a container path longer than a path may be
// (Container::configurationProblem); the device variables (DeviceProfile::environmentProblem); and,
// for a run with screens, the --tour file (readable, at most 1 MB, every line a step: parseTour).
// What the run decides on its own as it goes (a container it cannot write, a server that does not
// answer) is not judged here: the run goes on with those and says so.
//
// Thread: any (reads the files and the environment, changes nothing).

#include "tools/app/WeatherOptions.h"
#include "tools/app/WeatherTour.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace weather {

// What is wrong, in words for the user; `withUsage` when it is the arguments' fault, which the usage
// follows (usageMessage), else said alone on a line after "ze-weather: ".
struct RunProblem {
    std::string text;
    bool withUsage = false;
};

// A run that may start: its options and, when it has a --tour file and screens, the file's steps.
struct CheckedRun {
    WeatherOptions options;
    std::optional<std::vector<TourStep>> tour;
};

// Judges the run of `arguments` (without the program name) as above.
std::variant<CheckedRun, RunProblem> checkRun(const std::vector<std::string>& arguments);

// Writes `problem` on standard error as ze-weather says it; returns 2, the status of a run refused.
int sayProblem(const RunProblem& problem);

} // namespace weather
