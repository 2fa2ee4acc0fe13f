/*
 * Blurs and tints what lies under a view and puts a content view on top. The style is turned into
 * a radius and a tint once, when the constructor has backdropFor build the layer it hands to View;
 * drawInContext works from those stored values. init then adds the content view.
 */
#include "platform/ui/controls/VisualEffectView.h"

#include "platform/graphics/GraphicsContext.h"

namespace platform {

void BackdropLayer::drawInContext(GraphicsContext& context) const
{
    const BezierPath shape = BezierPath::roundedRect(bounds(), cornerRadius());
    context.blurBackdrop(shape, blurRadius_);
    // The blur comes before the tint, so the tint is not itself blurred; a clear tint leaves
    // nothing to fill.
    if (tintColor_.isClear())
        return;
    context.setFillColor(tintColor_);
    context.fillPath(shape);
}

namespace {

std::shared_ptr<BackdropLayer> backdropFor(BlurEffectStyle style)
{
    auto layer = BackdropLayer::make();
    layer->setBlurRadius(VisualEffectView::blurRadius(style));
    layer->setTintColor(VisualEffectView::tintColor(style));
    return layer;
}

} // namespace

VisualEffectView::VisualEffectView(BlurEffectStyle style, const Rect& frame)
    : View(frame, backdropFor(style)), style_(style)
{
}

void VisualEffectView::init()
{
    contentView_ = makeView(bounds());
    // The flexible width and height keep the content filling the effect view when that is resized.
    contentView_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    addSubview(contentView_);
}

double VisualEffectView::blurRadius(BlurEffectStyle style)
{
    return style == BlurEffectStyle::Dark ? 12 : 10;
}

Color VisualEffectView::tintColor(BlurEffectStyle style)
{
    switch (style) {
    case BlurEffectStyle::ExtraLight:
        return Color::fromWhite(0.97, 0.6);
    case BlurEffectStyle::Dark:
        return Color::fromWhite(0.11, 0.73);
    case BlurEffectStyle::Light:
        // Light shares the final return, which also serves a value outside the enum.
        break;
    }
    return Color::fromWhite(1, 0.3);
}

std::vector<std::string> VisualEffectView::debugAttributes() const
{
    switch (style_) {
    case BlurEffectStyle::ExtraLight:
        return {"style=extraLight"};
    case BlurEffectStyle::Dark:
        return {"style=dark"};
    case BlurEffectStyle::Light:
        break;
    }
    return {"style=light"};
}

} // namespace platform
