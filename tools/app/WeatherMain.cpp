// ze-weather-app: the application's process entry, run headless. People start it as ze-weather, the
// small front end beside it (WeatherFrontEnd.cpp), which answers --help and bad arguments without
// loading all of this and otherwise starts this program with the same arguments.
//
//   ze-weather [--server https://HOST[:PORT]] [--ca FILE] [PLACE...]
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
// Exit status: 0 when every place was printed and the places were saved, 1 when any place failed or
// the place store could not be written, 2 for bad arguments.

#include "app/ZEForecastConnection.h"
#include "app/ZEForecastServer.h"
#include "app/ZEPlaceManager.h"
#include "app/ZESettingsManager.h"
#include "platform/core/Log.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/NetworkEngine.h"
#include "tools/app/CertificateFile.h"
#include "tools/app/ForecastPrinter.h"
#include "tools/app/WeatherOptions.h"
#include "tools/app/WeatherRun.h"

#include <cstdio>
#include <iostream>

namespace {

// How long each phase (searching, loading) may take in all.
constexpr double kPhaseTimeoutSeconds = 60;

int usage(const std::string& problem)
{
    std::cerr << weather::usageMessage(problem);
    return 2;
}

// Keeps the places found in the store: the first becomes the favourite when there is none. It is
// made the favourite after the others are listed: that saves the whole store, and one save is enough.
// Returns whether the store was written.
bool rememberPlaces(const std::vector<weather::PlaceResult>& results)
{
    std::shared_ptr<ZEForecastPlace> newFavourite;
    for (const weather::PlaceResult& result : results) {
        if (!result.place || ZEPlaceManager::isPlaceFavourite(*result.place))
            continue;
        if (!ZEPlaceManager::hasFavouritePlace() && !newFavourite)
            newFavourite = result.place;
        else
            ZEPlaceManager::addLastVisitedPlace(result.place);
    }
    if (newFavourite)
        ZEPlaceManager::addFavouritePlace(newFavourite);
    else
        ZEPlaceManager::save();
    // The store keeps a change it could not write and says so here; its own log line says why.
    return platform::UserDefaults::standardUserDefaults()->synchronize();
}

} // namespace

int main(int argc, char** argv)
{
    auto options = weather::parseWeatherOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.ok())
        return usage(options.error().localizedDescription());
    if (options->showHelp) {
        std::cout << weather::kUsage << "\n";
        return 0;
    }
    if (options->serverHost && !ZEForecastServer::setHost(*options->serverHost))
        return usage("--server names no usable host: " + *options->serverHost);
    // The services talk to the same server, each at its own paths.
    if (options->serverHost && !platform::ServiceEndpoints::setServer("https://" + *options->serverHost))
        return usage("--server names no usable host: " + *options->serverHost);
    if (options->caFile) {
        if (auto usable = weather::checkCertificateFile(*options->caFile); !usable.ok())
            return usage(usable.error().localizedDescription());
        platform::TransferOptions transfer = platform::NetworkEngine::defaultTransferOptions();
        transfer.trust.anchorCertificatesFile = *options->caFile;
        platform::NetworkEngine::setDefaultTransferOptions(transfer);
    }

    ZESettingsManager::shared()->setup();

    weather::WeatherRun run(kPhaseTimeoutSeconds);
    std::vector<weather::PlaceResult> results;
    if (!options->places.empty()) {
        results = run.findPlaces(options->places);
    } else if (auto favourite = ZEPlaceManager::favouritePlace()) {
        results.push_back({favourite->name(), favourite, std::nullopt});
    } else {
        results = run.findPlaces({"Oslo"});
    }
    run.loadForecasts(results);
    const bool saved = rememberPlaces(results);
    // A place kept while its forecast had failed is queued again by the store: nothing may still be
    // downloading when the process ends.
    auto connection = ZEForecastConnection::sharedInstance();
    for (const auto queue = connection->downloadQueue(); const auto& place : queue)
        connection->stopLoadingForecastForPlace(place);

    int status = 0;
    if (!saved) {
        platform::Log::error("ze-weather", "the places could not be saved in "
                + platform::UserDefaults::standardUserDefaults()->filePath());
        status = 1;
    }
    for (const weather::PlaceResult& result : results) {
        if (result.failure) {
            platform::Log::error("ze-weather", "\"" + result.query + "\": " + *result.failure);
            status = 1;
            continue;
        }
        weather::printPlaceForecast(std::cout, *result.place);
        std::cout << "\n";
    }
    std::cout.flush();
    return status;
}
