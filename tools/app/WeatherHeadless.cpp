#include "tools/app/WeatherHeadless.h"

#include "app/ZEForecastServer.h"
#include "app/ZESettingsManager.h"
#include "platform/core/Log.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/ServiceEndpoints.h"
#include "platform/foundation/StoreFaults.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/NetworkEngine.h"
#include "platform/net/URLError.h"
#include "tools/app/ContainerCheck.h"
#include "tools/app/ForecastPrinter.h"
#include "tools/app/WeatherRun.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace weather {

namespace {

constexpr const char* kWeatherLog = "ze-weather";

// What to do when the server could not be reached or trusted: without --server the run asks the
// real forecast server, which a machine without the internet cannot find; the sandbox's authority
// is trusted only through --ca. Nothing when the failure is of another kind.
std::optional<std::string> serverHint(const platform::Error& error, const WeatherOptions& options)
{
    const std::string sandbox = "start ze-sandbox (it prints \"listening on https://127.0.0.1:PORT\" and writes DIR/ca.pem, "
                                "DIR being its --cert-dir, by default the current folder)";
    const bool unreachable = platform::isURLError(error, platform::URLErrorCode::CannotFindHost)
        || platform::isURLError(error, platform::URLErrorCode::CannotConnectToHost);
    if (unreachable && !options.serverHost)
        return "without --server the run asks the forecast server on the internet; " + sandbox
            + " and run again with --server https://127.0.0.1:PORT --ca DIR/ca.pem, or use scripts/run.sh, which does both";
    if (unreachable)
        return "nothing answers at https://" + *options.serverHost + "; " + sandbox
            + " and give its port, or use scripts/run.sh";
    const bool unknownAuthority = platform::isURLError(error, platform::URLErrorCode::ServerCertificateHasUnknownRoot);
    if (unknownAuthority && !options.caFile)
        return "the server's certificate is signed by an authority this run does not trust; for ze-sandbox give "
               "--ca DIR/ca.pem, the file it wrote (DIR being its --cert-dir, by default the folder it started in), "
               "or use scripts/run.sh";
    if (unknownAuthority)
        return "the server's certificate is not signed by the authority in " + *options.caFile
            + "; give the ca.pem that this ze-sandbox wrote (each start makes a new one)";
    if (platform::isURLError(error, platform::URLErrorCode::ServerCertificateHasBadDate))
        return "the server's certificate has expired, or this machine's clock is ahead; ze-sandbox makes a certificate "
               "valid for 30 days each time it starts";
    if (platform::isURLError(error, platform::URLErrorCode::ServerCertificateNotYetValid))
        return "the server's certificate is not valid yet: this machine's clock is behind the server's";
    // Any other refusal says its cause in the error's reason (a certificate for another host, for one).
    if (platform::isURLError(error, platform::URLErrorCode::ServerCertificateUntrusted)) {
        const platform::Value* given = error.userInfo().find(platform::kLocalizedFailureReasonKey);
        const std::string* reason = given ? given->asString() : nullptr;
        return "the server's certificate was refused" + (reason && !reason->empty() ? ": " + *reason : std::string());
    }
    return std::nullopt;
}

} // namespace

bool printResults(std::ostream& out, const std::vector<PlaceResult>& results, const WeatherOptions& options)
{
    bool all = true;
    std::optional<std::string> hint;
    for (const PlaceResult& result : results) {
        if (result.failure) {
            platform::Log::error(kWeatherLog, "\"" + result.query + "\": " + *result.failure);
            if (!hint && result.error)
                hint = serverHint(*result.error, options);
            all = false;
            continue;
        }
        if (result.fromSavedCopy) {
            // A date at the reference epoch or before marks a copy kept without its time (or one
            // marked for a new download that was not made).
            const std::optional<platform::Date>& loaded = result.place->forecastLastUpdated();
            std::string when;
            if (loaded && *loaded > platform::Date::fromTimeIntervalSince1970(0))
                when = ", loaded "
                    + platform::DateFormatter("yyyy-MM-dd HH:mm", platform::TimeZone::GMT(), platform::Locale::currentLocale()).stringFromDate(*loaded)
                    + " UTC";
            platform::Log::info(kWeatherLog, result.place->name() + ": the forecast shown is the saved copy" + when + ", still fresh, not downloaded again");
        }
        printPlaceForecast(out, *result.place);
        out << "\n";
    }
    out.flush();
    if (hint)
        platform::Log::info(kWeatherLog, "hint: " + *hint);
    return all;
}

std::variant<CheckedRun, int> prepareRun(int argc, char** argv)
{
    auto checked = checkRun(std::vector<std::string>(argv + 1, argv + argc));
    if (const RunProblem* problem = std::get_if<RunProblem>(&checked))
        return sayProblem(*problem);
    CheckedRun& run = std::get<CheckedRun>(checked);
    if (run.options.showHelp) {
        std::cout << kHelp;
        return 0;
    }
    if (run.options.check)
        return 0;
    if (auto problem = applyServerOptions(run.options))
        return sayProblem({*problem, true});
    // The application is launched with its launch arguments alone: a place or an option of this
    // program that reads like one of them switches nothing.
    std::vector<std::string> launch{argc > 0 ? argv[0] : "ze-weather"};
    launch.insert(launch.end(), run.options.launchArguments.begin(), run.options.launchArguments.end());
    platform::ProcessInfo::setArguments(std::move(launch));
    return std::move(run);
}

std::optional<std::string> applyServerOptions(const WeatherOptions& options)
{
    if (options.serverHost && !ZEForecastServer::setHost(*options.serverHost))
        return "--server names no usable host: " + *options.serverHost;
    // The services talk to the same server, each at its own paths.
    if (options.serverHost && !platform::ServiceEndpoints::setServer("https://" + *options.serverHost))
        return "--server names no usable host: " + *options.serverHost;
    if (options.caFile) {
        platform::TransferOptions transfer = platform::NetworkEngine::defaultTransferOptions();
        transfer.trust.anchorCertificatesFile = *options.caFile;
        platform::NetworkEngine::setDefaultTransferOptions(transfer);
    }
    return std::nullopt;
}

int runHeadless(const WeatherOptions& options)
{
    // A container that cannot be written is said once, before the place store meets it.
    (void)checkContainer();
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
    // A container that cannot be written keeps no place: said at the start, and the status says it.
    const bool writable = !platform::StoreFaults::containerFault();
    const bool saved = writable && rememberPlaces(results);
    stopLoadingAll();

    int status = 0;
    if (!saved) {
        if (writable)
            platform::Log::error("ze-weather", "the places could not be saved in "
                    + platform::UserDefaults::standardUserDefaults()->filePath());
        status = 1;
    }
    if (!printResults(std::cout, results, options))
        status = 1;
    return status;
}

} // namespace weather
