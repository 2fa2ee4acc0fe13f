#pragma once
// SVC_TBXKeyValueObservingHelper: one registration of the observing centre: it observes a key path
// of an object and hands each change, as a SVC_TBXKeyValueChangeNotification, to its delivery
// (which calls the observer's method). It stops observing when deregistered or destroyed.
//
// Thread: changes are delivered on the thread that made them; deregister() from any thread that
// may also change the property (the property's own rule).

#include "services/toolbox/SVC_TBXKeyValueChangeNotification.h"

#include <functional>
#include <memory>
#include <string>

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
    void start();
    void deliver(const platform::Value* oldValue, const platform::Value& newValue) const;

    std::weak_ptr<TBXKeyValueObservable> target_;
    const std::string keyPath_;
    const Delivery delivery_;
    const platform::Value userInfo_;
    const TBXKeyValueObservingOptions options_;
    const std::string observerDescription_;
    const std::string selectorName_;
    platform::ObservableProperty<platform::Value>::Observation observation_;
};
