// ze-weather-headless: the process entry of ze-weather --headless, which the front end
// (WeatherFrontEnd.cpp) starts from its own folder with the same arguments. It searches, downloads,
// parses and prints (WeatherHeadless.h) exactly as ze-weather-app does with --headless, with the
// same output, exit statuses and error texts.
//
// It is a program of its own for its start-up: ze-weather-app links the interface, the drawing
// libraries and every service, scores of shared libraries that the dynamic loader maps and binds
// before main runs, which took most of a headless run's time. This one links the forecast model
// (app_forecast), the foundation and the network: about what fetching the same documents with
// libcurl loads.
//
// Exit status: 0 when every place was printed and the places were saved, 1 when any place failed
// or the place store could not be written, 2 for bad arguments.

#include "platform/net/NetworkEngine.h"
#include "tools/app/WeatherHeadless.h"

#include <variant>

int main(int argc, char** argv)
{
    platform::NetworkEngine::keepTLSLibraryThroughExit();
    auto prepared = weather::prepareRun(argc, argv);
    if (const int* status = std::get_if<int>(&prepared))
        return *status;
    return weather::runHeadless(std::get<weather::CheckedRun>(prepared).options);
}
