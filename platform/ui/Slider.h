#pragma once
// Slider: a thumb on a horizontal track choosing a value between a minimum and a maximum.
//
//   auto slider = Slider::make(Rect(20, 100, 280, 31));
//   slider->setMinimumValue(0);
//   slider->setMaximumValue(24);
//   slider->addAction([](Control& c) { ... }, ControlEventValueChanged);
//
// A finger that comes down on the thumb (or within a few points of it) drags it; the value follows
// the thumb's centre along the track, kept within the range. While continuous (the default) value
// changed is sent on each move that changes the value; otherwise once when the finger lifts, if the
// value changed. A touch elsewhere on the track does nothing, as on the platform. setValue from code
// sends nothing. Setting a minimum above the maximum raises the maximum to it (and the other way
// round); the value is kept within the range.
//
// Thread: main thread.

#include "platform/ui/Control.h"

#include <optional>

namespace platform {

class Slider : public Control {
public:
    explicit Slider(const Rect& frame = {});
    static std::shared_ptr<Slider> make(const Rect& frame = {}) { return View::make<Slider>(frame); }

    float value() const { return value_; }
    void setValue(float value, bool animated = false);
    float minimumValue() const { return minimum_; }
    void setMinimumValue(float minimum);
    float maximumValue() const { return maximum_; }
    void setMaximumValue(float maximum);
    bool isContinuous() const { return continuous_; }
    void setContinuous(bool continuous) { continuous_ = continuous; }
    // The track's colour left of the thumb (default: the tint colour) and right of it.
    Color minimumTrackTintColor() const { return minimumTint_.value_or(tintColor()); }
    void setMinimumTrackTintColor(std::optional<Color> color);
    const Color& maximumTrackTintColor() const { return maximumTint_; }
    void setMaximumTrackTintColor(const Color& color);

    // The span the thumb's centre travels, and the thumb at the current value (control's space).
    Rect trackRect() const;
    Rect thumbRect() const;

    // View.
    Size intrinsicContentSize() const override;
    Size sizeThatFits(Size size) const override;
    void drawRect(const Rect& rect) override;
    void tintColorDidChange() override { setNeedsDisplay(); }
    std::vector<std::string> debugAttributes() const override;

protected:
    bool beginTracking(Point location) override;
    bool continueTracking(Point location) override;
    void endTracking(Point location, bool inside) override;

private:
    // The value whose thumb centre is at `x`, within the range.
    float valueAtX(double x) const;
    // Moves the thumb under a finger at `x`; returns whether the value changed.
    bool dragTo(double x);

    float value_ = 0;
    float minimum_ = 0;
    float maximum_ = 1;
    bool continuous_ = true;
    std::optional<Color> minimumTint_;
    Color maximumTint_;
    // While dragging: the finger's distance from the thumb's centre when it came down, and the value then.
    double grabOffset_ = 0;
    float valueAtTouchDown_ = 0;
};

} // namespace platform
