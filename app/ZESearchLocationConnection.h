#pragma once
// ZESearchLocationConnection: finds the place where the device is. It takes one recent position fix
// from the location service, asks the forecast server's position lookup
// ("/_/websvc/latlon2p.aspx?lat=<lat>&lon=<lon>&spr=nob") which place lies there, has the reply read
// by ZEForecastSearchLocationParser on the parse thread, and hands the first place to its delegate.
//
// Life cycle of the fix (locationStatus): 0 idle -> 1 locating on startLocationSearch -> 0 on a fix
// less than three minutes old (the lookup then runs), on a location error other than "unknown yet"
// (code 0, which keeps it trying), or on stopLocationSearch. Older fixes are ignored. There is no
// time limit: a user slow to answer the question for the position still gets the position place.
// The lookup runs on its own and ends with exactly one of the place callbacks; a lookup started while
// another runs replaces it, and the replaced one delivers nothing. The one download object is made at
// the first lookup and reused.
//
// The delegate is held strongly, as the place list that owns this connection expects; the owner
// breaks the cycle by clearing it or dropping the connection.
//
//   auto search = ZESearchLocationConnection::create(provider);
//   search->setDelegate(self);
//   search->startLocationSearch();
//
// Thread: main.

#include "Libraries/RoruDev/APURLConnection.h"
#include "app/ZEForecastPlace.h"
#include "platform/core/Error.h"
#include "platform/core/RunLoop.h"
#include "platform/core/ThreadChecker.h"
#include "platform/location/LocationManager.h"

#include <memory>
#include <optional>
#include <string>

class ZESearchLocationConnection;

// What the owner of a position search hears, on the main thread. Every operation is optional.
class ZESearchLocationConnectionDelegate {
public:
    virtual ~ZESearchLocationConnectionDelegate() = default;
    // The position fix failed (the location service's error, e.g. access denied).
    virtual void searchLocationConnectionDidFailLoadingLocationWithError(ZESearchLocationConnection& /*connection*/,
        const platform::Error& /*error*/) {}
    // The lookup failed (its error), or found no place (no error).
    virtual void searchLocationConnectionDidFailLoadingLocationPlaceWithError(ZESearchLocationConnection& /*connection*/,
        const std::optional<platform::Error>& /*error*/) {}
    // The lookup found `place`, the first of the reply.
    virtual void searchLocationConnectionDidFinishLoadingLocationPlace(ZESearchLocationConnection& /*connection*/,
        const std::shared_ptr<ZEForecastPlace>& /*place*/) {}
};

class ZESearchLocationConnection final : public platform::LocationManagerDelegate,
                                         public APURLConnectionDelegate,
                                         public std::enable_shared_from_this<ZESearchLocationConnection> {
public:
    // Accuracy asked of the location service, and the distance filter, in metres.
    static constexpr double kDesiredAccuracy = 3000;
    static constexpr double kDistanceFilter = 250;
    // A fix at least this old (in minutes) is not used.
    static constexpr double kMaximumFixAgeMinutes = 3;
    // The most bytes a position search reply may have: a real one, a few places, is a few
    // kilobytes. A longer reply is cut off at this size and fails as a reply that cannot be parsed.
    static constexpr std::int64_t kMaximumReplyBytes = 512 * 1024;

    // A connection whose position fixes come from `provider`.
    static std::shared_ptr<ZESearchLocationConnection> create(std::shared_ptr<platform::LocationProvider> provider);
    // Stops the search and the lookup; nothing more is delivered.
    ~ZESearchLocationConnection() override;

    // The lookup address for `coordinate`, six decimals each ("lat=59.900000&lon=10.750000"), in the
    // searches' language (ZESearchTextConnection::searchLanguage).
    static std::string lookupURLForCoordinate(platform::LocationCoordinate2D coordinate);

    // Stops any search in progress and asks a new location manager for fixes (status 1) until a fresh
    // fix comes, the location service fails with anything but "position unknown", or the search is
    // stopped: there is no time limit.
    void startLocationSearch();
    // Status 0 and no more fixes; a running lookup goes on.
    void stopLocationSearch();
    // Looks up the place at `location`, replacing any running lookup.
    void startLocationSearchForLocation(const platform::Location& location);
    void startUpdatingLocation();
    void stopUpdatingLocation();

    // 1 while a fix is awaited, 0 otherwise.
    int locationStatus() const { return locationStatus_; }
    const std::shared_ptr<ZESearchLocationConnectionDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::shared_ptr<ZESearchLocationConnectionDelegate> delegate) { delegate_ = std::move(delegate); }

    // platform::LocationManagerDelegate.
    void didUpdateLocation(platform::LocationManager& manager, const platform::Location& location) override;
    void didFailWithError(platform::LocationManager& manager, const platform::Error& error) override;

    // APURLConnectionDelegate.
    void didFailDownloadingWithError(APURLConnection& connection, const platform::Error& error) override;
    void didFinishParsing(APURLConnection& connection, const std::any& result) override;

private:
    explicit ZESearchLocationConnection(std::shared_ptr<platform::LocationProvider> provider);
    void failLookup(const std::optional<platform::Error>& error);
    // Stops the search and tells the delegate that no fix came.
    void failLocation(const platform::Error& error);

    std::shared_ptr<platform::LocationProvider> provider_;
    std::unique_ptr<platform::LocationManager> locationManager_;
    int locationStatus_ = 0;
    std::shared_ptr<APURLConnection> connection_;
    std::shared_ptr<ZESearchLocationConnectionDelegate> delegate_;
    platform::ThreadChecker threadChecker_;
};
