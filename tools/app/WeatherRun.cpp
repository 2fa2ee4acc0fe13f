#include "tools/app/WeatherRun.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZEForecastConnection.h"
#include "app/ZEPlaceManager.h"
#include "app/ZESearchTextConnection.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <map>

namespace weather {

namespace {

constexpr const char* kWeatherRunLog = "ze-weather";

// The store's own object for `place` when it keeps one with the same address, so that what is
// loaded is what the store saves.
std::shared_ptr<ZEForecastPlace> storedTwin(const std::shared_ptr<ZEForecastPlace>& place)
{
    if (ZEPlaceManager::isPlaceFavourite(*place))
        return ZEPlaceManager::favouritePlace();
    if (const auto url = place->forecastURL()) {
        if (auto listed = ZEPlaceManager::forecastPlaceWithURL(*url))
            return listed;
    }
    return place;
}

// Hears one search and fills its result.
class SearchListener final : public ZESearchTextConnectionDelegate {
public:
    explicit SearchListener(PlaceResult& result) : result_(result) {}
    bool isDone() const { return done_; }

    void searchTextConnectionDidFailLoadingWithError(ZESearchTextConnection&, const platform::Error& error) override
    {
        result_.failure = "search failed: " + error.localizedDescription();
        done_ = true;
    }

    void searchTextConnectionDidFinishLoadingWithResults(ZESearchTextConnection&,
        const std::vector<std::shared_ptr<ZEForecastPlace>>& places) override
    {
        if (places.empty())
            result_.failure = "no place found";
        else
            result_.place = storedTwin(places.front());
        done_ = true;
    }

private:
    PlaceResult& result_;
    bool done_ = false;
};

// Hears the forecast queue and records the failures and the end of the queue.
class QueueListener final : public ZEForecastConnectionDelegate {
public:
    bool isQueueFinished() const { return queueFinished_; }
    const std::map<const ZEForecastPlace*, std::string>& failures() const { return failures_; }

    void forecastConnectionDidStartLoadingForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>& place) override
    {
        platform::Log::info(kWeatherRunLog, "loading the forecast for " + place->name());
    }

    void forecastConnectionDidFailLoadingForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>& place,
        const std::optional<platform::Error>& error) override
    {
        failures_[place.get()] = error ? "forecast failed: " + error->localizedDescription() : "forecast failed: too few time steps";
    }

    void forecastConnectionDidFinishLoadingQueue(ZEForecastConnection&) override { queueFinished_ = true; }

private:
    bool queueFinished_ = false;
    std::map<const ZEForecastPlace*, std::string> failures_;
};

} // namespace

std::vector<PlaceResult> WeatherRun::findPlaces(const std::vector<std::string>& queries) const
{
    std::vector<PlaceResult> results(queries.size());
    std::vector<std::shared_ptr<SearchListener>> listeners;
    std::vector<std::shared_ptr<ZESearchTextConnection>> searches;
    for (std::size_t i = 0; i < queries.size(); ++i) {
        results[i].query = queries[i];
        platform::Log::info(kWeatherRunLog, "searching for \"" + queries[i] + "\"");
        listeners.push_back(std::make_shared<SearchListener>(results[i]));
        searches.push_back(ZESearchTextConnection::create());
        searches.back()->setDelegate(listeners.back());
        searches.back()->startLoadingPlacesForString(queries[i]);
    }
    const auto allDone = [&] {
        return std::all_of(listeners.begin(), listeners.end(), [](const auto& listener) { return listener->isDone(); });
    };
    platform::RunLoop::main().runUntil([&] { return allDone() || stopped(); }, timeoutSeconds_);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        if (!listeners[i]->isDone())
            results[i].failure = stopped() ? "stopped" : "search timed out";
    }
    return results;
}

std::vector<PlaceResult> WeatherRun::placesOfRun(const std::vector<std::string>& queries) const
{
    if (!queries.empty())
        return findPlaces(queries);
    if (auto favourite = ZEPlaceManager::favouritePlace())
        return {PlaceResult{favourite->name(), favourite, std::nullopt}};
    return findPlaces({"Oslo"});
}

void WeatherRun::loadForecasts(std::vector<PlaceResult>& results) const
{
    std::vector<std::shared_ptr<ZEForecastPlace>> places;
    for (const PlaceResult& result : results) {
        if (result.place && !result.failure)
            places.push_back(result.place);
    }
    auto connection = ZEForecastConnection::sharedInstance();
    auto listener = std::make_shared<QueueListener>();
    connection->addDelegate(listener);
    // Places the store put in the queue already (a new favourite) keep their place there.
    const bool queued = connection->startLoadingForecastForPlacesIfNeeded(places);
    if (queued)
        platform::RunLoop::main().runUntil([&] { return listener->isQueueFinished() || stopped(); }, timeoutSeconds_);
    connection->removeDelegate(listener.get());

    for (PlaceResult& result : results) {
        if (!result.place || result.failure)
            continue;
        if (const auto failure = listener->failures().find(result.place.get()); failure != listener->failures().end())
            result.failure = failure->second;
        else if (!result.place->isForecastStateNormal())
            result.failure = stopped() ? "stopped" : "forecast timed out";
    }
}

bool rememberPlaces(const std::vector<PlaceResult>& results)
{
    // A pad's favourite is the position forecast alone, cleared while that is off: its list shows
    // the user's places as recently visited ones, so the run's places join that list, the first on
    // top. Each joins at the head, hence the run's order backwards.
    if (isPad()) {
        for (auto result = results.rbegin(); result != results.rend(); ++result) {
            if (result->place)
                ZEPlaceManager::addLastVisitedPlace(result->place);
        }
        ZEPlaceManager::save();
        return platform::UserDefaults::standardUserDefaults()->synchronize();
    }
    // The first place becomes the favourite after the others are listed: that saves the whole
    // store, and one save is enough.
    std::shared_ptr<ZEForecastPlace> newFavourite;
    for (const PlaceResult& result : results) {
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

void stopLoadingAll()
{
    auto connection = ZEForecastConnection::sharedInstance();
    for (const auto queue = connection->downloadQueue(); const auto& place : queue)
        connection->stopLoadingForecastForPlace(place);
}

} // namespace weather
