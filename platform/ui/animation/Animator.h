#pragma once
// Animator: moves layer animations through their life cycle as the clock advances. Layers with
// animations register here; tick() tells their delegates which animations started and ended and
// runs work deferred to the next frame (completions of view animation blocks that animated nothing).
//
// tick() runs by itself: whenever a ManualClock is moved (it listens to the current clock while
// anything is pending), once per frame of a DisplayLink, and on the current run loop when deferred
// work is waiting or an animation is due to end, so completions arrive even with no display link.
// Tests may also call it.
//
// Thread: main thread.

#include <functional>
#include <memory>
#include <vector>

namespace platform {

class Clock;
class Layer;

class Animator {
public:
    static Animator& shared();

    // Watches `layer`'s animations; `endTime` is when the one just added ends (clock seconds,
    // infinity for one that repeats for ever).
    void track(const std::shared_ptr<Layer>& layer, double endTime);
    // Runs `work` at the next tick.
    void deferToNextTick(std::function<void()> work);
    // Advances every tracked layer to the clock's current time, then runs deferred work.
    void tick();
    // Whether a layer still has animations or work is waiting.
    bool isIdle() const;
    // Whether what comes to rest soon has: no work is waiting and no animation that ends within
    // `horizonSeconds` of the clock's time is still running. Animations that repeat for ever or for
    // longer (a spinner, a pulse) are not counted.
    bool isSettled(double horizonSeconds) const;

private:
    Animator() = default;
    void listenToClock();
    void stopListening();

    std::vector<std::weak_ptr<Layer>> layers_;
    std::vector<std::function<void()>> deferred_;
    std::shared_ptr<Clock> clock_;
    int listenerToken_ = 0;
    bool ticking_ = false;
};

} // namespace platform
