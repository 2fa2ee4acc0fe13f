#pragma once
// Layer: a node of the drawn tree. Every view owns one; layers can also stand alone under another
// layer (shape and gradient layers, masks).
//
// Geometry: `bounds` is the layer's own coordinate space; `position` is where its `anchorPoint`
// (a fraction of the bounds, default the centre) sits in the superlayer, and `transform` turns and
// scales it about that point. `frame` is derived: the bounding box of the transformed bounds in the
// superlayer.
//
// Drawing order, back to front: the shadow (see shadowOpacity), background colour (rounded by `cornerRadius`), `contents` image,
// what the delegate drew (recorded once per setNeedsDisplay, replayed at any scale), the layer's own
// drawing (drawInContext, used by shape and gradient layers), sublayers in order, then the border.
// `masksToBounds` clips contents and sublayers to the rounded bounds; `mask`'s alpha masks the whole
// layer; `opacity` applies to the composed layer (see allowsGroupOpacity).
//
// Animations (see Animation.h) change what render() shows without changing the model values the
// getters return; presentationLayer(t) is the model as shown at clock time t.
//
// Thread: main thread.

#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/core/ThreadChecker.h"
#include "platform/ui/animation/Animation.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

class Layer;

// Draws a layer's content on demand (the view of a view's layer). Held weakly.
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    // Draws into `context`, whose user space is the layer's bounds space.
    virtual void drawLayer(Layer& layer, GraphicsContext& context) = 0;
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    static std::shared_ptr<Layer> make() { return std::make_shared<Layer>(); }
    Layer() = default;
    virtual ~Layer();

    // Geometry.
    const Rect& bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point position() const { return position_; }
    void setPosition(Point position) { position_ = position; }
    Point anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(Point anchor) { anchorPoint_ = anchor; }
    const AffineTransform& transform() const { return transform_; }
    void setTransform(const AffineTransform& transform) { transform_ = transform; }
    Rect frame() const;
    // Sets bounds size and position so that the untransformed layer covers `frame`.
    void setFrame(const Rect& frame);
    // Maps a point of this layer's space into the superlayer's, and back (nullopt when the
    // transform cannot be inverted).
    Point convertToSuperlayer(Point p) const;
    std::optional<Point> convertFromSuperlayer(Point p) const;

    // Appearance.
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = std::max(0.0, radius); }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double width) { borderWidth_ = std::max(0.0, width); }
    const Color& borderColor() const { return borderColor_; }
    void setBorderColor(const Color& color) { borderColor_ = color; }
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool masks) { masksToBounds_ = masks; }
    const std::optional<Image>& contents() const { return contents_; }
    void setContents(std::optional<Image> image) { contents_ = std::move(image); }
    ContentMode contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentMode mode) { contentsGravity_ = mode; }
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask) { mask_ = std::move(mask); }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }

    // Shadow, drawn beneath the layer once shadowOpacity is above 0: the shape of shadowPath when
    // set, else of everything the layer draws (its alpha), filled with shadowColor at shadowOpacity,
    // blurred by shadowRadius points and moved by shadowOffset, all in the layer's own space. A layer
    // that masks to bounds clips its shadow to them as well. Defaults: opaque black, 0, (0, -3), 3.
    const Color& shadowColor() const { return shadowColor_; }
    void setShadowColor(const Color& color) { shadowColor_ = color; }
    double shadowOpacity() const { return shadowOpacity_; }
    void setShadowOpacity(double opacity);
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size offset) { shadowOffset_ = offset; }
    double shadowRadius() const { return shadowRadius_; }
    void setShadowRadius(double radius) { shadowRadius_ = std::max(0.0, radius); }
    const std::optional<BezierPath>& shadowPath() const { return shadowPath_; }
    void setShadowPath(std::optional<BezierPath> path) { shadowPath_ = std::move(path); }

    // With group opacity (the default) a layer below full opacity is composed first and faded as a
    // whole, so overlapping sublayers do not show through each other. Without it, its own drawing
    // and each sublayer are faded one by one (a sublayer beneath another then shows through it, and
    // a blur inside sees what lies under the layer).
    bool allowsGroupOpacity() const { return allowsGroupOpacity_; }
    void setAllowsGroupOpacity(bool allows) { allowsGroupOpacity_ = allows; }

    // Tree. A layer added elsewhere is first removed from its old superlayer.
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    std::shared_ptr<Layer> superlayer() const { return superlayer_.lock(); }
    void addSublayer(const std::shared_ptr<Layer>& layer);
    // `index` past the end appends.
    void insertSublayer(const std::shared_ptr<Layer>& layer, size_t index);
    void removeFromSuperlayer();

    // Drawing on demand through the delegate.
    std::shared_ptr<LayerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<LayerDelegate>& delegate) { delegate_ = delegate; }
    void setNeedsDisplay() { needsDisplay_ = true; }
    bool needsDisplay() const { return needsDisplay_; }
    // Records the delegate's drawing now when it was asked for, for this layer and its sublayers.
    void displayIfNeeded();

    // Animations. addAnimation stores a copy under `key` (replacing one with the same key; an
    // empty key makes a unique one), starting now when its begin time is 0.
    void addAnimation(const Animation& animation, const std::string& key);
    std::shared_ptr<Animation> animationForKey(std::string_view key) const;
    std::vector<std::string> animationKeys() const;
    // The removed animations' delegates and completions hear finished = false.
    void removeAnimation(std::string_view key);
    void removeAllAnimations();
    // Tells started and ended animations' delegates and drops ended ones that are removed on
    // completion. The animation driver calls it as time passes; returns whether any remain.
    bool advanceAnimations(double now);

    // Key-value access for the animatable properties: "position", "position.x", "position.y",
    // "bounds", "bounds.size", "bounds.size.width", "bounds.size.height", "anchorPoint", "opacity",
    // "transform", "transform.scale", "transform.scale.x", "transform.scale.y", "transform.rotation",
    // "transform.rotation.z", "transform.translation.x", "transform.translation.y",
    // "backgroundColor", "cornerRadius", "borderWidth", "borderColor", "shadowColor", "shadowOpacity",
    // "shadowOffset", "shadowRadius", plus each subclass's own.
    // Unknown keys or values of the wrong kind: nullopt / false, nothing changes.
    virtual std::optional<AnimatableValue> valueForKeyPath(std::string_view keyPath) const;
    virtual bool setValueForKeyPath(std::string_view keyPath, const AnimatableValue& value);

    // A copy of this layer's properties (not its tree) as shown at clock time `now`.
    std::shared_ptr<Layer> presentationLayer(double now) const;
    // Draws the layer and its sublayers as shown at `now` into `context`, whose user space is the
    // superlayer's.
    void render(GraphicsContext& context, double now) const;
    // A copy of the layer and its tree as shown at `now`, with their drawings and images and without
    // animations, delegates or the hidden sublayers: drawn with renderInContext on another thread,
    // it shows what this tree shows at `now` while this tree goes on changing. Release it on the
    // thread that made it (see FrozenView).
    std::shared_ptr<Layer> frozenCopy(double now) const;
    // Draws the layer and its sublayers in the layer's own bounds space, its bounds origin at (0, 0),
    // leaving out its position, transform and hidden flag (what a snapshot of the layer shows).
    void renderInContext(GraphicsContext& context, double now) const;

protected:
    Layer(const Layer& other);
    // A copy of the properties, for presentationLayer.
    virtual std::shared_ptr<Layer> cloneProperties() const { return std::shared_ptr<Layer>(new Layer(*this)); }
    // Subclasses draw here, in the bounds space, with presentation values.
    virtual void drawInContext(GraphicsContext&) const {}

private:
    void detachFromSuperlayer();
    // This layer's properties as shown at `now`.
    std::shared_ptr<Layer> shownCopy(double now) const;
    // Gives `copy` (a copy of this layer) frozen copies of this layer's sublayers and mask.
    void freezeTreeInto(Layer& copy, double now) const;
    void drawComposed(GraphicsContext& context) const;
    void renderContent(GraphicsContext& context) const;
    // Draws the layer faded by its ancestors' opacity when they do without group opacity.
    void render(GraphicsContext& context, double now, double inheritedOpacity) const;
    void renderComposite(const Layer& shown, GraphicsContext& context, double now, double inheritedOpacity) const;
    // The layer's own drawing, its sublayers and its border, as `shown`, each faded by `opacity`.
    void renderTree(const Layer& shown, GraphicsContext& context, double now, double opacity) const;
    // Draws this layer's shadow of what `shape` draws.
    void drawShadow(GraphicsContext& context, const std::function<void()>& shape) const;

    Rect bounds_;
    Point position_;
    Point anchorPoint_{0.5, 0.5};
    AffineTransform transform_;
    double opacity_ = 1;
    bool hidden_ = false;
    std::optional<Color> backgroundColor_;
    double cornerRadius_ = 0;
    double borderWidth_ = 0;
    Color borderColor_ = Color::black();
    bool masksToBounds_ = false;
    std::optional<Image> contents_;
    ContentMode contentsGravity_ = ContentMode::ScaleToFill;
    std::shared_ptr<Layer> mask_;
    std::string name_;
    Color shadowColor_ = Color::black();
    double shadowOpacity_ = 0;
    Size shadowOffset_{0, -3};
    double shadowRadius_ = 3;
    std::optional<BezierPath> shadowPath_;
    bool allowsGroupOpacity_ = true;

    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::weak_ptr<Layer> superlayer_;
    std::weak_ptr<LayerDelegate> delegate_;

    bool needsDisplay_ = false;
    // The delegate's last drawing and the bounds size it was made for.
    std::shared_ptr<cairo_surface_t> recording_;
    Size recordedSize_;

    std::vector<std::pair<std::string, std::shared_ptr<Animation>>> animations_;
    int unnamedAnimations_ = 0;
    // The tree is changed on the thread that made the layer; presentation copies get their own.
    ThreadChecker threadChecker_;
};

// Fills and strokes a path. strokeStart and strokeEnd (fractions of the path's length) draw part of
// the stroke; animating strokeEnd from 0 to 1 draws the line progressively.
class ShapeLayer : public Layer {
public:
    static std::shared_ptr<ShapeLayer> make() { return std::make_shared<ShapeLayer>(); }
    ShapeLayer() = default;

    const std::optional<BezierPath>& path() const { return path_; }
    void setPath(std::optional<BezierPath> path) { path_ = std::move(path); }
    // Default opaque black; nullopt fills nothing.
    const std::optional<Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> color) { fillColor_ = color; }
    // Default none.
    const std::optional<Color>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> color) { strokeColor_ = color; }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = std::max(0.0, width); }
    LineCap lineCap() const { return lineCap_; }
    void setLineCap(LineCap cap) { lineCap_ = cap; }
    LineJoin lineJoin() const { return lineJoin_; }
    void setLineJoin(LineJoin join) { lineJoin_ = join; }
    FillRule fillRule() const { return fillRule_; }
    void setFillRule(FillRule rule) { fillRule_ = rule; }
    const std::vector<double>& lineDashPattern() const { return dash_; }
    void setLineDashPattern(std::vector<double> pattern) { dash_ = std::move(pattern); }
    double strokeStart() const { return strokeStart_; }
    void setStrokeStart(double fraction) { strokeStart_ = fraction; }
    double strokeEnd() const { return strokeEnd_; }
    void setStrokeEnd(double fraction) { strokeEnd_ = fraction; }

    // Adds "strokeStart", "strokeEnd", "lineWidth", "fillColor", "strokeColor".
    std::optional<AnimatableValue> valueForKeyPath(std::string_view keyPath) const override;
    bool setValueForKeyPath(std::string_view keyPath, const AnimatableValue& value) override;

protected:
    std::shared_ptr<Layer> cloneProperties() const override { return std::make_shared<ShapeLayer>(*this); }
    void drawInContext(GraphicsContext& context) const override;

private:
    std::optional<BezierPath> path_;
    std::optional<Color> fillColor_ = Color::black();
    std::optional<Color> strokeColor_;
    double lineWidth_ = 1;
    LineCap lineCap_ = LineCap::Butt;
    LineJoin lineJoin_ = LineJoin::Miter;
    FillRule fillRule_ = FillRule::NonZero;
    std::vector<double> dash_;
    double strokeStart_ = 0;
    double strokeEnd_ = 1;
};

// Fills its bounds with a gradient along startPoint→endPoint (unit coordinates of the bounds:
// (0, 0) top-left, (1, 1) bottom-right; default top centre to bottom centre), or radial from the
// start point to the end point's distance.
class GradientLayer : public Layer {
public:
    enum class Type { Axial, Radial };
    static std::shared_ptr<GradientLayer> make() { return std::make_shared<GradientLayer>(); }
    GradientLayer() = default;

    const std::vector<Color>& colors() const { return colors_; }
    void setColors(std::vector<Color> colors) { colors_ = std::move(colors); }
    // Stop positions in [0, 1], one per colour; empty spreads the colours evenly.
    const std::vector<double>& locations() const { return locations_; }
    void setLocations(std::vector<double> locations) { locations_ = std::move(locations); }
    Point startPoint() const { return startPoint_; }
    void setStartPoint(Point p) { startPoint_ = p; }
    Point endPoint() const { return endPoint_; }
    void setEndPoint(Point p) { endPoint_ = p; }
    Type type() const { return type_; }
    void setType(Type type) { type_ = type; }

    // Adds "startPoint", "endPoint".
    std::optional<AnimatableValue> valueForKeyPath(std::string_view keyPath) const override;
    bool setValueForKeyPath(std::string_view keyPath, const AnimatableValue& value) override;

protected:
    std::shared_ptr<Layer> cloneProperties() const override { return std::make_shared<GradientLayer>(*this); }
    void drawInContext(GraphicsContext& context) const override;

private:
    std::vector<Color> colors_;
    std::vector<double> locations_;
    Point startPoint_{0.5, 0};
    Point endPoint_{0.5, 1};
    Type type_ = Type::Axial;
};

} // namespace platform
