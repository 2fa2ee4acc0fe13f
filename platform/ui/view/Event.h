#pragma once
// Touch and Event: what a finger does on the screen, as the window delivers it.
//
// A Touch lives from touch-down to touch-up (or cancel) and keeps the view that was hit when it
// began; its location is kept in window coordinates and converted on request. An Event carries the
// touches that changed in one step together with every touch still on the screen.
//
// Thread: main thread.

#include "platform/graphics/Geometry.h"

#include <memory>
#include <vector>

namespace platform {

class View;
class Window;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class Touch {
public:
    Touch(std::shared_ptr<Window> window, std::shared_ptr<View> view, Point location, int tapCount, double timestamp);

    TouchPhase phase() const { return phase_; }
    int tapCount() const { return tapCount_; }
    double timestamp() const { return timestamp_; }
    std::shared_ptr<View> view() const { return view_.lock(); }
    std::shared_ptr<Window> window() const { return window_.lock(); }
    // The location in `view`'s coordinates (nullptr: the window's).
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;

    // Used by the window as the finger moves.
    void update(TouchPhase phase, Point location, double timestamp);

private:
    std::weak_ptr<Window> window_;
    std::weak_ptr<View> view_;
    Point location_;
    Point previous_;
    TouchPhase phase_ = TouchPhase::Began;
    int tapCount_;
    double timestamp_;
};

class Event {
public:
    Event(std::vector<std::shared_ptr<Touch>> all, double timestamp) : all_(std::move(all)), timestamp_(timestamp) {}
    const std::vector<std::shared_ptr<Touch>>& allTouches() const { return all_; }
    // The touches that began on `view` (or one of its subviews).
    std::vector<std::shared_ptr<Touch>> touchesForView(const View& view) const;
    double timestamp() const { return timestamp_; }

private:
    std::vector<std::shared_ptr<Touch>> all_;
    double timestamp_;
};

using TouchSet = std::vector<std::shared_ptr<Touch>>;

} // namespace platform
