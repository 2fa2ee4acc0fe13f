#pragma once
// VisualEffectView: a view that shows what lies beneath it blurred and tinted, in one of the blur
// styles (the frosted panels of overlays). Content goes into contentView, which fills the view and
// is drawn sharp over the effect.
//
// The blur works on what has already been drawn when the view's turn comes (rendering is back to
// front into one surface): a copy of those pixels under the view's bounds (rounded by the layer's
// corner radius) is blurred and laid back, then the style's tint is laid over it. Inside a
// half-transparent ancestor only that ancestor's own drawing and what lies outside every
// half-transparent ancestor are seen.
//
//   auto blur = VisualEffectView::make(BlurEffectStyle::Light, bezel->bounds());
//   blur->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
//   bezel->addSubview(blur);
//
// Thread: main thread.

#include "platform/ui/view/View.h"

#include <memory>

namespace platform {

// The blur styles, with the platform's values.
enum class BlurEffectStyle { ExtraLight = 0, Light = 1, Dark = 2 };

// Blurs what lies beneath its rounded bounds and lays `tintColor` over it.
class BackdropLayer : public Layer {
public:
    static std::shared_ptr<BackdropLayer> make() { return std::make_shared<BackdropLayer>(); }
    BackdropLayer() = default;

    double blurRadius() const { return blurRadius_; }
    void setBlurRadius(double radius) { blurRadius_ = std::max(0.0, radius); }
    const Color& tintColor() const { return tintColor_; }
    void setTintColor(const Color& color) { tintColor_ = color; }

protected:
    std::shared_ptr<Layer> cloneProperties() const override { return std::make_shared<BackdropLayer>(*this); }
    void drawInContext(GraphicsContext& context) const override;

private:
    double blurRadius_ = 0;
    Color tintColor_ = Color::clear();
};

class VisualEffectView : public View {
public:
    explicit VisualEffectView(BlurEffectStyle style, const Rect& frame = {});
    static std::shared_ptr<VisualEffectView> make(BlurEffectStyle style, const Rect& frame = {})
    {
        return View::make<VisualEffectView>(style, frame);
    }

    BlurEffectStyle style() const { return style_; }
    // The view to add subviews to; it fills the effect view.
    const std::shared_ptr<View>& contentView() const { return contentView_; }

    // The blur radius (points) and tint of each style.
    static double blurRadius(BlurEffectStyle style);
    static Color tintColor(BlurEffectStyle style);

    // View.
    void init() override;
    std::vector<std::string> debugAttributes() const override;

private:
    BlurEffectStyle style_;
    std::shared_ptr<View> contentView_;
};

} // namespace platform
