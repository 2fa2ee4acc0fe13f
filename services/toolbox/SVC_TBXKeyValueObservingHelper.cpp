/*
 * Ties one property observation to one delivery callback. The factory builds the helper and
 * start() subscribes it; from then on each change passes through deliver(), which builds a
 * dictionary shaped by the options and calls the delivery. When the target is gone or lacks the
 * key path there is no observation, and deliverInitialChange() then stays silent too.
 */
#include "services/toolbox/SVC_TBXKeyValueObservingHelper.h"

#include <cstdio>

using platform::Dictionary;
using platform::Value;

std::shared_ptr<SVC_TBXKeyValueObservingHelper> SVC_TBXKeyValueObservingHelper::helperWithObserver(
    const std::shared_ptr<TBXKeyValueObservable>& target, std::string keyPath, Delivery delivery, Value userInfo,
    TBXKeyValueObservingOptions options, std::string observerDescription, std::string selectorName)
{
    auto helper = std::make_shared<SVC_TBXKeyValueObservingHelper>(PassKey{}, target, std::move(keyPath),
        std::move(delivery), std::move(userInfo), options, std::move(observerDescription), std::move(selectorName));
    // Subscribing waits until make_shared has returned: weak_from_this() is still empty inside the
    // constructor, so a callback made there could never lock the helper.
    helper->start();
    return helper;
}

SVC_TBXKeyValueObservingHelper::SVC_TBXKeyValueObservingHelper(PassKey, const std::shared_ptr<TBXKeyValueObservable>& target,
    std::string keyPath, Delivery delivery, Value userInfo, TBXKeyValueObservingOptions options,
    std::string observerDescription, std::string selectorName)
    : target_(target), keyPath_(std::move(keyPath)), delivery_(std::move(delivery)), userInfo_(std::move(userInfo)),
      options_(options), observerDescription_(std::move(observerDescription)), selectorName_(std::move(selectorName))
{
}

void SVC_TBXKeyValueObservingHelper::start()
{
    std::shared_ptr<TBXKeyValueObservable> target = target_.lock();
    platform::ObservableProperty<Value>* property = target ? target->observablePropertyForKeyPath(keyPath_) : nullptr;
    if (!property)
        return;
    // The helper owns the observation, so the callback holds it weakly to avoid a cycle that would
    // keep both alive.
    observation_ = property->observe([weakSelf = weak_from_this()](const platform::ObservableProperty<Value>::Change& change) {
        if (auto self = weakSelf.lock())
            self->deliver(&change.oldValue, change.newValue);
    });
}

void SVC_TBXKeyValueObservingHelper::deliverInitialChange()
{
    std::shared_ptr<TBXKeyValueObservable> target = target_.lock();
    platform::ObservableProperty<Value>* property = target ? target->observablePropertyForKeyPath(keyPath_) : nullptr;
    // The null old value means the first delivery has no "old" entry, even with the Old option
    // set.
    if (property && observation_ && (options_ & kTBXKeyValueObservingOptionInitial))
        deliver(nullptr, property->get());
}

void SVC_TBXKeyValueObservingHelper::deregister()
{
    observation_.reset();
    target_.reset();
}

void SVC_TBXKeyValueObservingHelper::deliver(const Value* oldValue, const Value& newValue) const
{
    // The kind is present whatever the options: options 3 give kind, new and old, options 1 give
    // kind and new, and 0 gives the kind alone.
    Dictionary change{{kTBXKeyValueChangeKindKey, kTBXKeyValueChangeSetting}};
    if (options_ & kTBXKeyValueObservingOptionNew)
        change.set(kTBXKeyValueChangeNewKey, newValue);
    if (oldValue && (options_ & kTBXKeyValueObservingOptionOld))
        change.set(kTBXKeyValueChangeOldKey, *oldValue);
    delivery_(SVC_TBXKeyValueChangeNotification(keyPath_, target_.lock(), userInfo_, std::move(change)));
}

std::string SVC_TBXKeyValueObservingHelper::description() const
{
    char target[32];
    std::snprintf(target, sizeof target, "%p", static_cast<const void*>(target_.lock().get()));
    return "SVC_TBXKeyValueObservingHelper <observer = " + observerDescription_ + " keypath = " + keyPath_
        + " target = " + target + " selector = " + selectorName_ + ">";
}
