#pragma once
// SharedInstances: the one list of the process's shared state — default objects, caches and
// stand-ins installed in place of the system's — with how to put each back as a fresh process has
// it. Tests start from a clean slate with one call instead of knowing every class that keeps some.
//
// An owner registers where its state is first made, so the list holds only what exists:
//
//   MainBundleState& mainState()
//   {
//       static MainBundleState state;
//       static const bool registered = SharedInstances::add([] {
//           std::lock_guard lock(state.mutex);
//           state.bundle.reset();
//       });
//       (void)registered;
//       return state;
//   }
//
// Thread: any. resetAll() is for test set-up and tear-down, while no other thread uses the state.

#include <functional>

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

} // namespace platform
