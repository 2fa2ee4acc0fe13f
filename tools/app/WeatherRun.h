#pragma once
// WeatherRun: one headless pass of the application over some places: it finds each place by text
// search (all searches at once), queues the places found on the forecast connection, and runs the
// main run loop until the queue is idle. Progress goes to the log (standard error).
//
// Places found that the place store already keeps (same forecast address) are taken from the store,
// so their new forecasts are the ones saved. The store itself is left to the caller.
//
// Life cycle: 1. made; 2. findPlaces; 3. loadForecasts; each phase ends when every place has its
// answer or its bound has passed, whichever comes first. `timeoutSeconds` is what one request may
// take: the searches go out side by side, so their phase takes at most that, and the forecasts
// download one after another, so theirs takes at most that for each download queued. A phase still
// waiting after two seconds says what for and that bound ("waiting for the search for \"Oslo\" (at
// most 30 s)"). The searches for a run's places can also go out ahead (searchesOfRun) while the
// caller does other work on the main thread, and be collected later (placesOfRun); their answers
// wait on the main run loop.
//
// A run hears every forecast download from the moment it is made, so a forecast downloaded before
// loadForecasts (the place found at the device's position, loaded as soon as it is found) is known
// as downloaded in this launch, not taken for a saved copy: make the run before the launch.
//
//   WeatherRun run(kPhaseTimeoutSeconds);
//   std::vector<PlaceResult> results = run.findPlaces({"Oslo", "Bergen"});
//   run.loadForecasts(results);
//
// Thread: main (it runs the main run loop).

#include "Libraries/RoruDev/APURLConnection.h"
#include "app/ZEForecastPlace.h"
#include "platform/core/Error.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZEForecastConnection;

namespace weather {

struct PlaceResult {
    std::string query;                       // what was searched for
    std::shared_ptr<ZEForecastPlace> place;  // the first place found; nullptr when none
    std::optional<std::string> failure;      // why this place has no forecast to show
    std::optional<platform::Error> error;    // the error behind `failure`, when one was reported
    bool fromSavedCopy = false;              // its forecast was kept from an earlier run, not downloaded now
};

// How long one of a ze-weather run's requests may take: the time-out the requests carry themselves,
// so the bound a waiting run names is the one that ends it.
inline constexpr double kPhaseTimeoutSeconds = APURLConnection::kTimeoutInterval;

// Searches under way, from WeatherRun::searchesOfRun to WeatherRun::placesOfRun. Dropped
// unfinished, it stops them.
class PlaceSearches {
public:
    PlaceSearches(PlaceSearches&&) noexcept;
    PlaceSearches& operator=(PlaceSearches&&) noexcept;
    ~PlaceSearches();

private:
    friend class WeatherRun;
    struct State;
    explicit PlaceSearches(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class WeatherRun {
public:
    // `shouldStop`, when given, is asked while a phase waits: true ends the phase at once (its
    // unfinished places fail with "stopped").
    explicit WeatherRun(double timeoutSeconds, std::function<bool()> shouldStop = {});
    WeatherRun(const WeatherRun&) = delete;
    WeatherRun& operator=(const WeatherRun&) = delete;
    ~WeatherRun();

    // The places of a run in two halves. searchesOfRun sends the searches for the places the run
    // names (none when it names none), so that their round trips overlap the caller's other work;
    // placesOfRun takes their answers, or without searches the saved favourite (the place found at
    // the device's position when the position forecast is on, waited for), else "Oslo" searched for.
    // The place store is read only in placesOfRun.
    std::optional<PlaceSearches> searchesOfRun(const std::vector<std::string>& queries) const;
    std::vector<PlaceResult> placesOfRun(std::optional<PlaceSearches> searches) const;

    // One result per query, in the same order: the first place the search found, or the failure
    // ("no place found", the search's error, or a time-out).
    std::vector<PlaceResult> findPlaces(const std::vector<std::string>& queries) const;
    // Loads the forecasts of the results that have a place and no failure yet; a failed download
    // becomes the result's failure. Places whose forecast is still fresh are not downloaded again;
    // a result is `fromSavedCopy` when no download of its place started since the run was made.
    void loadForecasts(std::vector<PlaceResult>& results) const;

private:
    bool stopped() const { return shouldStop_ && shouldStop_(); }
    // findPlaces in two halves: the searches start at once; their results are taken, waiting for
    // those still out, when the caller is ready for them. The place store is read only then.
    PlaceSearches startSearches(const std::vector<std::string>& queries) const;
    std::vector<PlaceResult> finishSearches(PlaceSearches searches) const;

    // The shared forecast connection, with the run's listener on it (again, when a test replaced it).
    std::shared_ptr<ZEForecastConnection> heardConnection() const;

    class Downloads;
    double timeoutSeconds_;
    std::function<bool()> shouldStop_;
    // Every forecast download since the run was made: which places started one, how each last
    // ended, and the end of the queue.
    std::shared_ptr<Downloads> downloads_;
    mutable std::weak_ptr<ZEForecastConnection> connection_;
};

// Keeps the places found in the place store: on a phone the first becomes the favourite when there
// is none and the others join the recently visited places; where the favourite is the position
// forecast's alone (a pad, and with `positionForecast` a phone whose position forecast is on), all
// join the recently visited places in the run's order. Returns whether the store was written.
bool rememberPlaces(const std::vector<PlaceResult>& results, bool positionForecast = false);

// Stops every forecast download that is queued or running, so nothing is downloading when the
// process ends (a place kept while its forecast had failed is queued again by the store).
void stopLoadingAll();

} // namespace weather
