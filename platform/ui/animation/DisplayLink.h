#pragma once
// DisplayLink: a callback once per frame on a run loop, the way screen refreshes drive drawing and
// animation. Each frame first advances the layer animations (Animator::tick), then calls the
// callback, so what the callback reads or renders matches the frame's time.
//
// Frames come from a repeating timer on the run loop at `preferredFramesPerSecond` (default 60), in
// clock time: under a ManualClock, advancing the clock by 1/60 s gives one frame on the loop's next
// turn.
//
// Life cycle: 1. Made (no frames)  2. Added to a run loop (frames, unless paused)  3. Invalidated
// (no more frames, for good). Destroying it invalidates it.
//
//   auto link = DisplayLink::make([](DisplayLink& l) { redraw(l.timestamp()); });
//   link->addToRunLoop(RunLoop::main());
//
// Thread: the run loop's thread.

#include "platform/core/RunLoop.h"

#include <functional>
#include <memory>

namespace platform {

class DisplayLink : public std::enable_shared_from_this<DisplayLink> {
public:
    using Callback = std::function<void(DisplayLink&)>;
    static std::shared_ptr<DisplayLink> make(Callback callback);
    ~DisplayLink();
    DisplayLink(const DisplayLink&) = delete;
    DisplayLink& operator=(const DisplayLink&) = delete;

    // Starts frames on `loop`. A link is on one loop at a time; adding again moves it.
    void addToRunLoop(RunLoop& loop);
    void invalidate();
    bool isValid() const { return valid_; }
    bool isPaused() const { return paused_; }
    void setPaused(bool paused) { paused_ = paused; }
    int preferredFramesPerSecond() const { return framesPerSecond_; }
    // Clamped to 1 ... 120; takes effect at once when running.
    void setPreferredFramesPerSecond(int fps);

    // Clock time of the frame being delivered, and the time between frames.
    double timestamp() const { return timestamp_; }
    double duration() const { return 1.0 / framesPerSecond_; }

private:
    explicit DisplayLink(Callback callback) : callback_(std::move(callback)) {}
    void schedule();
    void frame();

    Callback callback_;
    Timer timer_;
    std::weak_ptr<RunLoop> loop_;
    bool valid_ = true;
    bool paused_ = false;
    int framesPerSecond_ = 60;
    double timestamp_ = 0;
};

} // namespace platform
