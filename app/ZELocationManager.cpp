/*
 * Runs one position search at a time per instance and answers questions about permission and the
 * map's area. Starting builds a platform manager, a relay and a one-shot timer; the platform's
 * reports pass through the relay into the did... methods, which update the search's state and tell
 * the weakly held delegate. A platform failure and the time-out share one path, which stops the
 * search before reporting. The area test projects the point and the polygon alike before comparing
 * them.
 */
#include "app/ZELocationManager.h"

#include <cmath>
#include <limits>
#include <numbers>

using namespace platform;

namespace {

// The fixes older (or further ahead) than this are not the device's position now.
constexpr double kFreshFixSeconds = 10.0;

} // namespace

// Stands between the platform manager and its owner. Holding the owner weakly avoids a cycle, as
// the owner holds the relay; a report that comes after the owner is gone is dropped.
class ZELocationManager::Relay final : public LocationManagerDelegate {
public:
    explicit Relay(std::weak_ptr<ZELocationManager> owner) : owner_(std::move(owner)) {}
    void didUpdateToLocation(LocationManager&, const Location& location, const std::optional<Location>&) override
    {
        if (auto owner = owner_.lock())
            owner->didUpdateToLocation(location);
    }
    void didFailWithError(LocationManager&, const Error& error) override
    {
        if (auto owner = owner_.lock())
            owner->didFailWithError(error);
    }
    void didChangeAuthorizationStatus(LocationManager&, AuthorizationStatus status) override
    {
        if (auto owner = owner_.lock())
            owner->didChangeAuthorizationStatus(status);
    }

private:
    std::weak_ptr<ZELocationManager> owner_;
};

std::shared_ptr<ZELocationManager> ZELocationManager::create(std::weak_ptr<ZELocationManagerDelegate> delegate)
{
    // The constructor is private, which make_shared could not reach. Shared ownership is required:
    // startUpdatingLocation relies on weak_from_this.
    std::shared_ptr<ZELocationManager> manager(new ZELocationManager());
    manager->delegate_ = std::move(delegate);
    return manager;
}

ZELocationManager::~ZELocationManager()
{
    stopUpdatingLocation();
}

bool ZELocationManager::isLocationServicesActivated()
{
    return LocationManager::locationServicesEnabled();
}

bool ZELocationManager::isLocationServicesAutorized()
{
    switch (LocationManager::authorizationStatusOfApplication()) {
    case AuthorizationStatus::NotDetermined:
    case AuthorizationStatus::AuthorizedAlways:
    case AuthorizationStatus::AuthorizedWhenInUse:
        return true;
    case AuthorizationStatus::Restricted:
    case AuthorizationStatus::Denied:
        return false;
    }
    return false;
}

bool ZELocationManager::isLocationServicesDenied()
{
    return LocationManager::authorizationStatusOfApplication() == AuthorizationStatus::Denied;
}

bool ZELocationManager::isLocationServicesAvailable()
{
    // Already true before the user has been asked, provided location services are on.
    return isLocationServicesActivated() && isLocationServicesAutorized();
}

Point ZELocationManager::projectNorthEurope(LocationCoordinate2D coordinate)
{
    // Lambert azimuthal equal-area about the North Pole on the sphere of the projection's authalic
    // radius, longitude of origin 10° E: the map's own plane.
    constexpr double kRadius = 6371007.2;
    constexpr double kCentralMeridian = 10.0;
    const double degree = std::numbers::pi / 180.0;
    // The distance from the pole, which is the plane's origin. For 60° N, 10° E it is 2 *
    // 6371007.2 * sin(15°), about 3297876 m, and as lambda is 0 the point is (0, -3297876).
    const double rho = 2 * kRadius * std::sin((90.0 - coordinate.latitude) * degree / 2);
    const double lambda = (coordinate.longitude - kCentralMeridian) * degree;
    return Point{rho * std::sin(lambda), -rho * std::cos(lambda)};
}

bool ZELocationManager::isCoordinateInsideNorthEuropeProjection(LocationCoordinate2D coordinate)
{
    // The corners must follow the outline in order, since each neighbouring pair forms an edge.
    const std::vector<LocationCoordinate2D> corners = {
        {83.84028, -115.49583}, {49.93194, -34.06778}, {44.10972, 8.72722}, {68.17639, 70.865}};
    return isCoordinateInsideBoundaries(coordinate, corners);
}

bool ZELocationManager::isCoordinateInsideBoundaries(LocationCoordinate2D coordinate, const std::vector<LocationCoordinate2D>& boundaries)
{
    if (boundaries.empty() || !std::isfinite(coordinate.latitude) || !std::isfinite(coordinate.longitude))
        return false;
    const Point p = projectNorthEurope(coordinate);
    std::vector<Point> v;
    v.reserve(boundaries.size());
    for (const auto& corner : boundaries)
        v.push_back(projectNorthEurope(corner));
    // Even-odd rule with half-open edges: a horizontal ray to the left of the point.
    bool inside = false;
    // j starts at the last corner, so the first edge tested is the one that closes the polygon.
    for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
        // An end exactly at p.y counts with the upper side, so a ray through a corner is not
        // counted twice where the outline passes on. A horizontal edge never crosses, which keeps
        // the divisor below from being zero.
        const bool crosses = (v[i].y < p.y && v[j].y >= p.y) || (v[i].y >= p.y && v[j].y < p.y);
        if (!crosses)
            continue;
        // Where the edge meets the ray's height: for an edge from (0, 0) to (10, 10) and p = (8,
        // 4), x is 4, left of p, so the state flips.
        const double x = v[i].x + (v[j].x - v[i].x) * ((p.y - v[i].y) / (v[j].y - v[i].y));
        if (x < p.x)
            inside = !inside;
    }
    return inside;
}

void ZELocationManager::startUpdatingLocation()
{
    // Ends any earlier search, so a second call restarts with a new manager and the full time-out.
    stopUpdatingLocation();
    relay_ = std::make_shared<Relay>(weak_from_this());
    locationManager_ = std::make_unique<LocationManager>();
    locationManager_->setDesiredAccuracy(desiredAccuracy_);
    // Set before the permission request and the start, so that reports from either find the relay
    // in place.
    locationManager_->setDelegate(relay_);
    locationManager_->requestWhenInUseAuthorization();
    locationManager_->startUpdatingLocation();
    std::weak_ptr<ZELocationManager> weak = weak_from_this();
    // The weak capture lets the owner be destroyed while the timer is pending.
    timeout_.start(timeoutInterval_, Timer::Repeats::No, [weak] {
        if (auto self = weak.lock())
            self->locationSearchDidTimeout();
    });
}

void ZELocationManager::stopUpdatingLocation()
{
    timeout_.invalidate();
    if (locationManager_) {
        // Detached before stopping, so that nothing reported during the stop is forwarded.
        locationManager_->setDelegate({});
        locationManager_->stopUpdatingLocation();
        locationManager_.reset();
    }
    relay_.reset();
}

void ZELocationManager::setDesiredAccuracy(double metres)
{
    desiredAccuracy_ = metres;
    // A running search takes the new value at once; otherwise the next start applies it.
    if (locationManager_)
        locationManager_->setDesiredAccuracy(metres);
}

std::uint64_t ZELocationManager::minutesSinceLastLocalization() const
{
    if (!lastLocalized_)
        return std::numeric_limits<std::uint64_t>::max();
    // The absolute value keeps the cast to unsigned valid if the clock was set back. The division
    // truncates: 119 s gives 1.
    const double seconds = std::fabs(Clock::current().now().timeIntervalSinceDate(*lastLocalized_));
    return static_cast<std::uint64_t>(seconds / 60.0);
}

void ZELocationManager::didChangeAuthorizationStatus(AuthorizationStatus status)
{
    if (auto delegate = delegate_.lock())
        delegate->locationManagerDidChangeAuthorizationStatus(*this, static_cast<std::int32_t>(status));
}

void ZELocationManager::didUpdateToLocation(const Location& location)
{
    const Date now = Clock::current().now();
    // A stale fix leaves the timer running: one 12 s old is ignored and the search goes on.
    if (std::fabs(location.timestamp.timeIntervalSinceDate(now)) > kFreshFixSeconds)
        return;
    // Records when the fix was accepted, not the fix's own timestamp.
    lastLocalized_ = now;
    // The position was found: the search has not timed out, whatever the client does next.
    timeout_.invalidate();
    if (auto delegate = delegate_.lock())
        delegate->locationManagerDidReceiveNewLocation(*this, location);
}

void ZELocationManager::didFailWithError(const Error& error)
{
    // Stopping first lets the delegate start a new search from its handler without it being
    // stopped again here.
    stopUpdatingLocation();
    if (auto delegate = delegate_.lock())
        delegate->locationManagerDidFailWithError(*this, error);
}

void ZELocationManager::locationSearchDidTimeout()
{
    didFailWithError(Error(kZELocationManagerErrorDomain, 0));
}
