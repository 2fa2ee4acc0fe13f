/*
 * Keeps observers in a list guarded by a mutex and delivers each post from a snapshot of the
 * matching ones. Blocks run without the lock, so an observer may register, remove or post from
 * inside its call. Removal both erases an entry and flags it, which is how a post already under
 * way learns of it.
 */
#include "platform/core/NotificationCenter.h"

#include "platform/core/DispatchQueue.h"

#include <algorithm>
#include <atomic>

namespace platform {

// Shared by the list, running posts and queued blocks, so it can outlive its removal from the
// list. Only `removed` changes once the entry is listed, which is why it alone is atomic.
struct NotificationCenter::Entry {
    std::uint64_t id = 0;
    std::string name;
    const void* sender = nullptr;
    const void* target = nullptr; // null for block observers
    // Tracks the token for a block observer and the target for a target observer.
    std::weak_ptr<void> alive;
    std::shared_ptr<DispatchQueue> queue;
    Block block;
    std::atomic<bool> removed{false};

    bool matches(const Notification& n) const
    {
        return (name.empty() || name == n.name()) && (!sender || sender == n.sender());
    }
    bool isLive() const { return !removed && !alive.expired(); }
};

NotificationCenter::Token::~Token()
{
    // The lock fails once the centre is gone, because self_ went with it.
    if (std::shared_ptr<NotificationCenter*> center = center_.lock()) {
        std::uint64_t id = id_;
        (*center)->removeEntries([id](const Entry& e) { return e.id == id; });
    }
}

NotificationCenter::NotificationCenter() : self_(std::make_shared<NotificationCenter*>(this)) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: observers may unregister from static destructors.
    static auto* center = new NotificationCenter();
    return *center;
}

std::shared_ptr<NotificationCenter::Token> NotificationCenter::addObserver(
    std::string name, const void* sender, std::shared_ptr<DispatchQueue> queue, Block block)
{
    // The id is taken under a lock of its own because the token needs it, and the entry in turn
    // needs the token.
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = nextId_++;
    }
    std::shared_ptr<Token> token(new Token(self_, id));
    auto entry = std::make_shared<Entry>();
    entry->id = id;
    entry->name = std::move(name);
    entry->sender = sender;
    entry->alive = token;
    entry->queue = std::move(queue);
    entry->block = std::move(block);
    // Declared after `token`: if push_back throws, the mutex is released before the token's
    // destructor locks it again.
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    return token;
}

std::uint64_t NotificationCenter::addEntry(std::string name, const void* sender, const void* target,
    std::weak_ptr<void> alive, std::shared_ptr<DispatchQueue> queue, Block block)
{
    auto entry = std::make_shared<Entry>();
    entry->name = std::move(name);
    entry->sender = sender;
    entry->target = target;
    entry->alive = std::move(alive);
    entry->queue = std::move(queue);
    entry->block = std::move(block);
    std::lock_guard lock(mutex_);
    entry->id = nextId_++;
    entries_.push_back(entry);
    return entry->id;
}

void NotificationCenter::removeObserver(const std::shared_ptr<Token>& token)
{
    if (!token)
        return;
    std::uint64_t id = token->id_;
    removeEntries([id](const Entry& e) { return e.id == id; });
}

void NotificationCenter::removeObserver(const void* target)
{
    // Block observers have a null target, so letting null through would remove all of them.
    if (target)
        removeEntries([target](const Entry& e) { return e.target == target; });
}

void NotificationCenter::removeObserver(const void* target, std::string_view name, const void* sender)
{
    if (!target)
        return;
    // Naming a notification leaves an observation registered for every name in place, as its
    // stored name is empty.
    removeEntries([&](const Entry& e) {
        return e.target == target && (name.empty() || e.name == name) && (!sender || e.sender == sender);
    });
}

// `match` runs with mutex_ held, so it must not call back into the centre.
void NotificationCenter::removeEntries(const std::function<bool(const Entry&)>& match)
{
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
        if (!match(*e))
            return false;
        // A post that took this entry already skips it from now on.
        e->removed = true;
        return true;
    });
}

void NotificationCenter::post(const Notification& notification)
{
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        // Dead observers leave as a side effect of posting.
        std::erase_if(entries_, [](const std::shared_ptr<Entry>& e) { return e->alive.expired(); });
        for (const std::shared_ptr<Entry>& entry : entries_)
            if (entry->matches(notification))
                matching.push_back(entry);
    }
    // No member access below: an observer may destroy this centre.
    for (const std::shared_ptr<Entry>& entry : matching) {
        // Checked again just before the call: if A and B both matched and A's block removes B, B
        // is skipped here.
        if (!entry->isLive())
            continue;
        if (entry->queue) {
            // The captured copy of the notification keeps the sender alive until the block runs.
            // Liveness is tested once more there, since the observer may leave while the block
            // waits.
            entry->queue->async([entry, notification] {
                if (entry->isLive())
                    entry->block(notification);
            });
        } else {
            // An exception here also ends the loop, so later observers miss this post.
            entry->block(notification);
        }
    }
}

} // namespace platform
