/*
 * Holds a location source's answers behind one mutex and passes the test's changes, fixes and
 * errors to the subscribed sinks. Subscribing is what makes a sink a receiver; start() and stop()
 * only change what isStarted() says. Deliveries run on the caller's thread with the mutex
 * released, so a sink may call the provider back.
 */
#include "tests/support/ScriptedLocationProvider.h"

#include <algorithm>

namespace platform::testing {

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

bool ScriptedLocationProvider::servicesEnabled() const
{
    std::lock_guard lock(mutex_);
    return servicesEnabled_;
}

void ScriptedLocationProvider::setServicesEnabled(bool enabled)
{
    std::lock_guard lock(mutex_);
    servicesEnabled_ = enabled;
}

void ScriptedLocationProvider::subscribe(std::weak_ptr<Sink> sink)
{
    std::lock_guard lock(mutex_);
    // Dropping expired sinks here keeps the list from growing as managers come and go.
    std::erase_if(sinks_, [](const std::weak_ptr<Sink>& s) { return s.expired(); });
    sinks_.push_back(std::move(sink));
}

void ScriptedLocationProvider::start(const std::shared_ptr<Sink>& sink)
{
    std::lock_guard lock(mutex_);
    // A sink started twice is kept once. The raw pointer serves only for comparison and is not
    // dereferenced.
    if (std::find(started_.begin(), started_.end(), sink.get()) == started_.end())
        started_.push_back(sink.get());
}

void ScriptedLocationProvider::stop(const std::shared_ptr<Sink>& sink)
{
    std::lock_guard lock(mutex_);
    std::erase(started_, sink.get());
}

bool ScriptedLocationProvider::isStarted() const
{
    std::lock_guard lock(mutex_);
    return !started_.empty();
}

std::vector<std::shared_ptr<LocationProvider::Sink>> ScriptedLocationProvider::sinks() const
{
    std::lock_guard lock(mutex_);
    // The snapshot holds shared pointers, so the sinks in it stay alive until the delivery loop
    // ends.
    std::vector<std::shared_ptr<Sink>> live;
    for (const std::weak_ptr<Sink>& weak : sinks_)
        if (std::shared_ptr<Sink> sink = weak.lock())
            live.push_back(std::move(sink));
    return live;
}

void ScriptedLocationProvider::setAuthorizationStatus(AuthorizationStatus status)
{
    {
        // This lock must end before sinks() takes the same non-recursive mutex. Setting the status
        // it already has notifies nobody.
        std::lock_guard lock(mutex_);
        if (status_ == status)
            return;
        status_ = status;
    }
    for (const std::shared_ptr<Sink>& target : sinks())
        target->providerDidChangeAuthorization(status);
}

void ScriptedLocationProvider::deliverFix(const Location& location)
{
    for (const std::shared_ptr<Sink>& target : sinks())
        target->providerDidDeliver(location);
}

void ScriptedLocationProvider::deliverError(std::int64_t code)
{
    for (const std::shared_ptr<Sink>& target : sinks())
        target->providerDidFail(Error(kLocationErrorDomain, code));
}

} // namespace platform::testing
