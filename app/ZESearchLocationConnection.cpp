/*
 * Works in two stages: the location service supplies a position, then the forecast server is asked
 * which place lies there. didUpdateLocation() ends the first stage and starts the second with the
 * fix it accepted; a caller that already has a position can enter at
 * startLocationSearchForLocation(). Each stage has its own failure callback. The callbacks compare
 * their sender with the object held now, so a location manager that has been replaced can no
 * longer affect the search.
 */
#include "app/ZESearchLocationConnection.h"

#include "app/ZEForecastSearchLocationParser.h"
#include "app/ZEForecastServer.h"
#include "app/ZESearchTextConnection.h"
#include "platform/core/Clock.h"
#include "platform/core/Log.h"
#include "platform/foundation/NumberFormatting.h"

namespace {

constexpr const char* kSearchLocationConnectionLog = "ZESearchLocationConnection";

} // namespace

std::shared_ptr<ZESearchLocationConnection> ZESearchLocationConnection::create(std::shared_ptr<platform::LocationProvider> provider)
{
    // The constructor is private, so std::make_shared cannot reach it. The object must be owned by
    // a shared_ptr because weak_from_this() and shared_from_this() are used below.
    return std::shared_ptr<ZESearchLocationConnection>(new ZESearchLocationConnection(std::move(provider)));
}

ZESearchLocationConnection::ZESearchLocationConnection(std::shared_ptr<platform::LocationProvider> provider)
    : provider_(std::move(provider))
{
}

ZESearchLocationConnection::~ZESearchLocationConnection()
{
    // The delegate goes first, so nothing set off by the two stops can reach it while this object
    // is being destroyed.
    delegate_.reset();
    stopLocationSearch();
    if (connection_)
        connection_->stopDownload();
}

// The C locale keeps the decimal point: 59.9 becomes "59.900000" even where the device's language
// writes a comma.
std::string ZESearchLocationConnection::lookupURLForCoordinate(platform::LocationCoordinate2D coordinate)
{
    // In the searches' language, not always Bokmål: the place found names its kind ("By", "City") in
    // the place list's editing rows, which an English application showed in Norwegian.
    return ZEForecastServer::baseURL()
        + platform::formatCLocale("/_/websvc/latlon2p.aspx?lat=%f&lon=%f&spr=", coordinate.latitude, coordinate.longitude)
        + ZESearchTextConnection::searchLanguage();
}

void ZESearchLocationConnection::startLocationSearch()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // Detaches and stops the previous manager before a new one takes its place. A lookup already
    // running is left alone.
    stopLocationSearch();
    locationStatus_ = 1;
    locationManager_ = std::make_unique<platform::LocationManager>(provider_);
    locationManager_->setDesiredAccuracy(kDesiredAccuracy);
    locationManager_->setDistanceFilter(kDistanceFilter);
    // Accuracy, filter and delegate are all in place before updates start, so the first fix
    // already finds its receiver.
    locationManager_->setDelegate(weak_from_this());
    locationManager_->requestWhenInUseAuthorization();
    // No time limit: while the fix is pending (no signal yet, or the user still deciding whether to
    // let the application know the position) the search keeps waiting, as the list's position row
    // does; a refusal or another failure of the location service ends it.
    startUpdatingLocation();
}

void ZESearchLocationConnection::stopLocationSearch()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    locationStatus_ = 0;
    // The manager is silenced but not destroyed, because this also runs from inside the manager's
    // own callbacks, where destroying it would pull the caller away. Its delegate is cleared
    // before the stop so that the stop itself reports nothing. Calling this again, or before any
    // search, does no harm.
    if (locationManager_) {
        locationManager_->setDelegate({});
        stopUpdatingLocation();
    }
}

void ZESearchLocationConnection::startUpdatingLocation()
{
    if (locationManager_)
        locationManager_->startUpdatingLocation();
}

void ZESearchLocationConnection::stopUpdatingLocation()
{
    if (locationManager_)
        locationManager_->stopUpdatingLocation();
}

void ZESearchLocationConnection::startLocationSearchForLocation(const platform::Location& location)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // The download object is configured once, at the first lookup. The parser given here
    // determines the type that didFinishParsing() must take out of its std::any: the parser's
    // Places.
    if (!connection_) {
        connection_ = std::make_shared<APURLConnection>();
        connection_->setConnectionDelegate(weak_from_this());
        connection_->setMaximumBodySize(kMaximumReplyBytes);
        connection_->setParserDelegate(
            makeParserDelegate<ZEForecastSearchLocationParser::Places>(&ZEForecastSearchLocationParser::arrayByParsingData));
    }
    // The download object abandons a running lookup silently when it starts the next.
    connection_->startDownloadingForURL(lookupURLForCoordinate(location.coordinate));
}

void ZESearchLocationConnection::didUpdateLocation(platform::LocationManager& manager, const platform::Location& location)
{
    if (&manager != locationManager_.get())
        return;
    // The age is in minutes: a fix taken 170 seconds ago gives about 2.83 and is used, while one
    // taken 180 seconds ago gives 3.0 and is ignored. After an ignored fix the status stays 1 and
    // the manager keeps running, so a later one can still be accepted.
    const double ageMinutes = platform::Clock::current().now().timeIntervalSinceDate(location.timestamp) / 60.0;
    if (ageMinutes >= kMaximumFixAgeMinutes)
        return;
    // Stopping before the lookup makes one accepted fix start one lookup.
    stopLocationSearch();
    startLocationSearchForLocation(location);
}

void ZESearchLocationConnection::didFailWithError(platform::LocationManager& manager, const platform::Error& error)
{
    if (&manager != locationManager_.get())
        return;
    platform::Log::error(kSearchLocationConnectionLog, "Did fail with error: " + error.localizedDescription());
    // An unknown position is logged, but the search stays active and the delegate hears nothing.
    if (error.code() == platform::LocationErrorLocationUnknown)
        return;
    failLocation(error);
}

void ZESearchLocationConnection::failLocation(const platform::Error& error)
{
    stopLocationSearch();
    // The delegate may drop this connection from its callback.
    auto keepAlive = shared_from_this();
    // The local copy keeps the delegate alive during the call, even if the callback clears or
    // replaces it through setDelegate().
    if (auto delegate = delegate_)
        delegate->searchLocationConnectionDidFailLoadingLocationWithError(*this, error);
}

void ZESearchLocationConnection::didFailDownloadingWithError(APURLConnection& connection, const platform::Error& error)
{
    if (&connection != connection_.get())
        return;
    failLookup(error);
}

void ZESearchLocationConnection::didFinishParsing(APURLConnection& connection, const std::any& result)
{
    if (&connection != connection_.get())
        return;
    // The pointer form of any_cast gives null for another type instead of throwing. A result of
    // the wrong type and an empty list both end as a failure without an error.
    const auto* places = std::any_cast<ZEForecastSearchLocationParser::Places>(&result);
    if (!places || places->empty()) {
        failLookup(std::nullopt);
        return;
    }
    const std::shared_ptr<ZEForecastPlace> place = places->front();
    auto keepAlive = shared_from_this();
    if (auto delegate = delegate_)
        delegate->searchLocationConnectionDidFinishLoadingLocationPlace(*this, place);
}

// Unlike failLocation(), this leaves the position search alone: a new fix may already be awaited
// while an older lookup fails.
void ZESearchLocationConnection::failLookup(const std::optional<platform::Error>& error)
{
    auto keepAlive = shared_from_this();
    if (auto delegate = delegate_)
        delegate->searchLocationConnectionDidFailLoadingLocationPlaceWithError(*this, error);
}
