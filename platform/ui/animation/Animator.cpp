/*
 * Keeps weak references to animated layers and a queue of deferred work, and moves both forward in
 * tick(). Tracking a layer or deferring work subscribes to the current clock and, where needed,
 * posts a tick on the run loop; the tick that leaves nothing pending unsubscribes again. Layers
 * are advanced before deferred work runs, so that work sees their state for the same clock time.
 */
#include "platform/ui/animation/Animator.h"

#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"
#include "platform/ui/animation/Animation.h"
#include "platform/ui/view/Layer.h"

#include <algorithm>
#include <cmath>

namespace platform {

Animator& Animator::shared()
{
    // Never deleted, so the clock listener's captured pointer stays valid.
    static Animator* animator = new Animator;
    return *animator;
}

void Animator::track(const std::shared_ptr<Layer>& layer, double endTime)
{
    bool known = std::any_of(layers_.begin(), layers_.end(), [&](const auto& w) { return w.lock() == layer; });
    if (!known)
        layers_.push_back(layer);
    listenToClock();
    if (std::isfinite(endTime)) {
        // An end time already in the past gives a delay of 0 rather than a negative one.
        double delay = std::max(0.0, endTime - Clock::current().monotonicSeconds());
        RunLoop::current().postDelayed(delay, [] { Animator::shared().tick(); });
    }
}

void Animator::deferToNextTick(std::function<void()> work)
{
    deferred_.push_back(std::move(work));
    listenToClock();
    RunLoop::current().post([] { Animator::shared().tick(); });
}

bool Animator::isIdle() const
{
    return deferred_.empty() &&
           std::none_of(layers_.begin(), layers_.end(), [](const auto& w) { return !w.expired(); });
}

bool Animator::isSettled(double horizonSeconds) const
{
    const double horizon = Clock::current().monotonicSeconds() + horizonSeconds;
    const auto endingSoon = [horizon](const std::weak_ptr<Layer>& weak) {
        const std::shared_ptr<Layer> layer = weak.lock();
        if (!layer)
            return false;
        for (const std::string& key : layer->animationKeys()) {
            const std::shared_ptr<Animation> animation = layer->animationForKey(key);
            // At time 10 with a horizon of 1, an animation ending at 10.5 still counts as running
            // and one ending at 12 does not; an infinite end never does.
            if (animation && !animation->hasStopped() && animation->endTime() <= horizon)
                return true;
        }
        return false;
    };
    return deferred_.empty() && std::none_of(layers_.begin(), layers_.end(), endingSoon);
}

void Animator::tick()
{
    // A delegate or completion may move the clock again; that nested tick is folded into this one.
    if (ticking_)
        return;
    ticking_ = true;
    const double now = Clock::current().monotonicSeconds();
    // Copied first: callbacks may add animations to other layers while this runs.
    std::vector<std::weak_ptr<Layer>> layers = layers_;
    for (const auto& weak : layers)
        if (auto layer = weak.lock(); layer && !layer->advanceAnimations(now))
            std::erase_if(layers_, [&](const auto& w) { return w.lock() == layer; });
    std::erase_if(layers_, [](const auto& w) { return w.expired(); });
    std::vector<std::function<void()>> work;
    // Swapped out first, so work deferred by a running function waits for the next tick and cannot
    // disturb this loop.
    work.swap(deferred_);
    for (auto& fn : work)
        fn();
    ticking_ = false;
    if (isIdle())
        stopListening();
}

void Animator::listenToClock()
{
    std::shared_ptr<Clock> current = Clock::currentShared();
    if (clock_ == current)
        return;
    // The listener is removed from the old clock before clock_ changes, because the token belongs
    // to that clock.
    stopListening();
    clock_ = current;
    listenerToken_ = clock_->addChangeListener([this] { tick(); });
}

void Animator::stopListening()
{
    if (clock_)
        clock_->removeChangeListener(listenerToken_);
    clock_.reset();
    listenerToken_ = 0;
}

} // namespace platform
