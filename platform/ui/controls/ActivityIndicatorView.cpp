/*
 * Draws a still wheel of spokes and leaves the turning to a repeating rotation animation on the
 * layer, so drawRect needs no clock and no redraw while the wheel spins. startAnimating and
 * stopAnimating add and remove that animation under one shared key, with animating_ guarding
 * against a repeated call. Visibility follows from animating_ and hidesWhenStopped_ together. The
 * style picks the default colour and the natural side length, while the drawing scales to whatever
 * bounds the view has.
 */
#include "platform/ui/controls/ActivityIndicatorView.h"

#include "platform/graphics/GraphicsContext.h"
#include "platform/ui/animation/Animation.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace platform {
namespace {

constexpr int kSpokes = 12;
constexpr double kTurnSeconds = 1.0;
constexpr const char* kSpinKey = "spin";

Color defaultColor(ActivityIndicatorStyle style)
{
    return style == ActivityIndicatorStyle::Gray ? Color::fromWhite(0.5) : Color::white();
}

double sideFor(ActivityIndicatorStyle style) { return style == ActivityIndicatorStyle::WhiteLarge ? 37 : 20; }

} // namespace

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style)
    : View(Rect(0, 0, sideFor(style), sideFor(style))), style_(style), color_(defaultColor(style))
{
    setOpaque(false);
    // Matches the initial fields: not animating and hidesWhenStopped_ true.
    setHidden(true);
    setIsAccessibilityElement(true);
    setAccessibilityTraits(AccessibilityTraitUpdatesFrequently);
}

void ActivityIndicatorView::setStyle(ActivityIndicatorStyle style)
{
    style_ = style;
    // Replaces a colour given earlier through setColor, so a custom colour has to be set after the
    // style.
    color_ = defaultColor(style);
    invalidateIntrinsicContentSize();
    setNeedsDisplay();
}

void ActivityIndicatorView::setColor(const Color& color)
{
    color_ = color;
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides)
{
    hidesWhenStopped_ = hides;
    // Applies the new rule at once: a stopped wheel vanishes on true and reappears, standing
    // still, on false. A spinning one stays visible either way.
    setHidden(hides && !animating_);
}

void ActivityIndicatorView::startAnimating()
{
    if (animating_)
        return;
    animating_ = true;
    setHidden(false);
    // One turn a second for as long as it animates; the layer shows it turned at snapshot time.
    BasicAnimation spin("transform.rotation.z");
    spin.setFromValue(AnimatableValue(0.0));
    spin.setToValue(AnimatableValue(2 * std::numbers::pi));
    spin.setDuration(kTurnSeconds);
    spin.setRepeatCount(std::numeric_limits<double>::infinity());
    layer()->addAnimation(spin, kSpinKey);
}

void ActivityIndicatorView::stopAnimating()
{
    if (!animating_)
        return;
    animating_ = false;
    layer()->removeAnimation(kSpinKey);
    if (hidesWhenStopped_)
        setHidden(true);
}

Size ActivityIndicatorView::intrinsicContentSize() const { return {sideFor(style_), sideFor(style_)}; }

void ActivityIndicatorView::drawRect(const Rect&)
{
    GraphicsContext* context = GraphicsContext::current();
    if (!context)
        return;
    const Rect box = bounds();
    const double radius = std::min(box.width(), box.height()) / 2;
    const Point centre{box.midX(), box.midY()};
    // Sizes follow the radius. In a 20-point box it is 10, so the line is 2 wide and a spoke runs
    // from 4.5 to 9 from the centre; the round cap adds 1, which just reaches the edge.
    context->setLineWidth(radius * 0.2);
    context->setLineCap(LineCap::Round);
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        const double angle = 2 * std::numbers::pi * spoke / kSpokes;
        // Spoke 0 points straight up, because y grows downwards, and the rest follow clockwise:
        // spoke 3 has angle pi/2, giving dx 1 and dy 0, which is to the right.
        const double dx = std::sin(angle), dy = -std::cos(angle);
        // The leading spoke is the strongest, the ones behind it fade.
        context->setStrokeColor(color_.withAlpha(color_.alpha * (1.0 - 0.7 * spoke / kSpokes)));
        context->beginPath();
        context->moveTo({centre.x + dx * radius * 0.45, centre.y + dy * radius * 0.45});
        context->addLineTo({centre.x + dx * radius * 0.9, centre.y + dy * radius * 0.9});
        context->strokePath();
    }
}

std::vector<std::string> ActivityIndicatorView::debugAttributes() const
{
    return {animating_ ? "animating" : "stopped"};
}

} // namespace platform
