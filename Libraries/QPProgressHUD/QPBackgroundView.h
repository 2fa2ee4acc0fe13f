#pragma once
// QPBackgroundView: the view behind the progress overlay's content, used both for the rounded centre
// box (the bezel) and for the full-size dimming background. It shows either a solid colour (style 0)
// or a light blur of what lies beneath with `color` laid over it (style 1, the default).
//
// Thread: main thread.

#include "platform/ui/controls/VisualEffectView.h"

#include <memory>

class QPBackgroundView : public platform::View {
public:
    enum Style : long { SolidColor = 0, Blur = 1 };

    explicit QPBackgroundView(const platform::Rect& frame = {});
    static std::shared_ptr<QPBackgroundView> make(const platform::Rect& frame = {})
    {
        return View::make<QPBackgroundView>(frame);
    }
    void init() override;

    long style() const { return style_; }
    // Rebuilds the view for the style when it changes: the blur view is added for style 1 and
    // removed for any other.
    void setStyle(long style);
    const platform::Color& color() const { return color_; }
    void setColor(const platform::Color& color);
    // The blur view while the blur style is shown.
    const std::shared_ptr<platform::VisualEffectView>& effectView() const { return effectView_; }

    // No natural size: the overlay's layout sizes it around its content.
    platform::Size intrinsicContentSize() const override { return {0, 0}; }
    std::string className() const override { return "QPBackgroundView"; }

private:
    void updateForBackgroundStyle();
    void updateViewsForColor();

    long style_ = Blur;
    platform::Color color_ = platform::Color::fromWhite(0.8, 0.6);
    std::shared_ptr<platform::VisualEffectView> effectView_;
};
