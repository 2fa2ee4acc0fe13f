#pragma once
// DispatchGroup: counts outstanding work, so a caller can wait for all of it or be told when it is
// done. Work joins with enter() (or async()) and leaves with leave(); when the count falls to zero,
// every notify() block given so far is queued on its queue, once. notify() on an empty group queues
// the block at once (it still runs asynchronously).
//
// Thread: any.
//
// Usage:
//   auto group = DispatchGroup::create();
//   group->async(*DispatchQueue::global(), [] { fetchA(); });
//   group->enter(); startFetchB([group] { group->leave(); });
//   group->notify(DispatchQueue::main(), [] { allFetched(); });

#include "platform/core/DispatchQueue.h"
#include "platform/core/ThreadAnnotations.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

class DispatchGroup : public std::enable_shared_from_this<DispatchGroup> {
public:
    static std::shared_ptr<DispatchGroup> create();

    void enter();
    // Requires: an enter() not yet left.
    void leave();
    // enter(), then `task` on `queue`, then leave().
    void async(DispatchQueue& queue, DispatchQueue::Task task);
    // Queues `task` on `queue` once the group is empty.
    void notify(std::shared_ptr<DispatchQueue> queue, DispatchQueue::Task task);
    // Blocks until the group is empty or `timeoutSeconds` of real time passed (negative: no limit).
    // Returns whether the group became empty. Requires: not on a queue the members need.
    bool wait(double timeoutSeconds = -1);

private:
    DispatchGroup() = default;

    std::mutex mutex_;
    std::condition_variable empty_;
    // State below is protected by mutex_.
    int count_ GUARDED_BY(mutex_) = 0;
    std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchQueue::Task>> notifications_ GUARDED_BY(mutex_);
};

} // namespace platform
