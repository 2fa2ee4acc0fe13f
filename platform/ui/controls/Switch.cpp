/*
 * Draws a track with a round knob and flips its state when a touch ends inside. The size is fixed:
 * the constructor, setFrame and both size queries use kSwitchSize, and only the origin of a given
 * frame counts. User toggles and code both change the state through setOn, but only endTracking
 * sends the event.
 */
#include "platform/ui/controls/Switch.h"

#include "platform/graphics/BezierPath.h"
#include "platform/graphics/GraphicsContext.h"

namespace platform {
namespace {
constexpr Size kSwitchSize{51, 31};
constexpr double kKnobInset = 2;
} // namespace

Switch::Switch(const Rect& frame) : Control(Rect(frame.origin, kSwitchSize)), onTint_(Color::fromRGB(0x4CD964))
{
    setOpaque(false);
    setIsAccessibilityElement(true);
    setAccessibilityTraits(AccessibilityTraitButton);
}

void Switch::setFrame(const Rect& frame) { Control::setFrame(Rect(frame.origin, kSwitchSize)); }

void Switch::setOn(bool on, bool /*animated*/)
{
    // Setting the current value again costs no redraw.
    if (on_ == on)
        return;
    on_ = on;
    setNeedsDisplay();
}

void Switch::setOnTintColor(const Color& color)
{
    onTint_ = color;
    setNeedsDisplay();
}

Size Switch::sizeThatFits(Size) const { return kSwitchSize; }
Size Switch::intrinsicContentSize() const { return kSwitchSize; }

void Switch::endTracking(Point, bool inside)
{
    if (!inside)
        return;
    // The state changes before the event goes out, so the actions read the new value from isOn.
    setOn(!on_);
    sendActionsForControlEvents(ControlEventValueChanged);
}

void Switch::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    const Rect track = bounds();
    const double radius = track.height() / 2;
    context->setFillColor(on_ ? onTint_ : Color::fromWhite(0.9));
    context->fillPath(BezierPath::roundedRect(track, radius));
    // At the fixed size the knob is 31 - 2 * 2 = 27 across. Its left edge sits at 2 when off and
    // at 51 - 2 - 27 = 22 when on.
    const double knob = track.height() - 2 * kKnobInset;
    const double x = on_ ? track.maxX() - kKnobInset - knob : track.minX() + kKnobInset;
    context->setFillColor(isEnabled() ? Color::white() : Color::fromWhite(0.95));
    context->fillEllipseInRect(Rect(x, track.minY() + kKnobInset, knob, knob));
}

std::vector<std::string> Switch::debugAttributes() const
{
    std::vector<std::string> attributes = Control::debugAttributes();
    attributes.insert(attributes.begin(), on_ ? "on" : "off");
    return attributes;
}

} // namespace platform
