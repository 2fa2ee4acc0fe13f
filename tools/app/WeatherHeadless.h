#pragma once
// The parts of a ze-weather run that need no screens and no services, shared by both programs:
// ze-weather-headless runs them alone (ze-weather --headless starts it), ze-weather-app for a run
// of the whole application.
//
//   auto prepared = weather::prepareRun(argc, argv);
//   if (const int* status = std::get_if<int>(&prepared)) return *status;
//   return weather::runHeadless(std::get<weather::CheckedRun>(prepared).options);
//
// Thread: main (runHeadless runs the main run loop).

#include "tools/app/WeatherCheck.h"
#include "tools/app/WeatherOptions.h"
#include "tools/app/WeatherRun.h"

#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace weather {

// What both programs do first: judges what the run is given (checkRun: status 2 and what is wrong
// on standard error when it would not start), answers --help (status 0) and --check (status 0, the
// run judged and nothing started), applies --server and --ca, and makes the launch arguments the
// process's arguments (platform::ProcessInfo). The run as judged, or the status to exit with.
std::variant<CheckedRun, int> prepareRun(int argc, char** argv);

// Points the forecast server and every service's address at --server and makes --ca the trust of
// every request, as checkRun judged them. Returns the problem, for the usage message, when a
// server address is refused all the same (the options before the one that fails are applied).
std::optional<std::string> applyServerOptions(const WeatherOptions& options);

// Prints the forecast of each result on `out`, a blank line after each, and logs each failure
// ("ze-weather: "PLACE": why"). A forecast kept from an earlier run is said to be one on standard
// error, with the time it was loaded when known. When a place failed because the server could not
// be found or its certificate was not trusted, one line more tells what to give: ze-sandbox,
// --server, --ca (or scripts/run.sh). Shared by the headless run and the application's. Returns
// whether every place was printed.
bool printResults(std::ostream& out, const std::vector<PlaceResult>& results, const WeatherOptions& options);

// The --headless run: finds the places of `options` (WeatherRun), loads and prints their forecasts
// on standard output, a blank line after each, and keeps them in the place store. Failures are
// logged ("ze-weather: "PLACE": why"). Returns the exit status: 0 when every place was printed and
// the places were saved, 1 otherwise.
int runHeadless(const WeatherOptions& options);

} // namespace weather
