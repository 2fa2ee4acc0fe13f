#pragma once
// FakeReachabilitySource: reachability facts set by the test. Targets not set are unreachable;
// announceChange() tells the observers, on the calling thread, that something may have changed.
//
//   auto fake = std::make_shared<FakeReachabilitySource>();
//   auto previous = Reachability::setSourceForTesting(fake);
//   fake->setFlags("example.com", kReachabilityFlagReachable);
//   fake->announceChange();
//
// Thread: any.

#include "platform/net/Reachability.h"

#include <map>
#include <mutex>

namespace platform::testing {

class FakeReachabilitySource final : public ReachabilitySource {
public:
    void setFlags(const std::string& target, ReachabilityFlags flags)
    {
        std::lock_guard lock(mutex_);
        flags_[target] = flags;
    }
    void announceChange()
    {
        std::lock_guard calls(callMutex_);
        for (auto& [token, observer] : observers_)
            observer();
    }

    ReachabilityFlags flagsForTarget(const std::string& target) override
    {
        std::lock_guard lock(mutex_);
        auto it = flags_.find(target);
        return it == flags_.end() ? 0 : it->second;
    }
    int addChangeObserver(std::function<void()> changed) override
    {
        std::lock_guard calls(callMutex_);
        observers_[nextToken_] = std::move(changed);
        return nextToken_++;
    }
    void removeChangeObserver(int token) override
    {
        std::lock_guard calls(callMutex_);
        observers_.erase(token);
    }

private:
    std::mutex mutex_;
    std::map<std::string, ReachabilityFlags> flags_;
    std::recursive_mutex callMutex_;
    std::map<int, std::function<void()>> observers_;
    int nextToken_ = 1;
};

} // namespace platform::testing
