#pragma once
// ObserverList<T>: the observers of one object, held weakly, notified in the order they were added.
//
// It survives re-entrancy: during forEach() an observer may remove itself or any other (a removed
// observer is not called again, even later in the same pass), add observers, start a nested forEach,
// or destroy the list itself (the pass then ends). Removal marks the entry and the list is compacted
// after the outermost pass. Observers added during a pass are called in that pass under
// ObserverListPolicy::All and not under ExistingOnly. Observers that were destroyed while registered
// are skipped and dropped.
//
// Thread: the owner's; not for use from several threads (debug builds assert).
//
// Usage:
//   class Model { ObserverList<ModelObserver> observers_; ...
//       void changed() { observers_.forEach([&](ModelObserver& o) { o.modelDidChange(*this); }); } };
//   model.addObserver(view);     // view is a std::shared_ptr<ModelObserver>
//   model.removeObserver(view.get());

#include "platform/core/ThreadChecker.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <memory>
#include <vector>

namespace platform {

enum class ObserverListPolicy { All, ExistingOnly };

template <typename T>
class ObserverList {
public:
    explicit ObserverList(ObserverListPolicy policy = ObserverListPolicy::All)
        : state_(std::make_shared<State>(policy))
    {
        // Often built on one thread and then used on another.
        threadChecker_.detach();
    }
    ~ObserverList() { state_->destroyed = true; }
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;

    // Adds `observer` last. Requires: not already in the list.
    void addObserver(const std::shared_ptr<T>& observer)
    {
        ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
        assert(observer && !hasObserver(observer.get()) && "observer added twice");
        state_->entries.push_back(Entry{observer, observer.get()});
    }

    // Removes `observer`; nothing happens when it is not in the list.
    void removeObserver(const T* observer)
    {
        ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
        auto& entries = state_->entries;
        // A live entry first: a dead observer's address may have been reused by the one removed now.
        auto it = std::find_if(entries.begin(), entries.end(),
            [&](const Entry& e) { return e.key == observer && !e.observer.expired(); });
        if (it == entries.end())
            it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == observer; });
        if (it == entries.end())
            return;
        if (state_->iterationDepth > 0)
            *it = Entry{}; // Marked; compacted after the outermost pass.
        else
            entries.erase(it);
    }

    bool hasObserver(const T* observer) const
    {
        ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
        return observer && std::any_of(state_->entries.begin(), state_->entries.end(),
                               [&](const Entry& e) { return e.key == observer && !e.observer.expired(); });
    }

    // Whether no live observer is registered.
    bool empty() const
    {
        ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
        return std::all_of(state_->entries.begin(), state_->entries.end(), [](const Entry& e) { return e.observer.expired(); });
    }

    // Removes every observer (those not yet called in a running pass are not called).
    void clear()
    {
        ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
        if (state_->iterationDepth > 0)
            std::fill(state_->entries.begin(), state_->entries.end(), Entry{});
        else
            state_->entries.clear();
    }

    // Calls `f(observer)` for each observer, in order; each is kept alive for its call.
    template <typename F>
    void forEach(F&& f)
    {
        ZE_DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
        // The state outlives this pass even when an observer destroys the list.
        std::shared_ptr<State> state = state_;
        const std::size_t existing = state->entries.size();
        ++state->iterationDepth;
        for (std::size_t i = 0; !state->destroyed && i < state->entries.size(); ++i) {
            if (state->policy == ObserverListPolicy::ExistingOnly && i >= existing)
                break;
            if (std::shared_ptr<T> protector = state->entries[i].observer.lock())
                f(*protector);
        }
        if (--state->iterationDepth == 0)
            std::erase_if(state->entries, [](const Entry& e) { return e.observer.expired(); });
    }

private:
    struct Entry {
        std::weak_ptr<T> observer;
        const T* key = nullptr;
    };
    struct State {
        explicit State(ObserverListPolicy p) : policy(p) {}
        const ObserverListPolicy policy;
        std::vector<Entry> entries;
        int iterationDepth = 0;
        bool destroyed = false;
    };

    std::shared_ptr<State> state_;
    ThreadChecker threadChecker_;
};

} // namespace platform
