#include "tools/app/WeatherRun.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZEForecastConnection.h"
#include "app/ZEPlaceManager.h"
#include "app/ZESearchTextConnection.h"
#include "platform/core/Log.h"
#include "platform/core/RunLoop.h"
#include "platform/foundation/NumberFormatting.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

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

// Hears one search and keeps what it found.
class SearchListener final : public ZESearchTextConnectionDelegate {
public:
    bool isDone() const { return done_; }
    // The first place found; nullptr when none or failed.
    const std::shared_ptr<ZEForecastPlace>& found() const { return found_; }
    const std::optional<std::string>& failure() const { return failure_; }
    const std::optional<platform::Error>& error() const { return error_; }

    void searchTextConnectionDidFailLoadingWithError(ZESearchTextConnection&, const platform::Error& error) override
    {
        failure_ = "search failed: " + error.localizedDescription();
        error_ = error;
        done_ = true;
    }

    void searchTextConnectionDidFinishLoadingWithResults(ZESearchTextConnection&,
        const std::vector<std::shared_ptr<ZEForecastPlace>>& places) override
    {
        if (places.empty())
            failure_ = "no place found";
        else
            found_ = places.front();
        done_ = true;
    }

private:
    std::shared_ptr<ZEForecastPlace> found_;
    std::optional<std::string> failure_;
    std::optional<platform::Error> error_;
    bool done_ = false;
};

} // namespace

class WeatherRun::Downloads final : public ZEForecastConnectionDelegate {
public:
    bool isQueueFinished() const { return queueFinished_; }
    // The next end of the queue is waited for afresh.
    void forgetQueueEnd() { queueFinished_ = false; }
    // Why the last download of a place failed; none when it has not failed or was started again.
    const std::map<const ZEForecastPlace*, std::string>& failures() const { return failures_; }
    const std::map<const ZEForecastPlace*, platform::Error>& errors() const { return errors_; }
    bool startedLoading(const std::shared_ptr<ZEForecastPlace>& place) const { return started_.contains(place); }

    void forecastConnectionDidStartLoadingForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>& place) override
    {
        platform::Log::info(kWeatherRunLog, "loading the forecast for " + place->name());
        // Kept, so that no later place takes the address of one heard here.
        started_.insert(place);
        failures_.erase(place.get());
        errors_.erase(place.get());
    }

    void forecastConnectionDidFailLoadingForecastForPlace(ZEForecastConnection&, const std::shared_ptr<ZEForecastPlace>& place,
        const std::optional<platform::Error>& error) override
    {
        failures_[place.get()] = error ? "forecast failed: " + error->localizedDescription() : "forecast failed: too few time steps";
        if (error)
            errors_.insert_or_assign(place.get(), *error);
    }

    void forecastConnectionDidFinishLoadingQueue(ZEForecastConnection&) override { queueFinished_ = true; }

private:
    bool queueFinished_ = false;
    std::map<const ZEForecastPlace*, std::string> failures_;
    std::map<const ZEForecastPlace*, platform::Error> errors_;
    std::set<std::shared_ptr<ZEForecastPlace>> started_;
};

namespace {

// Runs the main run loop until `done` holds, at most `timeoutSeconds`. A wait that lasts says what
// it waits for (`waitingFor` names it then), so that a held server is not taken for a hung run.
void waitSaying(const std::function<bool()>& done, double timeoutSeconds, const std::function<std::string()>& waitingFor)
{
    constexpr double kSayAfterSeconds = 2;
    const double first = std::min(kSayAfterSeconds, timeoutSeconds);
    if (platform::RunLoop::main().runUntil(done, first) || timeoutSeconds <= first)
        return;
    platform::Log::info(kWeatherRunLog, "waiting for " + waitingFor() + " (at most " + platform::formatFixed(timeoutSeconds, 0) + " s)");
    platform::RunLoop::main().runUntil(done, timeoutSeconds - first);
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return text;
}

} // namespace

struct PlaceSearches::State {
    std::vector<std::string> queries;
    std::vector<std::shared_ptr<SearchListener>> listeners;
    // A connection stops its search when it goes.
    std::vector<std::shared_ptr<ZESearchTextConnection>> searches;
};

PlaceSearches::PlaceSearches(std::unique_ptr<State> state) : state_(std::move(state)) {}
PlaceSearches::PlaceSearches(PlaceSearches&&) noexcept = default;
PlaceSearches& PlaceSearches::operator=(PlaceSearches&&) noexcept = default;
PlaceSearches::~PlaceSearches() = default;

WeatherRun::WeatherRun(double timeoutSeconds, std::function<bool()> shouldStop)
    : timeoutSeconds_(timeoutSeconds), shouldStop_(std::move(shouldStop)), downloads_(std::make_shared<Downloads>())
{
    (void)heardConnection();
}

WeatherRun::~WeatherRun()
{
    if (auto connection = connection_.lock())
        connection->removeDelegate(downloads_.get());
}

std::shared_ptr<ZEForecastConnection> WeatherRun::heardConnection() const
{
    auto connection = ZEForecastConnection::sharedInstance();
    if (auto heard = connection_.lock(); heard != connection) {
        if (heard)
            heard->removeDelegate(downloads_.get());
        connection->addDelegate(downloads_);
        connection_ = connection;
    }
    return connection;
}

PlaceSearches WeatherRun::startSearches(const std::vector<std::string>& queries) const
{
    auto state = std::make_unique<PlaceSearches::State>();
    state->queries = queries;
    for (const std::string& query : queries) {
        platform::Log::info(kWeatherRunLog, "searching for \"" + query + "\"");
        state->listeners.push_back(std::make_shared<SearchListener>());
        state->searches.push_back(ZESearchTextConnection::create());
        state->searches.back()->setDelegate(state->listeners.back());
        state->searches.back()->startLoadingPlacesForString(query);
    }
    return PlaceSearches(std::move(state));
}

std::vector<PlaceResult> WeatherRun::finishSearches(PlaceSearches searches) const
{
    PlaceSearches::State& state = *searches.state_;
    const auto allDone = [&] {
        return std::all_of(state.listeners.begin(), state.listeners.end(), [](const auto& listener) { return listener->isDone(); });
    };
    waitSaying([&] { return allDone() || stopped(); }, timeoutSeconds_, [&] {
        std::vector<std::string> open;
        for (std::size_t i = 0; i < state.queries.size(); ++i)
            if (!state.listeners[i]->isDone())
                open.push_back("\"" + state.queries[i] + "\"");
        return "the search for " + listed(open);
    });
    std::vector<PlaceResult> results(state.queries.size());
    for (std::size_t i = 0; i < state.queries.size(); ++i) {
        const SearchListener& listener = *state.listeners[i];
        results[i].query = state.queries[i];
        if (!listener.isDone())
            results[i].failure = stopped() ? "stopped" : "search timed out";
        else if (listener.failure()) {
            results[i].failure = listener.failure();
            results[i].error = listener.error();
        }
        else
            results[i].place = storedTwin(listener.found());
    }
    return results;
}

std::vector<PlaceResult> WeatherRun::findPlaces(const std::vector<std::string>& queries) const
{
    return finishSearches(startSearches(queries));
}

std::optional<PlaceSearches> WeatherRun::searchesOfRun(const std::vector<std::string>& queries) const
{
    if (queries.empty())
        return std::nullopt;
    return startSearches(queries);
}

std::vector<PlaceResult> WeatherRun::placesOfRun(std::optional<PlaceSearches> searches) const
{
    if (searches)
        return finishSearches(std::move(*searches));
    // With the position forecast on, the launch made a position place the favourite, and the place
    // found at the device's position takes its place once the lookup answers.
    const auto positionPending = [] {
        auto favourite = ZEPlaceManager::favouritePlace();
        return favourite && favourite->forecastState() == ZEForecastState::PositionPending;
    };
    if (positionPending())
        platform::RunLoop::main().runUntil([&] { return !positionPending() || stopped(); }, timeoutSeconds_);
    // A position place whose position was not found has no forecast to show.
    if (auto favourite = ZEPlaceManager::favouritePlace(); favourite && favourite->forecastURL())
        return {PlaceResult{favourite->name(), favourite, std::nullopt, std::nullopt, false}};
    return findPlaces({"Oslo"});
}

void WeatherRun::loadForecasts(std::vector<PlaceResult>& results) const
{
    std::vector<std::shared_ptr<ZEForecastPlace>> places;
    for (const PlaceResult& result : results) {
        if (result.place && !result.failure)
            places.push_back(result.place);
    }
    auto connection = heardConnection();
    Downloads& downloads = *downloads_;
    downloads.forgetQueueEnd();
    // Places the store put in the queue already (a new favourite) keep their place there.
    const bool queued = connection->startLoadingForecastForPlacesIfNeeded(places);
    // The downloads go one after another, each within its own time-out.
    const double bound = timeoutSeconds_ * static_cast<double>(std::max<std::size_t>(1, connection->downloadQueue().size()));
    if (queued)
        waitSaying([&] { return downloads.isQueueFinished() || stopped(); }, bound, [&] {
            std::vector<std::string> open;
            for (const auto& place : places)
                if (!place->isForecastStateNormal() && !downloads.failures().contains(place.get()))
                    open.push_back(place->name());
            return "the forecast of " + (open.empty() ? std::string("the places") : listed(open));
        });

    for (PlaceResult& result : results) {
        if (!result.place || result.failure)
            continue;
        if (const auto failure = downloads.failures().find(result.place.get()); failure != downloads.failures().end()) {
            result.failure = failure->second;
            if (const auto error = downloads.errors().find(result.place.get()); error != downloads.errors().end())
                result.error = error->second;
        } else if (!result.place->isForecastStateNormal()) {
            result.failure = stopped() ? "stopped" : "forecast timed out";
        } else {
            result.fromSavedCopy = !downloads.startedLoading(result.place);
        }
    }
}

bool rememberPlaces(const std::vector<PlaceResult>& results, bool positionForecast)
{
    // A pad's favourite is the position forecast alone, cleared while that is off, and a phone's is
    // the position forecast while that is on: the list shows the user's places as recently visited
    // ones, so the run's places join that list, the first on top. Each joins at the head, hence the
    // run's order backwards.
    if (isPad() || positionForecast) {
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
