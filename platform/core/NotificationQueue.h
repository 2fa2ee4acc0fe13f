#pragma once
// NotificationQueue: posts notifications later, on a run loop, through a notification centre.
// PostingStyle::ASAP posts at the loop's next turn; Now posts at once. A notification enqueued while
// an equal one waits is dropped when coalescing asks for it: by name, by sender, or both.
//
// Thread: the run loop's (enqueue from that thread; posts happen there).
//
// Usage:
//   NotificationQueue::defaultQueue().enqueue(Notification("ZVRAppReadyToConfigureSDKNotification"),
//       NotificationQueue::PostingStyle::ASAP);

#include "platform/core/NotificationCenter.h"

#include <memory>
#include <vector>

namespace platform {

class RunLoop;

class NotificationQueue {
public:
    enum class PostingStyle { ASAP, Now };
    enum class Coalescing : unsigned { None = 0, OnName = 1, OnSender = 2, OnNameAndSender = 3 };

    NotificationQueue(NotificationCenter& center, std::shared_ptr<RunLoop> loop);
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    // The calling thread's queue, posting to the default centre on the thread's run loop.
    static NotificationQueue& defaultQueue();

    void enqueue(Notification notification, PostingStyle style,
        Coalescing coalescing = Coalescing::OnNameAndSender);
    // Drops waiting notifications that match `notification` the way `coalescing` says.
    void dequeueNotificationsMatching(const Notification& notification, Coalescing coalescing);

private:
    struct Pending;
    std::shared_ptr<Pending> pending_;
    std::shared_ptr<RunLoop> loop_;
};

} // namespace platform
