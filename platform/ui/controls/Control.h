#pragma once
// Control: a view that turns touches into control events (touch down, touch up inside, value
// changed...) and sends them to its targets, and that has a state (highlighted, disabled, selected)
// its subclasses draw.
//
//   button->addTarget(controller, &Controller::retryTapped, ControlEventTouchUpInside);
//   button->addAction([](Control&) { ... }, ControlEventValueChanged);
//
// Targets are held weakly: a target that has gone is skipped. Actions run in the order they were
// added. While a finger is down the control is highlighted as long as the finger stays within the
// bounds grown by a margin, as the platform does; lifting it there is "touch up inside".
// A disabled control takes no touches.
//
// Thread: main thread.

#include "platform/ui/view/View.h"

#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Control events, with the platform's bit values.
enum ControlEvents : unsigned {
    ControlEventTouchDown = 1 << 0,
    ControlEventTouchDownRepeat = 1 << 1,
    ControlEventTouchDragInside = 1 << 2,
    ControlEventTouchDragOutside = 1 << 3,
    ControlEventTouchDragEnter = 1 << 4,
    ControlEventTouchDragExit = 1 << 5,
    ControlEventTouchUpInside = 1 << 6,
    ControlEventTouchUpOutside = 1 << 7,
    ControlEventTouchCancel = 1 << 8,
    ControlEventValueChanged = 1 << 12,
    ControlEventEditingDidBegin = 1 << 16,
    ControlEventEditingChanged = 1 << 17,
    ControlEventEditingDidEnd = 1 << 18,
    ControlEventEditingDidEndOnExit = 1 << 19,
    ControlEventAllTouchEvents = 0x00000FFF,
    ControlEventAllEditingEvents = 0x000F0000,
    ControlEventAllEvents = 0xFFFFFFFF,
};

// Control states, with the platform's bit values (Normal is no bit).
enum ControlState : unsigned {
    ControlStateNormal = 0,
    ControlStateHighlighted = 1 << 0,
    ControlStateDisabled = 1 << 1,
    ControlStateSelected = 1 << 2,
};

class Control : public View {
public:
    using View::View;
    using Action = std::function<void(Control&)>;

    // Calls `action` on `target` for each of `events` while the target lives.
    template <typename T>
    void addTarget(const std::shared_ptr<T>& target, void (T::*action)(Control&), unsigned events)
    {
        std::weak_ptr<T> weak = target;
        actions_.push_back({weak, true,
                            [weak, action](Control& control) {
                                if (std::shared_ptr<T> strong = weak.lock())
                                    (strong.get()->*action)(control);
                            },
                            events});
    }
    // Calls `action` for each of `events` for as long as the control lives.
    void addAction(Action action, unsigned events) { actions_.push_back({{}, false, std::move(action), events}); }
    // Removes the target's actions for `events` (all of its actions with ControlEventAllEvents).
    void removeTarget(const void* target, unsigned events = ControlEventAllEvents);
    // Runs the actions registered for any of `events`.
    void sendActionsForControlEvents(unsigned events);
    // The events some action listens to (actions of gone targets left out).
    unsigned allControlEvents() const;

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    // The ControlState bits now in force.
    unsigned state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }

    // View.
    std::shared_ptr<View> hitTest(Point point, const Event* event) override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    std::vector<std::string> debugAttributes() const override;

protected:
    // Tracking hooks for subclasses; the location is in the control's space. Returning false from
    // beginTracking or continueTracking stops tracking that touch.
    virtual bool beginTracking(Point /*location*/) { return true; }
    virtual bool continueTracking(Point /*location*/) { return true; }
    // `inside` says whether the touch ended within the grown bounds.
    virtual void endTracking(Point /*location*/, bool /*inside*/) {}
    // Called when the state changes, for redrawing.
    virtual void stateDidChange() { setNeedsDisplay(); }

private:
    struct Entry {
        std::weak_ptr<void> target;
        bool hasTarget; // false for addAction
        Action action;
        unsigned events;
    };
    bool withinTrackingArea(Point location) const;
    // Drops the actions whose target has gone.
    void pruneGoneTargets();

    std::vector<Entry> actions_;
    bool enabled_ = true;
    bool selected_ = false;
    bool highlighted_ = false;
    bool tracking_ = false;
    bool touchInside_ = false;
};

} // namespace platform
