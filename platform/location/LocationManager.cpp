#include "platform/location/LocationManager.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

#include <cmath>
#include <numbers>

namespace platform {
namespace {
constexpr double kEarthRadiusMetres = 6371000;
double radians(double degrees) { return degrees * std::numbers::pi / 180; }
} // namespace

double Location::distanceFromLocation(const Location& other) const
{
    const double lat1 = radians(coordinate.latitude), lat2 = radians(other.coordinate.latitude);
    const double dLat = lat2 - lat1, dLon = radians(other.coordinate.longitude - coordinate.longitude);
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * kEarthRadiusMetres * std::asin(std::min(1.0, std::sqrt(h)));
}

// Carries the provider's reports to the main thread, and drops them once the manager is gone.
class LocationManager::Relay : public LocationProvider::Sink, public std::enable_shared_from_this<Relay> {
public:
    explicit Relay(LocationManager* manager) : manager_(manager) {}
    // Called on the main thread by the manager's destructor.
    void detach() { manager_ = nullptr; }

    void providerDidChangeAuthorization(AuthorizationStatus status) override
    {
        toMain([status](LocationManager& m) { m.authorizationChanged(status); });
    }
    void providerDidDeliver(const Location& location) override
    {
        toMain([location](LocationManager& m) { m.deliver(location); });
    }
    void providerDidFail(const Error& error) override
    {
        toMain([error](LocationManager& m) { m.fail(error); });
    }

private:
    template <typename F>
    void toMain(F call)
    {
        std::weak_ptr<Relay> weak = weak_from_this();
        RunLoop::main().post([weak, call] {
            std::shared_ptr<Relay> relay = weak.lock();
            if (relay && relay->manager_)
                call(*relay->manager_);
        });
    }

    LocationManager* manager_;
};

LocationManager::LocationManager(std::shared_ptr<LocationProvider> provider)
    : provider_(std::move(provider)), relay_(std::make_shared<Relay>(this))
{
    provider_->subscribe(relay_);
}

LocationManager::~LocationManager()
{
    if (updating_)
        provider_->stop();
    relay_->detach();
}

void LocationManager::startUpdatingLocation()
{
    if (updating_)
        return;
    updating_ = true;
    provider_->start();
}

void LocationManager::stopUpdatingLocation()
{
    if (!updating_)
        return;
    updating_ = false;
    provider_->stop();
}

void LocationManager::deliver(const Location& location)
{
    if (!updating_)
        return;
    if (last_ && distanceFilter_ > 0 && location.distanceFromLocation(*last_) < distanceFilter_)
        return;
    last_ = location;
    if (std::shared_ptr<LocationManagerDelegate> delegate = delegate_.lock())
        delegate->didUpdateLocation(*this, location);
}

void LocationManager::fail(const Error& error)
{
    if (!updating_)
        return;
    if (std::shared_ptr<LocationManagerDelegate> delegate = delegate_.lock())
        delegate->didFailWithError(*this, error);
}

void LocationManager::authorizationChanged(AuthorizationStatus status)
{
    if (std::shared_ptr<LocationManagerDelegate> delegate = delegate_.lock())
        delegate->didChangeAuthorizationStatus(*this, status);
}

ScriptedLocationProvider::ScriptedLocationProvider(AuthorizationStatus status) : status_(status) {}

AuthorizationStatus ScriptedLocationProvider::authorizationStatus() const
{
    std::lock_guard lock(mutex_);
    return status_;
}

void ScriptedLocationProvider::requestAuthorization()
{
    std::lock_guard lock(mutex_);
    ++requests_;
}

int ScriptedLocationProvider::authorizationRequests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void ScriptedLocationProvider::subscribe(std::weak_ptr<Sink> sink)
{
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

void ScriptedLocationProvider::start()
{
    std::lock_guard lock(mutex_);
    started_ = true;
}

void ScriptedLocationProvider::stop()
{
    std::lock_guard lock(mutex_);
    started_ = false;
}

bool ScriptedLocationProvider::isStarted() const
{
    std::lock_guard lock(mutex_);
    return started_;
}

std::shared_ptr<LocationProvider::Sink> ScriptedLocationProvider::sink() const
{
    std::lock_guard lock(mutex_);
    return sink_.lock();
}

void ScriptedLocationProvider::setAuthorizationStatus(AuthorizationStatus status)
{
    {
        std::lock_guard lock(mutex_);
        if (status_ == status)
            return;
        status_ = status;
    }
    if (std::shared_ptr<Sink> target = sink())
        target->providerDidChangeAuthorization(status);
}

void ScriptedLocationProvider::deliverFix(const Location& location)
{
    if (std::shared_ptr<Sink> target = sink())
        target->providerDidDeliver(location);
}

void ScriptedLocationProvider::deliverError(std::int64_t code)
{
    if (std::shared_ptr<Sink> target = sink())
        target->providerDidFail(Error(kLocationErrorDomain, code));
}

FixedLocationProvider::FixedLocationProvider(std::optional<LocationCoordinate2D> position, double accuracy)
    : position_(position && isValidCoordinate(*position) ? position : std::nullopt), accuracy_(accuracy)
{
}

AuthorizationStatus FixedLocationProvider::authorizationStatus() const
{
    return position_ ? AuthorizationStatus::AuthorizedWhenInUse : AuthorizationStatus::Denied;
}

void FixedLocationProvider::start()
{
    std::shared_ptr<Sink> sink = sink_.lock();
    if (!sink)
        return;
    if (position_)
        sink->providerDidDeliver({*position_, accuracy_, Clock::current().now()});
    else
        sink->providerDidFail(Error(kLocationErrorDomain, LocationErrorDenied));
}

} // namespace platform
