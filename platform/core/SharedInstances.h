#pragma once
// SharedInstances: the one list of the process's shared state — default objects, caches and
// stand-ins installed in place of the system's — with how to put each back as a fresh process has
// it. Tests start from a clean slate with one call instead of knowing every class that keeps some.
//
// An owner keeps its state in a SharedInstance, made where the state is first needed, so the list
// holds only what exists:
//
//   PlaceState& placeState()
//   {
//       static SharedInstance<PlaceState> state([](PlaceState& s) {
//           s.stored.clear(); // what a fresh process keeps of the rest stays
//       });
//       return *state;
//   }
// State that threads share keeps a lock of its own: it goes in a SharedState (SharedState.h).
//
// A state that is put back by assigning a fresh value needs no reset of its own:
// `static SharedInstance<Counters> counters;`. A shared object is made by a function, at first and
// again after each resetAll():
//
//   static SharedInstance<std::shared_ptr<Session>> session([] { return Session::make(); });
//
// Thread: any. resetAll() is for test set-up and tear-down, while no other thread uses the state.

#include <concepts>
#include <functional>
#include <type_traits>

namespace platform {

class SharedInstances {
public:
    SharedInstances() = delete;

    // Adds `reset`, which puts one piece of shared state back. Returns true, for initialising the
    // function-local static that keeps a registration to once.
    static bool add(std::function<void()> reset);
    // Puts every registered piece back, the last registered first: state made from other state
    // (a settings manager over the standard defaults) goes before what it was made from.
    static void resetAll();
};

// One piece of shared state, registered with SharedInstances when it is made. Meant to be a
// function-local static (or one at namespace scope): the registration holds its address.
template <class T>
class SharedInstance {
public:
    // resetAll() assigns a value-initialised T.
    SharedInstance()
        requires std::is_default_constructible_v<T> && std::is_move_assignable_v<T>
        : SharedInstance([](T& value) { value = T(); })
    {
    }
    // resetAll() calls `reset` with the value, which puts it back (taking any lock it needs).
    template <std::invocable<T&> Reset>
    explicit SharedInstance(Reset reset)
    {
        SharedInstances::add([this, reset = std::move(reset)] { reset(value_); });
    }
    // The value is what `make()` returns, now and after each resetAll().
    template <std::invocable<> Make>
        requires std::assignable_from<T&, std::invoke_result_t<Make&>>
    explicit SharedInstance(Make make) : value_(make())
    {
        SharedInstances::add([this, make = std::move(make)]() mutable { value_ = make(); });
    }
    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;

    T& operator*() noexcept { return value_; }
    T* operator->() noexcept { return &value_; }

private:
    T value_{};
};

} // namespace platform
