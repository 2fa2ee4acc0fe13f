#pragma once
// SVC_TBXKeyValueObservingCenter: lets any object observe a key path of another with one of its own
// methods, and drop all its observations at once. One registration per (observer, object, key path,
// method): registering the same again replaces the earlier one, so a change is delivered once.
//
// Observers and observed objects are held weakly: a change for an observer that is gone is dropped,
// and a registration whose observer or object is gone is dropped at the next registration or
// removal. Such a registration never matches an object made later at the same address.
//
// Thread: registering on the observed object's thread, removing from any (one lock); changes are
// delivered on the thread that made them, outside the lock. Once a removal returns, the removed
// registrations call their observers no more.
//
//   tbx_addObserver(place, listScreen, "name", &ListScreen::placeNameChanged, {}, kTBXKeyValueObservingOptionNew);
//   tbx_stopObservingAllKeyPaths(listScreen.get());

#include "services/toolbox/observing/SVC_TBXKeyValueObservingHelper.h"

#include "platform/core/ThreadAnnotations.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <vector>

template <typename T>
using TBXChangeSelector = void (T::*)(const SVC_TBXKeyValueChangeNotification&);

class SVC_TBXKeyValueObservingCenter {
public:
    static SVC_TBXKeyValueObservingCenter& defaultCenter();

    template <typename T>
    void addObserver(const std::shared_ptr<T>& observer, const std::shared_ptr<TBXKeyValueObservable>& object,
        const std::string& keyPath, TBXChangeSelector<T> selector, platform::Value userInfo,
        TBXKeyValueObservingOptions options)
    {
        auto delivery = [weakObserver = std::weak_ptr<T>(observer), selector](const SVC_TBXKeyValueChangeNotification& n) {
            if (auto strong = weakObserver.lock())
                ((*strong).*selector)(n);
        };
        add(Registration{observer, observer.get(), object, object.get(), keyPath, selectorKey(selector),
            SVC_TBXKeyValueObservingHelper::helperWithObserver(object, keyPath, std::move(delivery), std::move(userInfo),
                options, typeid(T).name(), std::string("a method of ") + typeid(T).name())});
    }

    template <typename T>
    void removeObserver(const T* observer, const TBXKeyValueObservable* object, const std::string& keyPath,
        TBXChangeSelector<T> selector)
    {
        remove(observer, Target{object, keyPath, selectorKey(selector)});
    }
    // Every registration of `observer`, on every object and key path.
    void removeObserver(const void* observer) { remove(observer, std::nullopt); }

    // The registrations currently held, for tests.
    std::size_t registrationCountForTesting() const;

private:
    struct Registration {
        // Each party weakly and by address: the address says which live object it is, and the weak
        // pointer whether the one registered is still alive, as an address may be reused.
        std::weak_ptr<const void> observer;
        const void* observerAddress;
        std::weak_ptr<TBXKeyValueObservable> object;
        const TBXKeyValueObservable* objectAddress;
        std::string keyPath;
        std::string selector;
        std::shared_ptr<SVC_TBXKeyValueObservingHelper> helper;

        bool isGone() const { return observer.expired() || object.expired(); }
        bool isSameAs(const Registration& other) const;
    };
    // What one removal names besides the observer.
    struct Target {
        const TBXKeyValueObservable* object;
        std::string keyPath;
        std::string selector;
    };

    // A method pointer has no address of its own; its bytes identify it.
    template <typename T>
    static std::string selectorKey(TBXChangeSelector<T> selector)
    {
        std::string bytes(sizeof selector, '\0');
        std::memcpy(bytes.data(), &selector, sizeof selector);
        return std::string(typeid(T).name()) + ":" + bytes;
    }

    void add(Registration registration);
    // The registrations of the live `observer` (on `target` only, when given).
    void remove(const void* observer, const std::optional<Target>& target);
    // Takes out, under the lock, the registrations that are gone or match `matches`, and returns
    // their helpers for deregistering outside it.
    template <typename Predicate>
    std::vector<std::shared_ptr<SVC_TBXKeyValueObservingHelper>> takeRegistrations(Predicate matches) REQUIRES(mutex_);

    mutable std::mutex mutex_;
    std::vector<Registration> registrations_ GUARDED_BY(mutex_);
};

// NSObject(TBXKeyValueObservingAdditions): the same, called on the observed object. Requires an
// observer, a non-empty key path and a method (throws std::invalid_argument otherwise).
template <typename T>
void tbx_addObserver(const std::shared_ptr<TBXKeyValueObservable>& observed, const std::shared_ptr<T>& observer,
    const std::string& keyPath, TBXChangeSelector<T> selector, platform::Value userInfo,
    TBXKeyValueObservingOptions options)
{
    if (!observer || keyPath.empty() || !selector)
        throw std::invalid_argument("Missing observer, keyPath, or selector");
    SVC_TBXKeyValueObservingCenter::defaultCenter().addObserver(observer, observed, keyPath, selector,
        std::move(userInfo), options);
}

template <typename T>
void tbx_removeObserver(const TBXKeyValueObservable* observed, const T* observer, const std::string& keyPath,
    TBXChangeSelector<T> selector)
{
    if (!observer || keyPath.empty() || !selector)
        throw std::invalid_argument("Missing observer, keyPath, or selector");
    SVC_TBXKeyValueObservingCenter::defaultCenter().removeObserver(observer, observed, keyPath, selector);
}

// Stops every observation `observer` made.
inline void tbx_stopObservingAllKeyPaths(const void* observer)
{
    SVC_TBXKeyValueObservingCenter::defaultCenter().removeObserver(observer);
}
