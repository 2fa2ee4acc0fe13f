#pragma once
// WeatherRun: one headless pass of the application over some places: it finds each place by text
// search (all searches at once), queues the places found on the forecast connection, and runs the
// main run loop until the queue is idle. Progress goes to the log (standard error).
//
// Places found that the place store already keeps (same forecast address) are taken from the store,
// so their new forecasts are the ones saved. The store itself is left to the caller.
//
// Life cycle: 1. made; 2. findPlaces; 3. loadForecasts; each phase ends when every place has its
// answer or `timeoutSeconds` have passed, whichever comes first.
//
//   WeatherRun run(60);
//   std::vector<PlaceResult> results = run.findPlaces({"Oslo", "Bergen"});
//   run.loadForecasts(results);
//
// Thread: main (it runs the main run loop).

#include "app/ZEForecastPlace.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace weather {

struct PlaceResult {
    std::string query;                       // what was searched for
    std::shared_ptr<ZEForecastPlace> place;  // the first place found; nullptr when none
    std::optional<std::string> failure;      // why this place has no forecast to show
};

class WeatherRun {
public:
    explicit WeatherRun(double timeoutSeconds) : timeoutSeconds_(timeoutSeconds) {}

    // One result per query, in the same order: the first place the search found, or the failure
    // ("no place found", the search's error, or a time-out).
    std::vector<PlaceResult> findPlaces(const std::vector<std::string>& queries) const;
    // Loads the forecasts of the results that have a place and no failure yet; a failed download
    // becomes the result's failure. Places whose forecast is still fresh are not downloaded again.
    void loadForecasts(std::vector<PlaceResult>& results) const;

private:
    double timeoutSeconds_;
};

} // namespace weather
