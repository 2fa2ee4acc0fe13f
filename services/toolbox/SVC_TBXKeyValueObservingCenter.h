#pragma once
// SVC_TBXKeyValueObservingCenter: lets any object observe a key path of another with one of its own
// methods, and drop all its observations at once. One registration per (observer, object, key path,
// method): registering the same again replaces the earlier one, so a change is delivered once.
//
// Observers are held weakly: a change for an observer that is gone is dropped. Observers should
// still stop observing before they go, as the registrations stay until then.
//
// Thread: any for registering and removing (one lock); changes are delivered on the thread that
// made them, outside the lock.
//
//   tbx_addObserver(place, listScreen, "name", &ListScreen::placeNameChanged, {}, kTBXKeyValueObservingOptionNew);
//   tbx_stopObservingAllKeyPaths(listScreen.get());

#include "services/toolbox/SVC_TBXKeyValueObservingHelper.h"

#include "platform/core/ThreadAnnotations.h"

#include <cstring>
#include <map>
#include <mutex>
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
        add(Key{observer.get(), keyPath, selectorKey(selector), object.get()},
            SVC_TBXKeyValueObservingHelper::helperWithObserver(object, keyPath, std::move(delivery), std::move(userInfo),
                options, typeid(T).name(), std::string("a method of ") + typeid(T).name()));
    }

    template <typename T>
    void removeObserver(const T* observer, const TBXKeyValueObservable* object, const std::string& keyPath,
        TBXChangeSelector<T> selector)
    {
        remove(observer, Key{observer, keyPath, selectorKey(selector), object});
    }
    // Every registration of `observer`, on every object and key path.
    void removeObserver(const void* observer) { remove(observer, std::nullopt); }

    // The registrations currently held, for tests.
    std::size_t registrationCountForTesting() const;

private:
    struct Key {
        const void* observer;
        std::string keyPath;
        std::string selector;
        const void* object;
        friend auto operator<=>(const Key&, const Key&) = default;
    };

    // A method pointer has no address of its own; its bytes identify it.
    template <typename T>
    static std::string selectorKey(TBXChangeSelector<T> selector)
    {
        std::string bytes(sizeof selector, '\0');
        std::memcpy(bytes.data(), &selector, sizeof selector);
        return std::string(typeid(T).name()) + ":" + bytes;
    }

    void add(Key key, std::shared_ptr<SVC_TBXKeyValueObservingHelper> helper);
    void remove(const void* observer, const std::optional<Key>& key);

    mutable std::mutex mutex_;
    std::map<Key, std::shared_ptr<SVC_TBXKeyValueObservingHelper>> helpers_ GUARDED_BY(mutex_);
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
