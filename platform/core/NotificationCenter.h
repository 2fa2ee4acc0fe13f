#pragma once
// NotificationCenter: named broadcasts. A post is delivered synchronously on the posting thread to
// the matching observers, in the order they registered; an exception thrown by an observer reaches
// the poster. An observer matches by name (empty: every name) and by sender (null: any sender).
//
// Two flavours of observer, both held weakly:
//   - block observers: addObserver(name, sender, queue, block) returns a token; the observation lasts
//     while the token lives or until removeObserver(token). With a queue, the block runs there instead.
//   - target observers: addObserver(target, &Target::method, name, sender) with a std::shared_ptr
//     target; a destroyed target is skipped, and a target is kept alive while it is being called.
//
// Removal is safe at any time, during delivery too: an observer removed during a post is not called
// by the rest of it. Observers added during a post are not called by that post.
//
// Thread: any. Posts from several threads are delivered independently.
//
// Usage:
//   auto token = NotificationCenter::defaultCenter().addObserver("ZEPlaceManagerDidAddFavouriteNotification",
//       nullptr, nullptr, [](const Notification& n) { reload(); });
//   NotificationCenter::defaultCenter().post("ZEPlaceManagerDidAddFavouriteNotification", place);

#include "platform/core/Value.h"
#include "platform/core/ThreadAnnotations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace platform {

class DispatchQueue;

class Notification {
public:
    Notification(std::string name, Dictionary userInfo = {}) : name_(std::move(name)), userInfo_(std::move(userInfo)) {}
    template <typename T>
    Notification(std::string name, std::shared_ptr<T> object, Dictionary userInfo = {})
        : name_(std::move(name)), object_(std::move(object)), objectType_(typeid(T)), userInfo_(std::move(userInfo))
    {
    }

    const std::string& name() const { return name_; }
    const Dictionary& userInfo() const { return userInfo_; }
    // The sender's identity (null when none), for comparisons.
    const void* sender() const { return object_.get(); }
    // The sender as a T, or null when there is none or it was posted as another type.
    template <typename T>
    std::shared_ptr<T> object() const
    {
        if (!object_ || objectType_ != std::type_index(typeid(T)))
            return nullptr;
        return std::static_pointer_cast<T>(object_);
    }

private:
    std::string name_;
    std::shared_ptr<void> object_;
    std::type_index objectType_ = typeid(void);
    Dictionary userInfo_;
};

class NotificationCenter {
public:
    using Block = std::function<void(const Notification&)>;
    // Keeps a block observation alive; owned by the caller.
    class Token {
    public:
        ~Token();
        Token(const Token&) = delete;
        Token& operator=(const Token&) = delete;

    private:
        friend class NotificationCenter;
        Token(std::weak_ptr<NotificationCenter*> center, std::uint64_t id) : center_(std::move(center)), id_(id) {}
        std::weak_ptr<NotificationCenter*> center_;
        std::uint64_t id_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    static NotificationCenter& defaultCenter();

    // Observes posts named `name` (empty: all) from `sender` (null: any) with `block`, run on the posting
    // thread, or queued on `queue` when given. The observation ends when the returned token is destroyed.
    [[nodiscard]] std::shared_ptr<Token> addObserver(
        std::string name, const void* sender, std::shared_ptr<DispatchQueue> queue, Block block);

    // Observes with `method` of `target`, held weakly.
    template <typename T>
    void addObserver(const std::shared_ptr<T>& target, void (T::*method)(const Notification&), std::string name,
        const void* sender = nullptr)
    {
        std::weak_ptr<T> weak = target;
        addEntry(std::move(name), sender, target.get(), weak, nullptr, [weak, method](const Notification& n) {
            if (std::shared_ptr<T> protector = weak.lock())
                ((*protector).*method)(n);
        });
    }

    // Ends a block observation.
    void removeObserver(const std::shared_ptr<Token>& token);
    // Ends every observation of `target`, or those for `name` (and `sender`, when not null).
    void removeObserver(const void* target);
    void removeObserver(const void* target, std::string_view name, const void* sender = nullptr);

    void post(const Notification& notification);
    void post(std::string name) { post(Notification(std::move(name))); }
    template <typename T>
    void post(std::string name, std::shared_ptr<T> object, Dictionary userInfo = {})
    {
        post(Notification(std::move(name), std::move(object), std::move(userInfo)));
    }

private:
    struct Entry;
    std::uint64_t addEntry(std::string name, const void* sender, const void* target, std::weak_ptr<void> alive,
        std::shared_ptr<DispatchQueue> queue, Block block);
    void removeEntries(const std::function<bool(const Entry&)>& match);

    // Tokens reach the centre through this, so a token outliving its centre does nothing.
    std::shared_ptr<NotificationCenter*> self_;
    mutable std::mutex mutex_;
    // State below is protected by mutex_.
    std::vector<std::shared_ptr<Entry>> entries_ GUARDED_BY(mutex_);
    std::uint64_t nextId_ GUARDED_BY(mutex_) = 1;
};

} // namespace platform
