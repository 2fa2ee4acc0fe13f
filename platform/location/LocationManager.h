#pragma once
// LocationManager: this system's stand-in for the phone's position service. Linux offers no device
// position and no permission prompt here, so the answers come from a LocationProvider: a scripted
// one for tests, or for the application the fixed position of the device profile (DeviceProfile's
// position: ZE_DEVICE_POSITION or the profile file), denied when it gives none.
//
//   auto provider = std::make_shared<ScriptedLocationProvider>();   // tests/support
//   LocationManager manager(provider);
//   manager.setDelegate(delegate);
//   manager.startUpdatingLocation();
//   provider->deliverFix({{59.91, 10.75}, 65, Clock::current().now()});   // reaches the delegate on main
//
// Every delegate call is posted to the main run loop, whatever thread the provider speaks from.
// As on the phone, a manager tells its delegate the authorisation status once without being asked:
// soon after it is first given a delegate, the status at that moment (so a caller waiting for an
// answer hears one even when the status never changes); after that, each change.
// Fixes closer than distanceFilter to the last one delivered are dropped; nothing reaches the
// delegate while updates are stopped. Error codes are the platform's: 0 "location unknown (yet)",
// 1 "denied".
//
// The delegate is held weakly. Thread: main thread (providers may call in from any thread).

#include "platform/core/Date.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadChecker.h"
#include "platform/location/LocationCoordinate2D.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {

enum class AuthorizationStatus { NotDetermined, Restricted, Denied, AuthorizedAlways, AuthorizedWhenInUse };

inline constexpr const char* kLocationErrorDomain = "kCLErrorDomain";
enum LocationErrorCode : std::int64_t { LocationErrorLocationUnknown = 0, LocationErrorDenied = 1 };

// The accuracy wanted, in metres (the platform's "best" is -1).
inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kLocationAccuracyKilometer = 1000;
// No distance filter: every fix is delivered.
inline constexpr double kDistanceFilterNone = -1;

struct Location {
    LocationCoordinate2D coordinate;
    // Radius of uncertainty in metres; negative means the fix is invalid.
    double horizontalAccuracy = 0;
    Date timestamp;

    // Great-circle distance in metres.
    double distanceFromLocation(const Location& other) const;
};

class LocationManager;

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void didUpdateLocation(LocationManager& /*manager*/, const Location& /*location*/) {}
    // The older form of the same report, with the fix delivered before it (none for the first);
    // called right after didUpdateLocation.
    virtual void didUpdateToLocation(LocationManager& /*manager*/, const Location& /*newLocation*/,
                                     const std::optional<Location>& /*oldLocation*/) {}
    virtual void didFailWithError(LocationManager& /*manager*/, const Error& /*error*/) {}
    virtual void didChangeAuthorizationStatus(LocationManager& /*manager*/, AuthorizationStatus /*status*/) {}
};

// Where positions come from. Every manager on a provider subscribes once, when it is made; several
// managers may share one provider (the application has one position source), and each hears
// authorisation changes, fixes and errors while it updates.
class LocationProvider {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void providerDidChangeAuthorization(AuthorizationStatus status) = 0;
        virtual void providerDidDeliver(const Location& location) = 0;
        virtual void providerDidFail(const Error& error) = 0;
    };
    virtual ~LocationProvider() = default;
    // Whether the device's location services are switched on at all.
    virtual bool servicesEnabled() const { return true; }
    virtual AuthorizationStatus authorizationStatus() const = 0;
    // Asks for permission; the answer arrives as providerDidChangeAuthorization when it changes.
    virtual void requestAuthorization() = 0;
    // Adds a sink for authorisation changes, fixes and errors (held weakly).
    virtual void subscribe(std::weak_ptr<Sink> sink) = 0;
    // `sink` starts or stops wanting fixes.
    virtual void start(const std::shared_ptr<Sink>& sink) = 0;
    virtual void stop(const std::shared_ptr<Sink>& sink) = 0;
};

class LocationManager {
public:
    // A manager on the shared provider.
    LocationManager();
    explicit LocationManager(std::shared_ptr<LocationProvider> provider);
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    std::shared_ptr<LocationManagerDelegate> delegate() const { return delegate_.lock(); }
    // The first delegate set also hears the status once, on the main run loop (see above).
    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
    AuthorizationStatus authorizationStatus() const { return provider_->authorizationStatus(); }
    void requestWhenInUseAuthorization() { provider_->requestAuthorization(); }
    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(double metres) { desiredAccuracy_ = metres; }
    double distanceFilter() const { return distanceFilter_; }
    void setDistanceFilter(double metres) { distanceFilter_ = metres; }

    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const { return updating_; }
    // The last fix delivered to the delegate.
    const std::optional<Location>& location() const { return last_; }

    // The provider that managers made without one use and that the class queries below read; tests
    // set a scripted one (ScopedLocationProvider). Default, made on first use: a FixedLocationProvider
    // at the device profile's position (denied without one). May be called from any thread.
    static std::shared_ptr<LocationProvider> sharedProvider();
    static void setSharedProvider(std::shared_ptr<LocationProvider> provider);
    // The platform's class queries, answered by the shared provider.
    static bool locationServicesEnabled();
    static AuthorizationStatus authorizationStatusOfApplication();

private:
    class Relay;
    void deliver(const Location& location);
    void fail(const Error& error);
    void authorizationChanged(AuthorizationStatus status);
    void reportFirstAuthorizationStatus(AuthorizationStatus status);

    std::shared_ptr<LocationProvider> provider_;
    std::weak_ptr<LocationManagerDelegate> delegate_;
    double desiredAccuracy_ = kLocationAccuracyBest;
    double distanceFilter_ = kDistanceFilterNone;
    std::shared_ptr<Relay> relay_;
    bool updating_ = false;
    std::optional<Location> last_;
    // The status has reached a delegate, unasked or as a change.
    bool statusReported_ = false;
    bool statusReportPosted_ = false;
    // Debug builds check that the object is used on the thread that made it.
    ThreadChecker threadChecker_;
};

// Installs `provider` as the shared provider for a scope, and puts the earlier one back.
class ScopedLocationProvider {
public:
    explicit ScopedLocationProvider(std::shared_ptr<LocationProvider> provider);
    ~ScopedLocationProvider();
    ScopedLocationProvider(const ScopedLocationProvider&) = delete;
    ScopedLocationProvider& operator=(const ScopedLocationProvider&) = delete;

private:
    std::shared_ptr<LocationProvider> previous_;
};

// The application's stand-in: one configured position (the device profile's), authorised,
// delivered with the current time each time updates start. With no position configured
// it is denied, and starting reports "denied", so the application shows what it shows without one.
// The status is settled from the start, as if the user had answered long ago: a request has nothing
// to ask and changes nothing, and each manager tells its delegate the settled status unasked.
class FixedLocationProvider : public LocationProvider {
public:
    // `accuracy` in metres.
    explicit FixedLocationProvider(std::optional<LocationCoordinate2D> position, double accuracy = 100);
    AuthorizationStatus authorizationStatus() const override;
    void requestAuthorization() override {}
    void subscribe(std::weak_ptr<Sink> /*sink*/) override {}
    // Delivers the position (or "denied") to `sink`.
    void start(const std::shared_ptr<Sink>& sink) override;
    void stop(const std::shared_ptr<Sink>& /*sink*/) override {}

private:
    std::optional<LocationCoordinate2D> position_;
    double accuracy_;
};

} // namespace platform
