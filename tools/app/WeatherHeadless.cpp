#include "tools/app/WeatherHeadless.h"

#include "app/ZEForecastServer.h"
#include "app/ZESettingsManager.h"
#include "platform/core/Log.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/NetworkEngine.h"
#include "tools/app/CertificateFile.h"
#include "tools/app/ForecastPrinter.h"
#include "tools/app/WeatherRun.h"

#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace weather {

int badArguments(const std::string& problem)
{
    std::cerr << usageMessage(problem);
    return 2;
}

std::variant<WeatherOptions, int> prepareRun(int argc, char** argv)
{
    auto options = parseWeatherOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.ok())
        return badArguments(options.error().localizedDescription());
    if (options->showHelp) {
        std::cout << kHelp;
        return 0;
    }
    if (auto problem = applyServerOptions(*options))
        return badArguments(*problem);
    return std::move(options).value();
}

std::optional<std::string> applyServerOptions(const WeatherOptions& options)
{
    if (options.serverHost && !ZEForecastServer::setHost(*options.serverHost))
        return "--server names no usable host: " + *options.serverHost;
    // The services talk to the same server, each at its own paths.
    if (options.serverHost && !platform::ServiceEndpoints::setServer("https://" + *options.serverHost))
        return "--server names no usable host: " + *options.serverHost;
    if (options.caFile) {
        if (auto usable = checkCertificateFile(*options.caFile); !usable.ok())
            return usable.error().localizedDescription();
        platform::TransferOptions transfer = platform::NetworkEngine::defaultTransferOptions();
        transfer.trust.anchorCertificatesFile = *options.caFile;
        platform::NetworkEngine::setDefaultTransferOptions(transfer);
    }
    return std::nullopt;
}

int runHeadless(const WeatherOptions& options)
{
    // The network thread starts, and makes its TLS set-up, while the settings are read and written.
    platform::NetworkEngine::shared().prepareForTransfers();
    // So do the locale library's tables of locale names and time zones, which it reads the first
    // time it is asked: the searches ask for the locale names (through the device profile), the
    // forecasts for the zones. Only the library's own caches are filled here.
    std::thread localeTables([] {
        (void)platform::Locale::canonicalLocaleIdentifierFromString("en_US");
        (void)platform::TimeZone::timeZoneWithName("Europe/Oslo");
    });
    // The searches go out before the settings' set-up, as the application's do before its launch:
    // their round trips overlap the set-up's first-launch write, which mostly waits for the disk.
    // A search's address depends on the device's language only, not on the set-up.
    WeatherRun run(kPhaseTimeoutSeconds);
    std::optional<PlaceSearches> searches = run.searchesOfRun(options.places);
    ZESettingsManager::shared()->setup();
    localeTables.join();

    std::vector<PlaceResult> results = run.placesOfRun(std::move(searches));
    // Printing writes the texts' dates in the device's locale, and the first date formatter of a
    // locale reads that locale's tables: they are read on a helper thread while the forecasts
    // download. The device profile is in force by now (the searches read it).
    std::thread dateTables([] {
        (void)platform::DateFormatter("dd.MM.yyyy", platform::TimeZone::GMT(), platform::Locale::currentLocale());
    });
    run.loadForecasts(results);
    dateTables.join();
    const bool saved = rememberPlaces(results);
    stopLoadingAll();

    int status = 0;
    if (!saved) {
        platform::Log::error("ze-weather", "the places could not be saved in "
                + platform::UserDefaults::standardUserDefaults()->filePath());
        status = 1;
    }
    for (const PlaceResult& result : results) {
        if (result.failure) {
            platform::Log::error("ze-weather", "\"" + result.query + "\": " + *result.failure);
            status = 1;
            continue;
        }
        printPlaceForecast(std::cout, *result.place);
        std::cout << "\n";
    }
    std::cout.flush();
    return status;
}

} // namespace weather
