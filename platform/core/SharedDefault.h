#pragma once
// SharedDefault: a process-wide default object — the shared session, the default file manager, the
// installed clock — made by its maker on first use under a lock of its own, replaceable by tests,
// and put back by SharedInstances::resetAll():
//
//   std::shared_ptr<Keychain> Keychain::defaultKeychain()
//   {
//       return defaultKeychainSlot().get();
//   }
//
// where the owner keeps the slot as a function-local static:
//
//   static SharedDefault<Keychain> keychain([] { return std::make_shared<Keychain>(...); });
//
// An object that threads may still use while the process exits (the clock, the log, the main
// queue) is kept in a NeverDestroyed<SharedDefault<T>> instead: static destruction never reaches
// it, and its storage stays reachable from static memory, so the leak check does not report it.
//
// Thread: any. The maker runs under the slot's lock: it must not use the same slot.

#include "platform/core/SharedInstances.h"

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

namespace platform {

// What SharedInstances::resetAll() does to a SharedDefault.
enum class OnResetAll {
    // Forgets the object in force, made or replaced: the next use makes a fresh one, as a new
    // process would.
    MakeAgain,
    // Takes back a replacement; the object made first stays for the whole process (one that others
    // tell apart by its address, or whose making registers it somewhere once).
    KeepFirstMade,
    // Leaves it as it is: tests install and put it back themselves, around resetAll() calls that
    // stand for a restart (the clock, the log sink).
    Untouched,
};

template <class T>
class SharedDefault {
public:
    using Make = std::function<std::shared_ptr<T>()>;

    explicit SharedDefault(Make make, OnResetAll onResetAll = OnResetAll::MakeAgain)
        : make_(std::move(make)), onResetAll_(onResetAll)
    {
        if (onResetAll_ != OnResetAll::Untouched)
            SharedInstances::add([this] { putBack(); });
    }
    SharedDefault(const SharedDefault&) = delete;
    SharedDefault& operator=(const SharedDefault&) = delete;

    // The object in force: a replacement, or the one the maker made (made now on first use). It is
    // what the maker returned even when that was null: a failed making is not tried at every use.
    std::shared_ptr<T> get()
    {
        std::lock_guard lock(mutex_);
        return inForce();
    }

    // Puts `object` in force until the next replace() or resetAll(), and returns the one it
    // replaces (null where none was made yet). Null puts the default back: made afresh on next
    // use, or with KeepFirstMade the first one made.
    std::shared_ptr<T> replace(std::shared_ptr<T> object)
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<T> previous = std::exchange(object_, std::move(object));
        const bool wasInForce = std::exchange(inForce_, object_ != nullptr);
        return wasInForce ? previous : nullptr;
    }

    // Calls `use` with the object in force while holding the lock, for an owner whose uses must not
    // overlap a replacement (a log sink is written to one record at a time).
    template <std::invocable<const std::shared_ptr<T>&> Use>
    decltype(auto) withLock(Use&& use)
    {
        std::lock_guard lock(mutex_);
        return std::forward<Use>(use)(inForce());
    }

private:
    const std::shared_ptr<T>& inForce()
    {
        if (!inForce_) {
            if (onResetAll_ == OnResetAll::KeepFirstMade && firstMade_) {
                object_ = *firstMade_;
            } else {
                object_ = make_();
                if (onResetAll_ == OnResetAll::KeepFirstMade)
                    firstMade_ = object_;
            }
            inForce_ = true;
        }
        return object_;
    }

    void putBack()
    {
        std::shared_ptr<T> dropped;
        {
            std::lock_guard lock(mutex_);
            dropped = std::exchange(object_, nullptr);
            inForce_ = false;
        }
        // Released outside the lock: its destructor may reach for this default again.
    }

    std::mutex mutex_;
    const Make make_;
    const OnResetAll onResetAll_;
    std::shared_ptr<T> object_;
    bool inForce_ = false;
    std::optional<std::shared_ptr<T>> firstMade_;
};

// Keeps a T in static storage and never destroys it: for state used by threads that outlive static
// destruction. What the T holds stays reachable through the storage, so it is not reported as a
// leak. Meant to be a function-local static.
template <class T>
class NeverDestroyed {
public:
    template <class... Args>
    explicit NeverDestroyed(Args&&... args)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& operator*() noexcept { return *get(); }
    T* operator->() noexcept { return get(); }
    T* get() noexcept { return std::launder(reinterpret_cast<T*>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace platform
