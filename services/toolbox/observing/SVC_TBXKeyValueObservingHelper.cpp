/*
 * Links one observable property to one delivery callback and lets another thread cut that link. A
 * change runs the callback set up in start(), which locks a weak reference and calls deliver();
 * deliver() records its thread in delivering_ under mutex_, then calls the observer with the lock
 * released. deregister() clears registered_ first and only then waits on deliveryEnded_, so no new
 * delivery can slip in behind the wait. mutex_ guards this changing state, while the const members
 * are read without it.
 */
#include "services/toolbox/observing/SVC_TBXKeyValueObservingHelper.h"

#include <algorithm>
#include <cstdio>

using platform::Dictionary;
using platform::Value;

// Ends a delivery counted in delivering_: takes this thread's entry out and wakes a deregister()
// waiting on another thread, also when the observer throws.
class SVC_TBXKeyValueObservingHelper::DeliveryEnd {
public:
    explicit DeliveryEnd(SVC_TBXKeyValueObservingHelper& helper) : helper_(helper) {}
    ~DeliveryEnd()
    {
        {
            std::lock_guard lock(helper_.mutex_);
            auto& delivering = helper_.delivering_;
            // Removes one entry, not all entries of this thread: with a nested delivery the list
            // holds the id twice, and the outer delivery must stay counted after the inner one
            // ends.
            delivering.erase(std::find(delivering.begin(), delivering.end(), std::this_thread::get_id()));
        }
        helper_.deliveryEnded_.notify_all();
    }
    DeliveryEnd(const DeliveryEnd&) = delete;
    DeliveryEnd& operator=(const DeliveryEnd&) = delete;

private:
    SVC_TBXKeyValueObservingHelper& helper_;
};

std::shared_ptr<SVC_TBXKeyValueObservingHelper> SVC_TBXKeyValueObservingHelper::helperWithObserver(
    const std::shared_ptr<TBXKeyValueObservable>& target, std::string keyPath, Delivery delivery, Value userInfo,
    TBXKeyValueObservingOptions options, std::string observerDescription, std::string selectorName)
{
    auto helper = std::make_shared<SVC_TBXKeyValueObservingHelper>(PassKey{}, target, std::move(keyPath),
        std::move(delivery), std::move(userInfo), options, std::move(observerDescription), std::move(selectorName));
    // Observing can't begin in the constructor: weak_from_this() stays empty until a shared_ptr
    // owns the helper.
    helper->start();
    return helper;
}

SVC_TBXKeyValueObservingHelper::SVC_TBXKeyValueObservingHelper(PassKey, const std::shared_ptr<TBXKeyValueObservable>& target,
    std::string keyPath, Delivery delivery, Value userInfo, TBXKeyValueObservingOptions options,
    std::string observerDescription, std::string selectorName)
    : keyPath_(std::move(keyPath)), delivery_(std::move(delivery)), userInfo_(std::move(userInfo)), options_(options),
      observerDescription_(std::move(observerDescription)), selectorName_(std::move(selectorName)), target_(target)
{
}

void SVC_TBXKeyValueObservingHelper::start()
{
    std::lock_guard lock(mutex_);
    std::shared_ptr<TBXKeyValueObservable> target = target_.lock();
    platform::ObservableProperty<Value>* property = target ? target->observablePropertyForKeyPath(keyPath_) : nullptr;
    if (!property)
        return;
    // The callback holds the helper weakly because the helper owns the observation; a strong
    // capture would be a cycle and the destructor would never run. The locked `self` keeps the
    // helper alive until deliver() returns.
    observation_ = property->observe([weakSelf = weak_from_this()](const platform::ObservableProperty<Value>::Change& change) {
        if (auto self = weakSelf.lock())
            self->deliver(&change.oldValue, change.newValue);
    });
}

void SVC_TBXKeyValueObservingHelper::deliverInitialChange()
{
    if (!(options_ & kTBXKeyValueObservingOptionInitial))
        return;
    std::shared_ptr<TBXKeyValueObservable> target;
    {
        std::lock_guard lock(mutex_);
        if (!observation_)
            return;
        target = target_.lock();
    }
    // mutex_ is released by now because deliver() locks it again and it is not recursive. The null
    // old value means no "old" entry, even when that option is set.
    if (platform::ObservableProperty<Value>* property = target ? target->observablePropertyForKeyPath(keyPath_) : nullptr)
        deliver(nullptr, property->get());
}

void SVC_TBXKeyValueObservingHelper::deregister()
{
    // Declared outside the locked block so that the observation is destroyed after mutex_ is
    // released and the wait is over.
    platform::ObservableProperty<Value>::Observation observation;
    {
        std::unique_lock lock(mutex_);
        registered_ = false;
        target_.reset();
        observation = std::move(observation_);
        // A delivery on this thread is the observer stopping from inside it: it cannot be waited for.
        const std::thread::id self = std::this_thread::get_id();
        // The wait releases mutex_, which DeliveryEnd needs to remove its entry. With entries {A,
        // B}, a call on thread A goes on once B is gone; a call on thread C waits for both. An
        // empty list passes at once.
        deliveryEnded_.wait(lock, [&] {
            return std::all_of(delivering_.begin(), delivering_.end(), [&](std::thread::id id) { return id == self; });
        });
    }
}

void SVC_TBXKeyValueObservingHelper::deliver(const Value* oldValue, const Value& newValue)
{
    std::shared_ptr<TBXKeyValueObservable> target;
    {
        std::lock_guard lock(mutex_);
        if (!registered_)
            return;
        target = target_.lock();
        delivering_.push_back(std::this_thread::get_id());
    }
    const DeliveryEnd end(*this);
    Dictionary change{{kTBXKeyValueChangeKindKey, kTBXKeyValueChangeSetting}};
    if (options_ & kTBXKeyValueObservingOptionNew)
        change.set(kTBXKeyValueChangeNewKey, newValue);
    if (oldValue && (options_ & kTBXKeyValueObservingOptionOld))
        change.set(kTBXKeyValueChangeOldKey, *oldValue);
    // Runs without mutex_, so the observer may call deregister() or description() from here.
    delivery_(SVC_TBXKeyValueChangeNotification(keyPath_, std::move(target), userInfo_, std::move(change)));
}

std::string SVC_TBXKeyValueObservingHelper::description() const
{
    std::shared_ptr<TBXKeyValueObservable> target;
    {
        std::lock_guard lock(mutex_);
        target = target_.lock();
    }
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(target.get()));
    return "SVC_TBXKeyValueObservingHelper <observer = " + observerDescription_ + " keypath = " + keyPath_
        + " target = " + address + " selector = " + selectorName_ + ">";
}
