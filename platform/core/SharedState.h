#pragma once
// SharedState: a piece of process-wide state — a cache, a table of overrides, a set-up flag — kept
// behind a mutex of its own and reached only while that mutex is held, registered with
// SharedInstances when it is made so that resetAll() puts it back as a fresh process has it.
//
//   struct DefaultZoneState {
//       std::optional<TimeZone> override;
//       std::optional<TimeZone> fromEnvironment;
//   };
//   static SharedState<DefaultZoneState> state;
//
//   void TimeZone::setDefaultTimeZone(std::optional<TimeZone> zone)
//   {
//       state.with([&](DefaultZoneState& s) { s.override = std::move(zone); });
//   }
//
// Meant to be a function-local static (or one at namespace scope; inside a NeverDestroyed where
// threads may use it while the process exits): the registration holds its address.
//
// Thread: any. The lock is not recursive: what runs under it must not use the same state again, and
// should not call out (callbacks, notifications) where a caller could come back to it.

#include "platform/core/SharedInstances.h"
#include "platform/core/ThreadAnnotations.h"

#include <concepts>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace platform {

template <class T>
class SharedState {
public:
    // resetAll() puts a value-initialised T in place under the lock. The value it replaces is
    // destroyed after the lock is released: its destructor may reach for this state again.
    SharedState()
        requires std::is_default_constructible_v<T> && std::is_move_assignable_v<T>
    {
        // The value taken out is a temporary of the full expression, so it outlives with()'s lock.
        SharedInstances::add([this] { with([](T& value) { return std::exchange(value, T()); }); });
    }
    // resetAll() calls `reset` with the value under the lock, for an owner whose fresh state is more
    // than a value-initialised T (hooks it installed elsewhere to remove, say).
    template <std::invocable<T&> Reset>
    explicit SharedState(Reset reset)
    {
        SharedInstances::add([this, reset = std::move(reset)] { with(reset); });
    }
    SharedState(const SharedState&) = delete;
    SharedState& operator=(const SharedState&) = delete;

    // Calls `use` with the value while holding the lock, and returns what it returns. Nothing of
    // the state leaves the lock by reference: `use` returns a value (a copy of what it read).
    template <std::invocable<T&> Use>
    std::invoke_result_t<Use, T&> with(Use&& use)
    {
        static_assert(!std::is_reference_v<std::invoke_result_t<Use, T&>>,
                      "a reference into the state would be used after its lock is released");
        std::lock_guard lock(mutex_);
        return std::invoke(std::forward<Use>(use), value_);
    }

private:
    std::mutex mutex_;
    // State below is protected by mutex_.
    T value_ GUARDED_BY(mutex_){};
};

} // namespace platform
