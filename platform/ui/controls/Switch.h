#pragma once
// Switch: an on/off control of the platform's fixed size (51 × 31). A tap toggles it and sends
// value changed; setOn from code sends nothing.
//
// Thread: main thread.

#include "platform/ui/controls/Control.h"

namespace platform {

class Switch : public Control {
public:
    explicit Switch(const Rect& frame = {});
    static std::shared_ptr<Switch> make(const Rect& frame = {}) { return View::make<Switch>(frame); }

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    // The fill of the track when on (default: green).
    const Color& onTintColor() const { return onTint_; }
    void setOnTintColor(const Color& color);

    // View.
    void setFrame(const Rect& frame) override;
    Size sizeThatFits(Size size) const override;
    Size intrinsicContentSize() const override;
    void drawRect(const Rect& rect) override;
    std::vector<std::string> debugAttributes() const override;

protected:
    void endTracking(Point location, bool inside) override;

private:
    bool on_ = false;
    Color onTint_;
};

} // namespace platform
