#pragma once
// ForecastFetcherManager: fetches now-forecasts (and, for the module's own place model, place
// forecasts) from the forecast server. The place detail screen owns one per screen.
//
// A now-forecast fetch always ends in one call of its completion on the main thread with a forecast:
// the one built from the reply, or NowForecast::invalidNowForecast() with an error:
//   - a transport failure (also after part of the body arrived): the platform's error;
//   - status 200–399 whose body is no complete now-forecast: an error of domain "NowForecastParser";
//   - a reply longer than kMaximumNowForecastBytes: stopped there, and the "NowForecastParser"
//     error of a document that cannot be read (as one cut off or not well-formed);
//   - status 300 or more without a body: domain "URLConnection", the status as code;
//   - any other status: the error document's message (domain "NowForecastErrorParser", the status as
//     code), else the "URLConnection" error; written to the log as "<manager>: <message>".
// A readable "Expires" header of the reply replaces the document's next-update time.
//
// Requests:
//   - starting a now-forecast fetch cancels the one still running, so an older reply never overtakes
//     a newer one; a cancelled request never calls its completion;
//   - isFetchingNowForecast() is true from the start of a fetch until its completion has returned
//     (true inside it), and false again after cancelConnections();
//   - a place fetch always ends: when a request it waits for is cancelled or replaced (by another
//     place fetch, a now-forecast fetch or cancelConnections), its completion comes with the
//     platform's "cancelled" error.
//
// Thread: main. Completions run on the main thread's run loop.

#include "nowforecast/Forecast.h"
#include "nowforecast/NowForecast.h"
#include "nowforecast/Place.h"
#include "nowforecast/URLConnection.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadChecker.h"
#include "platform/foundation/URL.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nowforecast {

class ForecastFetcherManager : public std::enable_shared_from_this<ForecastFetcherManager> {
public:
    using NowForecastCompletion =
        std::function<void(const std::optional<platform::Error>& error, std::shared_ptr<const NowForecast> nowForecast)>;
    using PlaceRequestCompletion = std::function<void(
        const std::optional<platform::Error>& error, std::optional<std::vector<std::shared_ptr<Forecast>>> forecasts)>;
    using PlaceCompletion = std::function<void(const std::optional<platform::Error>& error)>;

    // The most bytes a reply may have, far above the real documents (a now-forecast is a few
    // kilobytes, a place forecast tens of kilobytes). A longer reply is cut off at this size and
    // fails as a document that cannot be read.
    static constexpr std::int64_t kMaximumNowForecastBytes = 256 * 1024;
    static constexpr std::int64_t kMaximumPlaceForecastBytes = 4 * 1024 * 1024;

    // `localizationManager` gives the application's localised texts ("ZESearchViewControllerFailed").
    static std::shared_ptr<ForecastFetcherManager> make(LocalizedStringLookup localizationManager);

    // Fetches the now-forecast at `url` (the place's "varsel_nu.xml" address).
    void fetchNowForecastWithUrl(const platform::URL& url, NowForecastCompletion completion);

    // Cancels the place and now-forecast requests; their completions are never called.
    void cancelConnections();

    bool isFetchingNowForecast() const { return isFetchingNowForecast_; }

    // Seconds without any transfer after which a request fails with "timed out"; 60 by default.
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

    // Fetches the forecast document at `url` and hands on its periods; an error (status 300 or more,
    // transport failure, unreadable document, a reply longer than kMaximumPlaceForecastBytes as an
    // unreadable one) comes with no periods.
    void fetchPlaceRequestWithURL(const platform::URL& url, PlaceRequestCompletion completion);

    // Fetches the place's forecast (when it has a place address) and its now-forecast (when it has a
    // now address and lies in the supported region) into the place, then calls `completion` on the
    // main queue with the first error of either, or none; at once (on the next turn) with nothing to do.
    void fetchForecastsForPlace(const std::shared_ptr<Place>& place, PlaceCompletion completion);

    const std::shared_ptr<URLConnection>& placeConnection() const { return placeConnection_; }
    const std::shared_ptr<URLConnection>& nowConnection() const { return nowConnection_; }

    // "<ForecastFetcherManager: 0x…>", the manager's name in its log lines.
    std::string description() const;

private:
    explicit ForecastFetcherManager(LocalizedStringLookup localizationManager);

    // `onCancel` runs when this request is cancelled or replaced before its completion ran.
    void startNowForecastRequest(const platform::URL& url, NowForecastCompletion completion, std::function<void()> onCancel = {});
    void startPlaceRequest(const platform::URL& url, PlaceRequestCompletion completion, std::function<void()> onCancel = {});
    // The error and forecast a finished now-forecast reply gives.
    std::pair<std::optional<platform::Error>, std::shared_ptr<const NowForecast>> nowForecastFromReply(
        const std::optional<platform::HTTPURLResponse>& response, const platform::Data& data,
        const std::optional<platform::Error>& error) const;

    LocalizedStringLookup localizationManager_;
    std::shared_ptr<URLConnection> placeConnection_;
    std::shared_ptr<URLConnection> nowConnection_;
    bool isFetchingNowForecast_ = false;
    double timeoutInterval_ = platform::kDefaultURLRequestTimeoutInterval;
    std::uint64_t nowRequestGeneration_ = 0;
    // What to run when the running request of each kind ends without its completion.
    std::function<void()> nowRequestCancelled_;
    std::function<void()> placeRequestCancelled_;
    platform::ThreadChecker threadChecker_;
};

} // namespace nowforecast
