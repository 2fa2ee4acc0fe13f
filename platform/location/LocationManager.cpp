/*
 * Turns a provider's fixes, errors and authorisation changes into delegate calls on the main run
 * loop. A report enters the manager's relay on the provider's thread, is posted, and reaches the
 * manager only if that still exists when the post runs. There the manager applies its own state:
 * fixes and errors count only while it is updating, and fixes must also pass the distance filter.
 * Managers made without a provider use a shared one, which a scoped object can replace for a
 * while.
 */
#include "platform/location/LocationManager.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/core/SharedDefault.h"
#include "platform/foundation/DeviceProfile.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace platform {
namespace {
constexpr double kEarthRadiusMetres = 6371000;
double radians(double degrees) { return degrees * std::numbers::pi / 180; }
} // namespace

// Haversine formula on a sphere, ignoring ellipsoid shape and altitude. One degree of latitude
// comes to about 111195 m.
double Location::distanceFromLocation(const Location& other) const
{
    const double lat1 = radians(coordinate.latitude), lat2 = radians(other.coordinate.latitude);
    // The longitude difference needs no wrapping at the 180th meridian: from 179 to -179 it is
    // -358 degrees, and the squared sine of half of that equals the one for 2 degrees.
    const double dLat = lat2 - lat1, dLon = radians(other.coordinate.longitude - coordinate.longitude);
    const double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(lat1) * std::cos(lat2) * std::sin(dLon / 2) * std::sin(dLon / 2);
    // Rounding can push the root just above 1 for nearly opposite points, where asin would return
    // NaN.
    return 2 * kEarthRadiusMetres * std::asin(std::min(1.0, std::sqrt(h)));
}

// Carries the provider's reports to the main thread, and drops them once the manager is gone.
class LocationManager::Relay : public LocationProvider::Sink, public std::enable_shared_from_this<Relay> {
public:
    explicit Relay(LocationManager* manager) : manager_(manager) {}
    // Called on the main thread by the manager's destructor.
    void detach() { manager_ = nullptr; }
    bool isAttached() const { return manager_ != nullptr; }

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

    // Runs `call` with the manager on the main run loop, unless the manager is gone by then.
    template <typename F>
    void toMain(F call)
    {
        // The posted call holds the relay weakly, so a queued report does not keep it alive. The
        // manager pointer is tested inside the call, on the main thread where detach also runs, so
        // it cannot be cleared between test and use.
        std::weak_ptr<Relay> weak = weak_from_this();
        RunLoop::main().post([weak, call] {
            std::shared_ptr<Relay> relay = weak.lock();
            if (relay && relay->manager_)
                call(*relay->manager_);
        });
    }

private:
    LocationManager* manager_;
};

namespace {
SharedDefault<LocationProvider>& sharedProviderSlot()
{
    // The device stands where its profile says (ZE_DEVICE_POSITION), denied without a position.
    static SharedDefault<LocationProvider> provider(
        [] { return std::make_shared<FixedLocationProvider>(DeviceProfile::current().position); });
    return provider;
}
} // namespace

std::shared_ptr<LocationProvider> LocationManager::sharedProvider() { return sharedProviderSlot().get(); }

void LocationManager::setSharedProvider(std::shared_ptr<LocationProvider> provider)
{
    // Null puts back the provider a fresh process has: the device profile's position, made on next use.
    sharedProviderSlot().replace(std::move(provider));
}

// Asks the shared provider, which may differ from the one a particular manager was given.
bool LocationManager::locationServicesEnabled() { return sharedProvider()->servicesEnabled(); }

AuthorizationStatus LocationManager::authorizationStatusOfApplication()
{
    return sharedProvider()->authorizationStatus();
}

// The earlier provider is fetched before the new one is installed, which creates the default if
// none was made yet. Nested scopes must end in reverse order, or an inner provider would be put
// back after its scope.
ScopedLocationProvider::ScopedLocationProvider(std::shared_ptr<LocationProvider> provider)
    : previous_(LocationManager::sharedProvider())
{
    LocationManager::setSharedProvider(std::move(provider));
}

ScopedLocationProvider::~ScopedLocationProvider() { LocationManager::setSharedProvider(std::move(previous_)); }

LocationManager::LocationManager() : LocationManager(sharedProvider()) {}

// The provider must not be null, as it is used at once. Subscribing here rather than in
// startUpdatingLocation lets authorisation changes arrive while updates are stopped.
LocationManager::LocationManager(std::shared_ptr<LocationProvider> provider)
    : provider_(std::move(provider)), relay_(std::make_shared<Relay>(this))
{
    provider_->subscribe(relay_);
}

LocationManager::~LocationManager()
{
    if (updating_)
        provider_->stop(relay_);
    // Reports already queued on the main loop now find no manager and are dropped.
    relay_->detach();
}

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    delegate_ = std::move(delegate);
    // One report is enough: nothing is posted if a status was already told, if a post is under
    // way, or if there is no live delegate to hear it.
    if (statusReported_ || statusReportPosted_ || delegate_.expired())
        return;
    statusReportPosted_ = true;
    // The status is read now but told later, to whichever delegate is set when the post runs.
    relay_->toMain([status = authorizationStatus()](LocationManager& m) { m.reportFirstAuthorizationStatus(status); });
}

void LocationManager::reportFirstAuthorizationStatus(AuthorizationStatus status)
{
    statusReportPosted_ = false;
    // A change that arrived between the post and this call has already told the delegate a newer
    // status, so the captured one is discarded.
    if (statusReported_)
        return;
    // Without a delegate now, the next one set hears it.
    if (std::shared_ptr<LocationManagerDelegate> delegate = delegate_.lock()) {
        statusReported_ = true;
        delegate->didChangeAuthorizationStatus(*this, status);
    }
}

void LocationManager::startUpdatingLocation()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (updating_)
        return;
    // Set before the provider is started because it may answer from within start, as
    // FixedLocationProvider does, and deliver ignores fixes while this is false.
    updating_ = true;
    provider_->start(relay_);
}

void LocationManager::stopUpdatingLocation()
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!updating_)
        return;
    // Fixes posted before the stop but not yet run are turned away by this flag in deliver.
    updating_ = false;
    provider_->stop(relay_);
}

void LocationManager::deliver(const Location& location)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!updating_)
        return;
    // Measured from the last accepted fix, not the last received one, so slow movement adds up:
    // with a filter of 100 m, a fix 60 m away is dropped and a later one 120 m away passes.
    // Stopping does not clear that fix, so the filter also applies across a restart.
    if (last_ && distanceFilter_ > 0 && location.distanceFromLocation(*last_) < distanceFilter_)
        return;
    // Recorded before the delegate is called, so location() already returns the new fix inside the
    // callbacks, and recorded even when no delegate is set.
    std::optional<Location> previous = std::exchange(last_, location);
    if (std::shared_ptr<LocationManagerDelegate> delegate = delegate_.lock()) {
        // The delegate may drop this manager when told: the relay outlives it and says so.
        std::shared_ptr<Relay> relay = relay_;
        delegate->didUpdateLocation(*this, location);
        if (relay->isAttached())
            delegate->didUpdateToLocation(*this, location, previous);
    }
}

void LocationManager::fail(const Error& error)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    if (!updating_)
        return;
    if (std::shared_ptr<LocationManagerDelegate> delegate = delegate_.lock())
        delegate->didFailWithError(*this, error);
}

void LocationManager::authorizationChanged(AuthorizationStatus status)
{
    ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
    // Does not depend on updating. Without a delegate the flag stays unset, so the next delegate
    // still gets its first report, with the status current at that time.
    if (std::shared_ptr<LocationManagerDelegate> delegate = delegate_.lock()) {
        statusReported_ = true;
        delegate->didChangeAuthorizationStatus(*this, status);
    }
}

// An out-of-range position counts as none: kLocationCoordinate2DInvalid has latitude -180, fails
// the check, and leaves the provider denied.
FixedLocationProvider::FixedLocationProvider(std::optional<LocationCoordinate2D> position, double accuracy)
    : position_(position && isValidCoordinate(*position) ? position : std::nullopt), accuracy_(accuracy)
{
}

AuthorizationStatus FixedLocationProvider::authorizationStatus() const
{
    return position_ ? AuthorizationStatus::AuthorizedWhenInUse : AuthorizationStatus::Denied;
}

// Calls the sink once, before returning; with a manager's relay as the sink, the delegate hears it
// later through the run loop.
void FixedLocationProvider::start(const std::shared_ptr<Sink>& sink)
{
    if (!sink)
        return;
    if (position_)
        sink->providerDidDeliver({*position_, accuracy_, Clock::current().now()});
    else
        sink->providerDidFail(Error(kLocationErrorDomain, LocationErrorDenied));
}

} // namespace platform
