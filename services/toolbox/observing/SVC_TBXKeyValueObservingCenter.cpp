#include "services/toolbox/observing/SVC_TBXKeyValueObservingCenter.h"

#include <algorithm>

namespace {

// Whether two weak pointers share an owner: true for the same object even once it is gone, and
// false for a newcomer at a reused address.
template <typename T>
bool sameOwner(const std::weak_ptr<T>& a, const std::weak_ptr<T>& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

} // namespace

SVC_TBXKeyValueObservingCenter& SVC_TBXKeyValueObservingCenter::defaultCenter()
{
    // Never destroyed: objects made before its first use go after it at exit, and may still stop
    // observing on their way out.
    static SVC_TBXKeyValueObservingCenter* const center = new SVC_TBXKeyValueObservingCenter;
    return *center;
}

bool SVC_TBXKeyValueObservingCenter::Registration::isSameAs(const Registration& other) const
{
    return observerAddress == other.observerAddress && objectAddress == other.objectAddress
        && sameOwner(observer, other.observer) && sameOwner(object, other.object) && keyPath == other.keyPath
        && selector == other.selector;
}

template <typename Predicate>
std::vector<std::shared_ptr<SVC_TBXKeyValueObservingHelper>> SVC_TBXKeyValueObservingCenter::takeRegistrations(
    Predicate matches)
{
    std::vector<std::shared_ptr<SVC_TBXKeyValueObservingHelper>> taken;
    std::erase_if(registrations_, [&](Registration& registration) {
        if (!registration.isGone() && !matches(registration))
            return false;
        taken.push_back(std::move(registration.helper));
        return true;
    });
    return taken;
}

void SVC_TBXKeyValueObservingCenter::add(Registration registration)
{
    const std::shared_ptr<SVC_TBXKeyValueObservingHelper> helper = registration.helper;
    std::vector<std::shared_ptr<SVC_TBXKeyValueObservingHelper>> replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = takeRegistrations([&](const Registration& stored) { return stored.isSameAs(registration); });
        registrations_.push_back(std::move(registration));
    }
    for (const auto& earlier : replaced)
        earlier->deregister();
    helper->deliverInitialChange();
}

void SVC_TBXKeyValueObservingCenter::remove(const void* observer, const std::optional<Target>& target)
{
    std::vector<std::shared_ptr<SVC_TBXKeyValueObservingHelper>> taken;
    {
        std::lock_guard lock(mutex_);
        // Registrations that are gone are taken whatever they match, so an address matches only
        // the live object that has it now.
        taken = takeRegistrations([&](const Registration& stored) {
            return stored.observerAddress == observer
                && (!target
                    || (stored.objectAddress == target->object && stored.keyPath == target->keyPath
                        && stored.selector == target->selector));
        });
    }
    // Outside the lock: a deregistering helper waits for a delivery under way on another thread.
    for (const auto& helper : taken)
        helper->deregister();
}

std::size_t SVC_TBXKeyValueObservingCenter::registrationCountForTesting() const
{
    std::lock_guard lock(mutex_);
    return registrations_.size();
}
