/*
 * Drives frames from a repeating timer whose callback reaches the link through a weak pointer.
 * Each frame stamps the time, ticks the shared animator and then calls the owner's callback.
 */
#include "platform/ui/animation/DisplayLink.h"

#include "platform/core/Clock.h"
#include "platform/ui/animation/Animator.h"

#include <algorithm>

namespace platform {

std::shared_ptr<DisplayLink> DisplayLink::make(Callback callback)
{
    return std::shared_ptr<DisplayLink>(new DisplayLink(std::move(callback)));
}

DisplayLink::~DisplayLink() { timer_.invalidate(); }

void DisplayLink::addToRunLoop(RunLoop& loop)
{
    if (!valid_)
        return;
    loop_ = loop.shared_from_this();
    schedule();
}

void DisplayLink::schedule()
{
    std::shared_ptr<RunLoop> loop = loop_.lock();
    if (!loop || !valid_)
        return;
    // A strong pointer here could let the link's own timer keep it alive.
    std::weak_ptr<DisplayLink> weak = weak_from_this();
    timer_.start(
        duration(), Timer::Repeats::Yes,
        [weak] {
            if (auto link = weak.lock())
                link->frame();
        },
        *loop);
}

void DisplayLink::frame()
{
    // While paused the timer keeps firing, but the frame does nothing, so this link does not tick
    // the animator either.
    if (!valid_ || paused_)
        return;
    timestamp_ = Clock::current().monotonicSeconds();
    Animator::shared().tick();
    // Held for the call: the callback may drop the last other reference to this link.
    std::shared_ptr<DisplayLink> protector = shared_from_this();
    if (callback_)
        callback_(*this);
}

void DisplayLink::invalidate()
{
    valid_ = false;
    timer_.invalidate();
    callback_ = nullptr;
}

void DisplayLink::setPreferredFramesPerSecond(int fps)
{
    framesPerSecond_ = std::clamp(fps, 1, 120);
    // The timer took its interval when it started, so a new rate needs a restart.
    if (timer_.isValid())
        schedule();
}

} // namespace platform
