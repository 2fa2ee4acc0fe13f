/*
 * Draws a horizontal slider and turns touches into values. Two mappings mirror each other:
 * thumbRect goes from value_ to a place on trackRect, and valueAtX goes back, with dragTo applying
 * it to a moving finger. beginTracking records the grab offset and starting value that the later
 * tracking calls rely on. The setters hold value_ between minimum_ and maximum_ and ask for a
 * redraw.
 */
#include "platform/ui/Slider.h"

#include "platform/core/Log.h"
#include "platform/graphics/BezierPath.h"
#include "platform/graphics/GraphicsContext.h"

#include <algorithm>
#include <cmath>

namespace platform {
namespace {
constexpr double kHeight = 31;
constexpr double kThumbSize = 28;
constexpr double kTrackHeight = 2;
// How far from the thumb a finger may come down and still take it.
constexpr double kThumbSlack = 10;
} // namespace

Slider::Slider(const Rect& frame) : Control(frame), maximumTint_(Color::fromRGB(0xB7B7B7))
{
    setOpaque(false);
    setIsAccessibilityElement(true);
    setAccessibilityTraits(AccessibilityTraitAdjustable);
}

void Slider::setValue(float value, bool)
{
    // NaN compares false with everything, so clamp would let it through and the thumb's position
    // would become NaN. Infinities need no check, as they clamp to an end of the range.
    if (std::isnan(value))
        return;
    const float clamped = std::clamp(value, minimum_, maximum_);
    if (clamped == value_)
        return;
    value_ = clamped;
    setNeedsDisplay();
}

void Slider::setMinimumValue(float minimum)
{
    if (!std::isfinite(minimum))
        return;
    minimum_ = minimum;
    // The other bound moves before value_ is clamped, because std::clamp needs its low bound to be
    // no greater than its high one. With range 0 to 1, a minimum of 5 gives range 5 to 5 and value
    // 5.
    maximum_ = std::max(maximum_, minimum);
    value_ = std::clamp(value_, minimum_, maximum_);
    setNeedsDisplay();
}

void Slider::setMaximumValue(float maximum)
{
    if (!std::isfinite(maximum))
        return;
    maximum_ = maximum;
    minimum_ = std::min(minimum_, maximum);
    value_ = std::clamp(value_, minimum_, maximum_);
    setNeedsDisplay();
}

void Slider::setMinimumTrackTintColor(std::optional<Color> color)
{
    minimumTint_ = color;
    setNeedsDisplay();
}

void Slider::setMaximumTrackTintColor(const Color& color)
{
    maximumTint_ = color;
    setNeedsDisplay();
}

Rect Slider::trackRect() const
{
    const Rect box = bounds();
    // Stopping half a thumb short of each side keeps the thumb inside the bounds at both extremes:
    // bounds 280 wide starting at 0 give a track from 14 to 266.
    return {box.minX() + kThumbSize / 2, box.midY() - kTrackHeight / 2, std::max(0.0, box.width() - kThumbSize),
            kTrackHeight};
}

Rect Slider::thumbRect() const
{
    const Rect track = trackRect();
    const double span = maximum_ - minimum_;
    // An empty range puts the thumb at the left end instead of dividing by zero. With range 0 to
    // 24, value 6 and a track from 14 to 266, the centre is 14 + 0.25 * 252 = 77.
    const double fraction = span > 0 ? (value_ - minimum_) / span : 0;
    const double x = track.minX() + fraction * track.width();
    return {x - kThumbSize / 2, bounds().midY() - kThumbSize / 2, kThumbSize, kThumbSize};
}

float Slider::valueAtX(double x) const
{
    const Rect track = trackRect();
    const double fraction = track.width() > 0 ? std::clamp((x - track.minX()) / track.width(), 0.0, 1.0) : 0;
    // The outer clamp catches float rounding that could land just past a bound.
    return std::clamp(static_cast<float>(minimum_ + fraction * (maximum_ - minimum_)), minimum_, maximum_);
}

bool Slider::dragTo(double x)
{
    const float value = valueAtX(x - grabOffset_);
    if (value == value_)
        return false;
    value_ = value;
    setNeedsDisplay();
    return true;
}

bool Slider::beginTracking(Point location)
{
    const Rect thumb = thumbRect();
    if (!thumb.insetBy(-kThumbSlack, -kThumbSlack).contains(location))
        return false;
    // Without the offset the thumb would jump to centre itself under the finger. Grabbed at 80
    // with its centre at 77, the offset is 3, so a finger at 143 puts the centre at 140.
    grabOffset_ = location.x - thumb.midX();
    valueAtTouchDown_ = value_;
    return true;
}

bool Slider::continueTracking(Point location)
{
    // dragTo comes first in the condition so that the thumb follows the finger even when
    // continuous_ is off.
    if (dragTo(location.x) && continuous_)
        sendActionsForControlEvents(ControlEventValueChanged);
    return true;
}

void Slider::endTracking(Point location, bool)
{
    const bool moved = dragTo(location.x);
    // When not continuous, the comparison is with the value at touch down, so dragging away and
    // back sends nothing.
    if (continuous_ ? moved : value_ != valueAtTouchDown_)
        sendActionsForControlEvents(ControlEventValueChanged);
}

Size Slider::intrinsicContentSize() const { return {kViewNoIntrinsicMetric, kHeight}; }

Size Slider::sizeThatFits(Size size) const { return {size.width > 0 ? size.width : bounds().width(), kHeight}; }

void Slider::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    const Rect track = trackRect();
    const Rect thumb = thumbRect();
    const double alpha = isEnabled() ? 1 : 0.5;
    context->setFillColor(maximumTint_.withAlpha(maximumTint_.alpha * alpha));
    context->fillPath(BezierPath::roundedRect(track, kTrackHeight / 2));
    const Color minimum = minimumTrackTintColor();
    context->setFillColor(minimum.withAlpha(minimum.alpha * alpha));
    // Painted over the full-length track up to the thumb's centre, where the thumb drawn next
    // hides the square end.
    context->fillRect(Rect(track.minX(), track.minY(), thumb.midX() - track.minX(), track.height()));
    context->setFillColor(Color::white());
    // The half-point inset keeps the outer edge of the 1-wide outline within the thumb's
    // rectangle.
    context->fillEllipseInRect(thumb.insetBy(0.5, 0.5));
    context->setStrokeColor(Color::fromWhite(0.75, alpha));
    context->setLineWidth(1);
    context->strokeEllipseInRect(thumb.insetBy(0.5, 0.5));
}

std::vector<std::string> Slider::debugAttributes() const
{
    std::vector<std::string> attributes = Control::debugAttributes();
    attributes.push_back(strCat("value=", value_, " range=", minimum_, "...", maximum_));
    return attributes;
}

} // namespace platform
