#pragma once
// ZELocationManager: the screens' view of the device position. Its class queries say whether
// location services are on and whether the application may use them, and whether a coordinate lies
// in the north-Europe map's area; an instance asks for permission, starts updates, passes on only
// fresh fixes (at most 10 s old or ahead) and gives up after a time-out.
//
// Life cycle: 1. stopped; 2. running (startUpdatingLocation: a new platform manager and a time-out
// of timeoutInterval seconds); 3. stopped again by stopUpdatingLocation, a platform failure or the
// time-out (an error in domain "ZELocationManager", code 0). The first accepted fix cancels the
// time-out: a search that found the position has not timed out; later fixes still pass on until
// the client stops.
//
// The area test works in the plane of the north-Europe map's projection (a Lambert azimuthal
// equal-area projection about the North Pole, centred on 10° E), where the map's area is the
// quadrilateral of its four corners; in plain degrees its northern part would lie far to the west.
//
// The delegate is held weakly.
//
// Thread: main; the class queries may run anywhere.

#include "platform/core/Clock.h"
#include "platform/core/Error.h"
#include "platform/core/RunLoop.h"
#include "platform/graphics/Geometry.h"
#include "platform/location/LocationManager.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

inline constexpr const char* kZELocationManagerErrorDomain = "ZELocationManager";

class ZELocationManager;

class ZELocationManagerDelegate {
public:
    virtual ~ZELocationManagerDelegate() = default;
    virtual void locationManagerDidChangeAuthorizationStatus(ZELocationManager& /*manager*/, std::int32_t /*status*/) {}
    virtual void locationManagerDidReceiveNewLocation(ZELocationManager& /*manager*/, const platform::Location& /*location*/) {}
    virtual void locationManagerDidFailWithError(ZELocationManager& /*manager*/, const platform::Error& /*error*/) {}
};

class ZELocationManager : public std::enable_shared_from_this<ZELocationManager> {
public:
    static std::shared_ptr<ZELocationManager> create(std::weak_ptr<ZELocationManagerDelegate> delegate = {});
    ~ZELocationManager();

    static bool isLocationServicesActivated();
    // Not yet asked, or allowed: status 0 counts as authorised.
    static bool isLocationServicesAutorized();
    // Refused (restricted is neither authorised nor denied).
    static bool isLocationServicesDenied();
    static bool isLocationServicesAvailable();
    static bool isCoordinateInsideNorthEuropeProjection(platform::LocationCoordinate2D coordinate);
    // Even-odd test of `coordinate` against the polygon `boundaries` in the projection's plane;
    // false for an empty polygon.
    static bool isCoordinateInsideBoundaries(platform::LocationCoordinate2D coordinate,
                                             const std::vector<platform::LocationCoordinate2D>& boundaries);
    // The point of `coordinate` in the north-Europe projection's plane, in metres.
    static platform::Point projectNorthEurope(platform::LocationCoordinate2D coordinate);

    void startUpdatingLocation();
    // Safe when stopped.
    void stopUpdatingLocation();
    bool isUpdating() const { return locationManager_ != nullptr; }

    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }
    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(double metres);
    const std::optional<platform::Date>& lastLocalized() const { return lastLocalized_; }
    // Whole minutes since the last accepted fix; the largest value before any.
    std::uint64_t minutesSinceLastLocalization() const;
    std::shared_ptr<ZELocationManagerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZELocationManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The platform manager's reports (public for the relay that forwards them).
    void didChangeAuthorizationStatus(platform::AuthorizationStatus status);
    void didUpdateToLocation(const platform::Location& location);
    void didFailWithError(const platform::Error& error);

private:
    class Relay;
    ZELocationManager() = default;
    void locationSearchDidTimeout();

    std::unique_ptr<platform::LocationManager> locationManager_;
    std::shared_ptr<Relay> relay_;
    platform::Timer timeout_;
    std::optional<platform::Date> lastLocalized_;
    double timeoutInterval_ = 20.0;
    double desiredAccuracy_ = 0.0;
    std::weak_ptr<ZELocationManagerDelegate> delegate_;
};
