#pragma once
// GestureRecognizer: watches the touches that fall on a view (or on its subviews) and turns a
// pattern of them into one action: a tap, a swipe. A view holds its recognizers
// (View::addGestureRecognizer); the window shows each touch to the recognizers of the hit view and
// of its ancestors before the view itself sees it.
//
// Life of a recognizer, per gesture:
//   1. Possible: touches arrive.  2. Recognized (its actions run; a discrete gesture ends here) or
//   Failed.  3. Back to Possible once every touch it was following has lifted.
// While `cancelsTouchesInView` is set (the default), recognition cancels the touches in the view:
// the view hears touchesCancelled instead of what would have followed.
//
// A single tap recognizer on an ancestor does not take a tap from a control (a button tapped inside
// a view that recognises taps sends its own action only).
//
//   auto swipe = SwipeGestureRecognizer::make([&](GestureRecognizer&) { toggle(); });
//   swipe->setNumberOfTouchesRequired(2);
//   swipe->setDirection(SwipeDirectionLeft);
//   container->addGestureRecognizer(swipe);
//
// Thread: main thread.

#include "platform/graphics/Geometry.h"
#include "platform/ui/view/Event.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace platform {

class View;

enum class GestureRecognizerState { Possible, Began, Changed, Ended, Cancelled, Failed };

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
public:
    using Action = std::function<void(GestureRecognizer&)>;
    virtual ~GestureRecognizer() = default;
    GestureRecognizer(const GestureRecognizer&) = delete;
    GestureRecognizer& operator=(const GestureRecognizer&) = delete;

    // Actions run in the order added, each time the gesture is recognised.
    void addTarget(Action action);
    void removeAllTargets() { actions_.clear(); }

    GestureRecognizerState state() const { return state_; }
    // The view it is attached to (nullptr before it is added to one, or after the view is gone).
    std::shared_ptr<View> view() const { return view_.lock(); }
    bool isEnabled() const { return enabled_; }
    // Disabling stops a gesture in progress (Cancelled) and ignores touches until enabled again.
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }

    // The centroid of the touches it follows (of the last ones when they have lifted), in `view`'s
    // coordinates (nullptr: the window's).
    Point locationInView(const View* view) const;
    int numberOfTouches() const { return static_cast<int>(active_.size()); }

    // Fed by the window, before the touches reach the view; the recognizer decides its state here.
    void touchesBegan(const TouchSet& touches, const Event& event);
    void touchesMoved(const TouchSet& touches, const Event& event);
    void touchesEnded(const TouchSet& touches, const Event& event);
    void touchesCancelled(const TouchSet& touches, const Event& event);

protected:
    GestureRecognizer() = default;
    // What a kind of gesture does with the touches; `active` holds every touch it follows (with
    // the place each began, in window coordinates).
    virtual void began(const TouchSet& touches) = 0;
    virtual void moved(const TouchSet& touches) = 0;
    virtual void ended(const TouchSet& touches) = 0;
    // Moves to `state`; Ended (a recognised gesture) runs the actions.
    void setState(GestureRecognizerState state);
    bool isFinished() const;

    struct Followed {
        std::shared_ptr<Touch> touch;
        Point start;
        double startTime = 0;
    };
    const std::map<Touch*, Followed>& active() const { return active_; }
    // Number of touches that began in the current gesture, lifted ones included.
    int touchesSeen() const { return touchesSeen_; }

private:
    friend class View;
    void attach(const std::shared_ptr<View>& view) { view_ = view; }
    void resetIfDone();
    // Notes where the followed fingers among `touches` are now.
    void followLocations(const TouchSet& touches);

    std::vector<Action> actions_;
    std::weak_ptr<View> view_;
    GestureRecognizerState state_ = GestureRecognizerState::Possible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
    std::map<Touch*, Followed> active_;
    int touchesSeen_ = 0;
    Point lastLocation_;
};

// One or more taps of one or more fingers that stay in place (within 10 points). With several taps
// required, each tap's count comes from the window (taps within 0.35 s of each other).
class TapGestureRecognizer : public GestureRecognizer {
public:
    static std::shared_ptr<TapGestureRecognizer> make(Action action = {});

    int numberOfTapsRequired() const { return tapsRequired_; }
    void setNumberOfTapsRequired(int taps) { tapsRequired_ = taps < 1 ? 1 : taps; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int touches) { touchesRequired_ = touches < 1 ? 1 : touches; }

protected:
    TapGestureRecognizer() = default;
    void began(const TouchSet& touches) override;
    void moved(const TouchSet& touches) override;
    void ended(const TouchSet& touches) override;

private:
    int tapsRequired_ = 1;
    int touchesRequired_ = 1;
};

// Directions of a swipe, as bit flags with the platform's values.
enum SwipeDirection : unsigned {
    SwipeDirectionRight = 1 << 0,
    SwipeDirectionLeft = 1 << 1,
    SwipeDirectionUp = 1 << 2,
    SwipeDirectionDown = 1 << 3,
};

// A quick straight stroke of exactly `numberOfTouchesRequired` fingers in one of `direction`'s
// directions: every finger travels at least kMinimumDistance points that way, mostly along that
// axis (the sideways drift at most half the travel), within kMaximumDuration seconds of the first
// finger's touch-down. More fingers, a finger lifting early, a stroke the other way or a slow one
// fail the gesture.
class SwipeGestureRecognizer : public GestureRecognizer {
public:
    static constexpr double kMinimumDistance = 50;
    static constexpr double kMaximumDuration = 0.5;

    static std::shared_ptr<SwipeGestureRecognizer> make(Action action = {});

    unsigned direction() const { return direction_; }
    // Default right; 0 is taken as right.
    void setDirection(unsigned direction) { direction_ = direction ? direction : SwipeDirectionRight; }
    int numberOfTouchesRequired() const { return touchesRequired_; }
    void setNumberOfTouchesRequired(int touches) { touchesRequired_ = touches < 1 ? 1 : touches; }

protected:
    SwipeGestureRecognizer() = default;
    void began(const TouchSet& touches) override;
    void moved(const TouchSet& touches) override;
    void ended(const TouchSet& touches) override;

private:
    unsigned direction_ = SwipeDirectionRight;
    int touchesRequired_ = 1;
};

} // namespace platform
