/*
 * Keeps the view in step with its style and colour: each setter stores a changed value and applies
 * it at once, and skips a value equal to the stored one.
 */
#include "Libraries/QPProgressHUD/QPBackgroundView.h"

using platform::Color;

QPBackgroundView::QPBackgroundView(const platform::Rect& frame) : View(frame) {}

void QPBackgroundView::init()
{
    View::init();
    setClipsToBounds(true);
    // Applies the default style here, because setStyle() ignores a style equal to the stored one
    // and would leave a new view without its blur.
    updateForBackgroundStyle();
}

void QPBackgroundView::setStyle(long style)
{
    if (style == style_)
        return;
    style_ = style;
    updateForBackgroundStyle();
}

void QPBackgroundView::setColor(const Color& color)
{
    if (color == color_)
        return;
    color_ = color;
    updateViewsForColor();
}

void QPBackgroundView::updateForBackgroundStyle()
{
    if (style_ == Blur) {
        effectView_ = platform::VisualEffectView::make(platform::BlurEffectStyle::Light, bounds());
        effectView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
        addSubview(effectView_);
        setBackgroundColor(color_);
        layer()->setAllowsGroupOpacity(false);
    } else {
        if (effectView_)
            effectView_->removeFromSuperview();
        // Leaves effectView() null outside the blur style.
        effectView_.reset();
        setBackgroundColor(color_);
    }
}

void QPBackgroundView::updateViewsForColor() { setBackgroundColor(color_); }
