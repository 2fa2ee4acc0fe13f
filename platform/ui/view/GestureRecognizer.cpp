/*
 * Turns touch events into a recognizer state and, on recognition, into action calls. The base
 * class keeps the followed touches in active_, counts them in touchesSeen_ and hands events to
 * began, moved or ended while the state is still Possible; the tap and swipe classes judge the
 * pattern there and report through setState. Lifting touches leave active_ after that judgement,
 * so they still count in it. A touch-down that finds no older finger left starts a new gesture.
 */
#include "platform/ui/view/GestureRecognizer.h"

#include "platform/ui/view/View.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

namespace {
constexpr double kTapSlop = 10;

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
} // namespace

void GestureRecognizer::addTarget(Action action)
{
    // An empty function is dropped, since calling one in setState would throw; make() relies on
    // this for its default argument.
    if (action)
        actions_.push_back(std::move(action));
}

void GestureRecognizer::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (!enabled) {
        if (state_ == GestureRecognizerState::Began || state_ == GestureRecognizerState::Changed)
            setState(GestureRecognizerState::Cancelled);
        // Fingers still down are forgotten, so after enabling again their moves and lifts match
        // nothing in active_.
        active_.clear();
        touchesSeen_ = 0;
        state_ = GestureRecognizerState::Possible;
    }
}

// Averages the window positions, then converts once: fingers at (10, 20) and (30, 40) give (20,
// 30). With none followed it uses the last single position noted, which also avoids dividing by
// zero.
Point GestureRecognizer::locationInView(const View* view) const
{
    Point p = lastLocation_;
    if (!active_.empty()) {
        p = {};
        for (const auto& [key, followed] : active_) {
            Point at = followed.touch->locationInView(nullptr);
            p.x += at.x;
            p.y += at.y;
        }
        p.x /= double(active_.size());
        p.y /= double(active_.size());
    }
    return view ? view->convertPointFromView(p, nullptr) : p;
}

bool GestureRecognizer::isFinished() const
{
    return state_ == GestureRecognizerState::Ended || state_ == GestureRecognizerState::Cancelled ||
           state_ == GestureRecognizerState::Failed;
}

// Stores the state first, so an action reads the new one through state(). Running actions needs
// the recognizer to be owned by a shared_ptr, as make() arranges; shared_from_this() throws
// otherwise.
void GestureRecognizer::setState(GestureRecognizerState state)
{
    state_ = state;
    if (state != GestureRecognizerState::Ended && state != GestureRecognizerState::Began &&
        state != GestureRecognizerState::Changed)
        return;
    // Kept alive and copied: an action may remove this recognizer from its view or add targets.
    std::shared_ptr<GestureRecognizer> keep = shared_from_this();
    std::vector<Action> actions = actions_;
    for (auto& action : actions)
        action(*this);
}

// Called at a touch-down, not at the lift, so state() keeps the last outcome between gestures.
// While an old finger stays down nothing is reset, and a failed gesture stays failed.
void GestureRecognizer::resetIfDone()
{
    if (active_.empty()) {
        state_ = GestureRecognizerState::Possible;
        touchesSeen_ = 0;
    }
}

void GestureRecognizer::touchesBegan(const TouchSet& touches, const Event&)
{
    if (!enabled_)
        return;
    // Fingers that lifted where this recognizer did not hear it (their window went away) no longer
    // count; a new gesture starts once every finger of the last one has lifted.
    std::erase_if(active_, [](const auto& entry) {
        TouchPhase phase = entry.second.touch->phase();
        return phase == TouchPhase::Ended || phase == TouchPhase::Cancelled || !entry.second.touch->window();
    });
    resetIfDone();
    for (const auto& touch : touches) {
        // The entry shares ownership of the touch, so the raw pointer used as its key cannot be
        // reused by another touch meanwhile.
        active_[touch.get()] = Followed{touch, touch->locationInView(nullptr), touch->timestamp()};
        ++touchesSeen_;
        lastLocation_ = touch->locationInView(nullptr);
    }
    if (state_ == GestureRecognizerState::Possible)
        began(touches);
}

void GestureRecognizer::followLocations(const TouchSet& touches)
{
    for (const auto& touch : touches)
        if (active_.count(touch.get()))
            lastLocation_ = touch->locationInView(nullptr);
}

void GestureRecognizer::touchesMoved(const TouchSet& touches, const Event&)
{
    if (!enabled_)
        return;
    followLocations(touches);
    if (state_ == GestureRecognizerState::Possible)
        moved(touches);
}

void GestureRecognizer::touchesEnded(const TouchSet& touches, const Event&)
{
    if (!enabled_)
        return;
    followLocations(touches);
    // Judged before the erase below: the subclass, and an action asking for locationInView, still
    // need the lifting fingers.
    if (state_ == GestureRecognizerState::Possible)
        ended(touches);
    for (const auto& touch : touches)
        active_.erase(touch.get());
}

void GestureRecognizer::touchesCancelled(const TouchSet& touches, const Event&)
{
    if (!enabled_)
        return;
    if (state_ == GestureRecognizerState::Possible)
        state_ = GestureRecognizerState::Failed;
    else if (state_ == GestureRecognizerState::Began || state_ == GestureRecognizerState::Changed)
        setState(GestureRecognizerState::Cancelled);
    for (const auto& touch : touches)
        active_.erase(touch.get());
}

// TapGestureRecognizer

std::shared_ptr<TapGestureRecognizer> TapGestureRecognizer::make(Action action)
{
    std::shared_ptr<TapGestureRecognizer> r(new TapGestureRecognizer);
    r->addTarget(std::move(action));
    return r;
}

void TapGestureRecognizer::began(const TouchSet&)
{
    // Lifted fingers count too: with two required, a third landing after one has lifted still
    // fails the tap.
    if (touchesSeen() > touchesRequired_)
        setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::moved(const TouchSet& touches)
{
    for (const auto& touch : touches)
        if (auto it = active().find(touch.get());
            it != active().end() && distance(touch->locationInView(nullptr), it->second.start) > kTapSlop)
            setState(GestureRecognizerState::Failed);
}

void TapGestureRecognizer::ended(const TouchSet& touches)
{
    int taps = 0;
    size_t lifting = 0;
    for (const auto& touch : touches) {
        auto it = active().find(touch.get());
        if (it == active().end())
            continue;
        ++lifting;
        if (distance(touch->locationInView(nullptr), it->second.start) > kTapSlop) {
            setState(GestureRecognizerState::Failed);
            return;
        }
        taps = std::max(taps, touch->tapCount());
    }
    // Recognised when the last finger lifts, with the right number of fingers and taps.
    if (lifting == 0 || lifting < active().size())
        return;
    // A two-finger tap may lift one finger at a time: touchesSeen() is still 2 when the last
    // finger alone is in active().
    if (touchesSeen() != touchesRequired_) {
        setState(GestureRecognizerState::Failed);
        return;
    }
    // With two taps required, counts 2 and 4 recognise; 1 and 3 leave the state Possible, ready
    // for the next touch-down.
    if (taps > 0 && taps % tapsRequired_ == 0)
        setState(GestureRecognizerState::Ended);
}

// SwipeGestureRecognizer

std::shared_ptr<SwipeGestureRecognizer> SwipeGestureRecognizer::make(Action action)
{
    std::shared_ptr<SwipeGestureRecognizer> r(new SwipeGestureRecognizer);
    r->addTarget(std::move(action));
    return r;
}

void SwipeGestureRecognizer::began(const TouchSet&)
{
    if (touchesSeen() > touchesRequired_)
        setState(GestureRecognizerState::Failed);
}

void SwipeGestureRecognizer::moved(const TouchSet& touches)
{
    // Infinities are neutral starts for min and max. With nothing followed the difference is
    // negative infinity, so the time test passes and the finger count below refuses the swipe.
    double firstDown = std::numeric_limits<double>::infinity();
    double now = -std::numeric_limits<double>::infinity();
    for (const auto& [key, followed] : active()) {
        firstDown = std::min(firstDown, followed.startTime);
        now = std::max(now, followed.touch->timestamp());
    }
    for (const auto& touch : touches)
        now = std::max(now, touch->timestamp());
    if (now - firstDown > kMaximumDuration) {
        setState(GestureRecognizerState::Failed);
        return;
    }

    // The one direction every finger has travelled far enough along, if any; a finger gone far the
    // wrong way fails the gesture.
    unsigned common = direction_;
    for (const auto& [key, followed] : active()) {
        Point at = followed.touch->locationInView(nullptr);
        double dx = at.x - followed.start.x, dy = at.y - followed.start.y;
        // Here y grows downwards. A move of (60, -20) is Right, its drift 20 within half the
        // travel, 30. A move of (60, 40) is too slanted: common becomes 0, but the gesture stays
        // Possible and may still straighten out.
        unsigned way = std::fabs(dx) >= std::fabs(dy) ? (dx > 0 ? SwipeDirectionRight : SwipeDirectionLeft)
                                                      : (dy > 0 ? SwipeDirectionDown : SwipeDirectionUp);
        double travel = std::max(std::fabs(dx), std::fabs(dy));
        double drift = std::min(std::fabs(dx), std::fabs(dy));
        if (travel >= kMinimumDistance && !(direction_ & way)) {
            setState(GestureRecognizerState::Failed);
            return;
        }
        if (travel < kMinimumDistance || drift > travel / 2)
            common = 0;
        else
            common &= way;
    }
    // With Right (1) and Left (2) both allowed, one finger going each way gives 3 & 1 & 2 = 0.
    // Checking both counts refuses a stroke while a finger is yet to land or after one has lifted.
    if (common && static_cast<int>(active().size()) == touchesRequired_ && touchesSeen() == touchesRequired_)
        setState(GestureRecognizerState::Ended);
}

void SwipeGestureRecognizer::ended(const TouchSet& touches)
{
    // The lifting fingers' last places count as a move; a finger lifting before the swipe is made
    // ends it.
    moved(touches);
    if (state() == GestureRecognizerState::Possible)
        setState(GestureRecognizerState::Failed);
}

} // namespace platform
