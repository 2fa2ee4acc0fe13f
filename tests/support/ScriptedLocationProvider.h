#pragma once
// ScriptedLocationProvider: a position source that answers what the test tells it, from any
// thread. Authorisation changes, fixes and errors go to every manager on it (those not updating
// drop fixes and errors).
//
//   auto provider = std::make_shared<ScriptedLocationProvider>(AuthorizationStatus::AuthorizedWhenInUse);
//   LocationManager manager(provider);
//   provider->deliverFix({{59.91, 10.75}, 65, Clock::current().now()});
//
// Thread: any.

#include "platform/location/LocationManager.h"

#include <memory>
#include <mutex>
#include <vector>

namespace platform::testing {

class ScriptedLocationProvider : public LocationProvider {
public:
    explicit ScriptedLocationProvider(AuthorizationStatus status = AuthorizationStatus::NotDetermined);
    bool servicesEnabled() const override;
    void setServicesEnabled(bool enabled);
    AuthorizationStatus authorizationStatus() const override;
    // Requests are counted; the test answers with setAuthorizationStatus.
    void requestAuthorization() override;
    int authorizationRequests() const;
    void subscribe(std::weak_ptr<Sink> sink) override;
    void start(const std::shared_ptr<Sink>& sink) override;
    void stop(const std::shared_ptr<Sink>& sink) override;
    // Whether some manager is updating.
    bool isStarted() const;

    void setAuthorizationStatus(AuthorizationStatus status);
    void deliverFix(const Location& location);
    void deliverError(std::int64_t code);

private:
    std::vector<std::shared_ptr<Sink>> sinks() const;
    mutable std::mutex mutex_;
    bool servicesEnabled_ = true;
    AuthorizationStatus status_;
    int requests_ = 0;
    std::vector<std::weak_ptr<Sink>> sinks_;
    std::vector<const Sink*> started_;
};

} // namespace platform::testing
