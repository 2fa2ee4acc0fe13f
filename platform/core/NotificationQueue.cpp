/*
 * Gathers notifications in a waiting list and posts them together from one task on the run loop.
 * The list lives in a shared state that the task holds weakly. Coalescing compares a new
 * notification with those still waiting, not with a batch already being posted.
 */
#include "platform/core/NotificationQueue.h"

#include "platform/core/RunLoop.h"

#include <algorithm>
#include <cassert>

namespace platform {

// Holds the centre by reference, so the centre must outlive it.
struct NotificationQueue::Pending {
    explicit Pending(NotificationCenter& c) : center(c) {}
    NotificationCenter& center;
    std::vector<Notification> waiting;
    bool flushScheduled = false;

    void flush()
    {
        // Cleared before posting, so an observer that enqueues during the flush schedules another
        // turn. The swap keeps that new entry out of the vector being walked.
        flushScheduled = false;
        std::vector<Notification> due;
        due.swap(waiting);
        for (const Notification& n : due)
            center.post(n);
    }
};

namespace {
bool coalesces(const Notification& a, const Notification& b, NotificationQueue::Coalescing how)
{
    unsigned bits = unsigned(how);
    // Without this, None would switch off both tests below and match everything.
    if (bits == 0)
        return false;
    bool byName = bits & unsigned(NotificationQueue::Coalescing::OnName);
    bool bySender = bits & unsigned(NotificationQueue::Coalescing::OnSender);
    return (!byName || a.name() == b.name()) && (!bySender || a.sender() == b.sender());
}
} // namespace

NotificationQueue::NotificationQueue(NotificationCenter& center, std::shared_ptr<RunLoop> loop)
    : pending_(std::make_shared<Pending>(center)), loop_(std::move(loop))
{
}

NotificationQueue::~NotificationQueue() = default;

NotificationQueue& NotificationQueue::defaultQueue()
{
    thread_local NotificationQueue queue(NotificationCenter::defaultCenter(), RunLoop::currentShared());
    return queue;
}

void NotificationQueue::enqueue(Notification notification, PostingStyle style, Coalescing coalescing)
{
    assert(loop_->isCurrent() && "a notification queue is used on its run loop's thread");
    if (style == PostingStyle::Now) {
        // Equal notifications still waiting are dropped first, or they would be posted again
        // later.
        dequeueNotificationsMatching(notification, coalescing);
        pending_->center.post(notification);
        return;
    }
    auto& waiting = pending_->waiting;
    // The earlier one keeps its place and its userInfo; userInfo is not compared.
    if (std::any_of(waiting.begin(), waiting.end(), [&](const Notification& w) { return coalesces(w, notification, coalescing); }))
        return;
    waiting.push_back(std::move(notification));
    // One task serves the whole batch: three enqueues in a turn schedule a single flush.
    if (pending_->flushScheduled)
        return;
    pending_->flushScheduled = true;
    // A queue destroyed before the turn posts nothing.
    loop_->post([weak = std::weak_ptr<Pending>(pending_)] {
        if (std::shared_ptr<Pending> pending = weak.lock())
            pending->flush();
    });
}

void NotificationQueue::dequeueNotificationsMatching(const Notification& notification, Coalescing coalescing)
{
    // A flush already scheduled stays so, and posts nothing if the list is empty by then.
    std::erase_if(pending_->waiting, [&](const Notification& w) { return coalesces(w, notification, coalescing); });
}

} // namespace platform
