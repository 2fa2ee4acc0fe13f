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

#include "platform/net/NetworkEngine.h"
#include "tools/app/WeatherApp.h"
#include "tools/app/WeatherHeadless.h"
#include "tools/app/WeatherOptions.h"

#include <variant>

int main(int argc, char** argv)
{
    platform::NetworkEngine::keepTLSLibraryThroughExit();
    auto prepared = weather::prepareRun(argc, argv);
    if (const int* status = std::get_if<int>(&prepared))
        return *status;
    weather::CheckedRun& run = std::get<weather::CheckedRun>(prepared);
    if (run.options.headless)
        return weather::runHeadless(run.options);
    // The tour file was read and judged with the rest of what the run is given.
    return weather::WeatherApp(std::move(run.options), std::move(run.tour)).run();
}
