#pragma once
// SVC_TBXKeyValueObservingHelper: one registration of the observing centre: it observes a key path
// of an object and hands each change, as a SVC_TBXKeyValueChangeNotification, to its delivery
// (which calls the observer's method). It stops observing when deregistered or destroyed.
//
// Thread: made on the observed property's thread; changes are delivered on the thread that made
// them. deregister() may come from any thread: it waits for a delivery running on another thread
// to end, so once it returns the observer is not called again. (An observer that deregisters from
// inside its own delivery is not waited for; one that waits, inside a delivery, for a thread that
// is deregistering it would wait for ever.)

#include "services/toolbox/observing/SVC_TBXKeyValueChangeNotification.h"

#include "platform/core/ThreadAnnotations.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using TBXKeyValueObservingOptions = unsigned;
inline constexpr TBXKeyValueObservingOptions kTBXKeyValueObservingOptionNew = 1;
inline constexpr TBXKeyValueObservingOptions kTBXKeyValueObservingOptionOld = 2;
// A first delivery at registration, with the current value as "new".
inline constexpr TBXKeyValueObservingOptions kTBXKeyValueObservingOptionInitial = 4;

class SVC_TBXKeyValueObservingHelper : public std::enable_shared_from_this<SVC_TBXKeyValueObservingHelper> {
    struct PassKey {};

public:
    using Delivery = std::function<void(const SVC_TBXKeyValueChangeNotification&)>;

    // Starts observing `keyPath` of `target` (held weakly). A target without that key path is
    // never observed and delivers nothing. A delivery in progress keeps the helper alive, so the
    // observer may deregister from inside it.
    static std::shared_ptr<SVC_TBXKeyValueObservingHelper> helperWithObserver(const std::shared_ptr<TBXKeyValueObservable>& target, std::string keyPath,
        Delivery delivery, platform::Value userInfo, TBXKeyValueObservingOptions options, std::string observerDescription,
        std::string selectorName);
    SVC_TBXKeyValueObservingHelper(PassKey, const std::shared_ptr<TBXKeyValueObservable>& target, std::string keyPath,
        Delivery delivery, platform::Value userInfo, TBXKeyValueObservingOptions options, std::string observerDescription,
        std::string selectorName);
    ~SVC_TBXKeyValueObservingHelper() { deregister(); }
    SVC_TBXKeyValueObservingHelper(const SVC_TBXKeyValueObservingHelper&) = delete;
    SVC_TBXKeyValueObservingHelper& operator=(const SVC_TBXKeyValueObservingHelper&) = delete;

    // With kTBXKeyValueObservingOptionInitial: delivers the current value as "new". The centre calls
    // it once the registration is stored, so the observer may already stop observing in it.
    void deliverInitialChange();
    void deregister();
    std::string description() const;

private:
    class DeliveryEnd;

    void start();
    void deliver(const platform::Value* oldValue, const platform::Value& newValue);

    const std::string keyPath_;
    const Delivery delivery_;
    const platform::Value userInfo_;
    const TBXKeyValueObservingOptions options_;
    const std::string observerDescription_;
    const std::string selectorName_;

    mutable std::mutex mutex_;
    std::condition_variable deliveryEnded_;
    // State below is protected by mutex_.
    bool registered_ GUARDED_BY(mutex_) = true;
    std::weak_ptr<TBXKeyValueObservable> target_ GUARDED_BY(mutex_);
    platform::ObservableProperty<platform::Value>::Observation observation_ GUARDED_BY(mutex_);
    // The threads delivering now, once per delivery under way (a delivery may nest in another).
    std::vector<std::thread::id> delivering_ GUARDED_BY(mutex_);
};
