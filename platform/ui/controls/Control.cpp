/*
 * Turns a view's touches into control events and runs the actions registered for them. Each touch
 * handler updates the tracking, inside and highlight flags first and sends its events last, so an
 * action that reads the control sees the state that goes with the event. The setters for the
 * enabled, selected and highlighted flags call stateDidChange just when the value differs, and
 * state() folds the three flags into one bit mask.
 */
#include "platform/ui/controls/Control.h"

#include "platform/core/Log.h"

#include <algorithm>

namespace platform {
namespace {
// How far outside its bounds a finger may stray and still count as inside the control.
constexpr double kTrackingMargin = 70;
} // namespace

void Control::pruneGoneTargets()
{
    // An entry made by addAction has an empty weak target, which also counts as expired; hasTarget
    // keeps those entries from being dropped.
    std::erase_if(actions_, [](const Entry& entry) { return entry.hasTarget && entry.target.expired(); });
}

void Control::removeTarget(const void* target, unsigned events)
{
    pruneGoneTargets();
    for (Entry& entry : actions_) {
        // The lock is null for addAction entries, so passing a null target matches none of them.
        std::shared_ptr<void> held = entry.target.lock();
        if (held && held.get() == target)
            entry.events &= ~events;
    }
    // An entry goes once its last bit is cleared. Registered for 0x41 (touch down and up inside),
    // it stays with 0x01 after up inside (0x40) is removed.
    std::erase_if(actions_, [](const Entry& entry) { return entry.events == 0; });
}

void Control::sendActionsForControlEvents(unsigned events)
{
    // An action may add or remove actions, or drop the last reference to this control.
    auto self = shared_from_this();
    pruneGoneTargets();
    // The loop runs over a copy because an action that changes actions_ would invalidate the
    // iteration. An action added during the send waits for the next one.
    const std::vector<Entry> snapshot = actions_;
    for (const Entry& entry : snapshot) {
        if (entry.events & events)
            entry.action(*this);
    }
}

unsigned Control::allControlEvents() const
{
    unsigned events = 0;
    for (const Entry& entry : actions_) {
        if (!entry.hasTarget || !entry.target.expired())
            events |= entry.events;
    }
    return events;
}

void Control::setEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    stateDidChange();
}

void Control::setSelected(bool selected)
{
    if (selected_ == selected)
        return;
    selected_ = selected;
    stateDidChange();
}

void Control::setHighlighted(bool highlighted)
{
    if (highlighted_ == highlighted)
        return;
    highlighted_ = highlighted;
    stateDidChange();
}

unsigned Control::state() const
{
    unsigned state = ControlStateNormal;
    if (highlighted_)
        state |= ControlStateHighlighted;
    if (!enabled_)
        state |= ControlStateDisabled;
    if (selected_)
        state |= ControlStateSelected;
    return state;
}

std::shared_ptr<View> Control::hitTest(Point point, const Event* event)
{
    if (!enabled_)
        return nullptr;
    return View::hitTest(point, event);
}

bool Control::withinTrackingArea(Point location) const
{
    // A negative inset grows the rectangle: bounds of 100 by 40 at the origin accept x from -70 to
    // 170 and y from -70 to 110.
    return bounds().insetBy(-kTrackingMargin, -kTrackingMargin).contains(location);
}

void Control::touchesBegan(const TouchSet& touches, const Event&)
{
    if (touches.empty())
        return;
    const Point location = touches.front()->locationInView(this);
    tracking_ = beginTracking(location);
    // A new touch counts as inside without a test, so a first move beyond the margin is reported
    // as an exit.
    touchInside_ = true;
    setHighlighted(tracking_);
    sendActionsForControlEvents(touches.front()->tapCount() > 1
                                    ? ControlEventTouchDown | ControlEventTouchDownRepeat
                                    : ControlEventTouchDown);
}

void Control::touchesMoved(const TouchSet& touches, const Event&)
{
    if (touches.empty() || !tracking_)
        return;
    const Point location = touches.front()->locationInView(this);
    const bool wasInside = touchInside_;
    touchInside_ = withinTrackingArea(location);
    setHighlighted(touchInside_);
    tracking_ = continueTracking(location);
    unsigned events = touchInside_ ? ControlEventTouchDragInside : ControlEventTouchDragOutside;
    // Crossing the edge adds a second bit to the same send: going out sends 8 | 32 = 40, drag
    // outside plus drag exit.
    if (wasInside != touchInside_)
        events |= touchInside_ ? ControlEventTouchDragEnter : ControlEventTouchDragExit;
    sendActionsForControlEvents(events);
}

void Control::touchesEnded(const TouchSet& touches, const Event&)
{
    if (touches.empty())
        return;
    const Point location = touches.front()->locationInView(this);
    touchInside_ = withinTrackingArea(location);
    const bool wasTracking = tracking_;
    tracking_ = false;
    setHighlighted(false);
    if (wasTracking)
        endTracking(location, touchInside_);
    sendActionsForControlEvents(touchInside_ ? ControlEventTouchUpInside : ControlEventTouchUpOutside);
}

void Control::touchesCancelled(const TouchSet&, const Event&)
{
    // endTracking is not called on a cancel, so a subclass has to undo elsewhere what it set up in
    // beginTracking.
    tracking_ = false;
    touchInside_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(ControlEventTouchCancel);
}

std::vector<std::string> Control::debugAttributes() const
{
    std::vector<std::string> attributes;
    if (highlighted_)
        attributes.emplace_back("highlighted");
    if (!enabled_)
        attributes.emplace_back("disabled");
    if (selected_)
        attributes.emplace_back("selected");
    return attributes;
}

} // namespace platform
