#include "services/toolbox/SVC_TBXKeyValueObservingCenter.h"

SVC_TBXKeyValueObservingCenter& SVC_TBXKeyValueObservingCenter::defaultCenter()
{
    // Never destroyed: objects made before its first use go after it at exit, and may still stop
    // observing on their way out.
    static SVC_TBXKeyValueObservingCenter* const center = new SVC_TBXKeyValueObservingCenter;
    return *center;
}

void SVC_TBXKeyValueObservingCenter::add(Key key, std::shared_ptr<SVC_TBXKeyValueObservingHelper> helper)
{
    std::shared_ptr<SVC_TBXKeyValueObservingHelper> replaced;
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<SVC_TBXKeyValueObservingHelper>& slot = helpers_[std::move(key)];
        replaced = std::exchange(slot, helper);
    }
    if (replaced)
        replaced->deregister();
    helper->deliverInitialChange();
}

void SVC_TBXKeyValueObservingCenter::remove(const void* observer, const std::optional<Key>& key)
{
    std::vector<std::shared_ptr<SVC_TBXKeyValueObservingHelper>> taken;
    {
        std::lock_guard lock(mutex_);
        for (auto it = helpers_.begin(); it != helpers_.end();) {
            if (it->first.observer == observer && (!key || it->first == *key)) {
                taken.push_back(std::move(it->second));
                it = helpers_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: a deregistering helper may be delivering on another thread.
    for (const auto& helper : taken)
        helper->deregister();
}

std::size_t SVC_TBXKeyValueObservingCenter::registrationCountForTesting() const
{
    std::lock_guard lock(mutex_);
    return helpers_.size();
}
