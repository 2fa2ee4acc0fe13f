#pragma once
// GraphicsContext: a drawing destination over cairo, with the operations the views' drawing code uses
// (the platform's "current context" calls). It draws in points; the surface below may have more
// pixels per point (see ImageRenderer).
//
// Fill and stroke colours may be pattern colours (Color::fromPatternImage): the image repeats from
// the origin of the user space the fill or stroke is made in.
//
// The fill and stroke colours, line settings, blend mode and global alpha are part of the graphics
// state that save() and restore() keep, as is the transform and the clip. The current path is not:
// a fill or stroke consumes it.
//
// Drawing code reaches the context it is drawing into through GraphicsContext::current(), which the
// view layer sets around each drawRect call with a ScopedCurrentContext.
//
//   ImageRenderer renderer(Size{10, 10}, 2.0);
//   GraphicsContext& ctx = renderer.context();
//   ctx.setFillColor(Color::black());
//   ctx.fillRect(Rect(0, 0, 5, 5));
//   Image image = renderer.image();
//
// Thread: a context is used on one thread at a time; current() is per thread.

#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

#include <cairo.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

class Image;
struct TextAttributes;
class AttributedString;

enum class BlendMode { Normal, Copy, Clear, Multiply, Screen, SourceAtop, DestinationIn, DestinationOut };

// Colours at stops in [0, 1]. With no locations the colours are spread evenly, the first at 0 and
// the last at 1 (a single colour covers the whole range).
struct Gradient {
    std::vector<Color> colors;
    std::vector<double> locations;
};

enum GradientDrawingOptions : unsigned {
    GradientDrawsBeforeStartLocation = 1 << 0,
    GradientDrawsAfterEndLocation = 1 << 1,
};

class GraphicsContext {
public:
    // Draws through `cairo` (a reference is taken and released with the context).
    explicit GraphicsContext(cairo_t* cairo);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    // The context drawing code on this thread draws into, or nullptr outside any drawing pass.
    static GraphicsContext* current();

    void save();
    // Requires: a matching save().
    void restore();

    // A transform that cannot be inverted (a scale of 0) or that is not finite leaves the transform
    // as it was and clips away everything drawn until the matching restore(): what it would show has
    // no area.
    void translate(double tx, double ty);
    void scale(double sx, double sy);
    // Turns the user space by `angle` radians (clockwise on screen).
    void rotate(double angle);
    void concat(const AffineTransform& t);
    // The transform from user space to the surface's points (the pixel scale left out).
    AffineTransform ctm() const;

    void setFillColor(const Color& color);
    void setStrokeColor(const Color& color);
    const Color& fillColor() const { return state_.back().fill; }
    const Color& strokeColor() const { return state_.back().stroke; }
    void setLineWidth(double width);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setMiterLimit(double limit);
    // Dash lengths in points (empty: solid), starting `phase` points into the pattern.
    void setLineDash(double phase, const std::vector<double>& lengths);
    void setBlendMode(BlendMode mode);
    // Between these two, drawing goes into a layer of its own, laid over what is below at the end.
    // Inside it Clear and DestinationOut act on the layer alone: a shape cut out of what the layer
    // drew lets what lies behind show through. Pairs nest; save/restore pairs stay inside one.
    void beginTransparencyLayer();
    void endTransparencyLayer();
    // Multiplies every later drawing's alpha.
    void setAlpha(double alpha);

    // Current path. Arcs follow the context's convention: `clockwise` false draws with increasing
    // angles, which on this y-down surface turns clockwise on screen.
    void beginPath();
    void moveTo(Point p);
    void addLineTo(Point p);
    void addCurveTo(Point control1, Point control2, Point end);
    void addQuadCurveTo(Point control, Point end);
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    // A line towards `tangent1` and an arc of `radius` tangent to the lines current→tangent1 and
    // tangent1→tangent2 (a straight line to tangent1 when the three points are in line).
    void addArcToPoint(Point tangent1, Point tangent2, double radius);
    void addRect(const Rect& rect);
    void addEllipseInRect(const Rect& rect);
    void addPath(const BezierPath& path);
    void closePath();
    bool isPathEmpty() const;

    // Fill or stroke the current path and clear it.
    void fillPath(FillRule rule = FillRule::NonZero);
    void strokePath();
    // Fill or stroke `path` with its own settings (fill rule; width, cap, join, dash), leaving the
    // context's settings and current path as they were.
    void fillPath(const BezierPath& path);
    void strokePath(const BezierPath& path);

    void fillRect(const Rect& rect);
    void strokeRect(const Rect& rect);
    // Makes the rectangle fully transparent.
    void clearRect(const Rect& rect);
    void fillEllipseInRect(const Rect& rect);
    void strokeEllipseInRect(const Rect& rect);

    // Intersects the clip with the current path (which is consumed) or with the given shape.
    void clip(FillRule rule = FillRule::NonZero);
    void clipToRect(const Rect& rect);
    void clipToPath(const BezierPath& path);

    // Paint the gradient across the whole clip, along the axis start→end or between two circles.
    void drawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options = 0);
    void drawRadialGradient(const Gradient& gradient, Point startCenter, double startRadius, Point endCenter,
                            double endRadius, unsigned options = 0);

    // Draws the image scaled into `rect`; a resizable image keeps its caps and tiles or stretches
    // the rest.
    void drawImage(const Image& image, const Rect& rect);
    // Fills `rect` with the image repeated at its own size from the rectangle's origin.
    void drawTiledImage(const Image& image, const Rect& rect);

    // Shadows and blur. Blurring is Gaussian-like with a standard deviation of half the radius, worked
    // on the pixels of an image surface; drawn into any other surface (a recording), nothing is blurred.
    //
    // Draws the shadow of what `shape` draws (with this context, in the current user space): its
    // coverage filled with `color`, blurred by `radius` points and moved by `offset`. What is drawn
    // afterwards lies over it. The shadow reaches only as far as the clip: a shape outside the clip
    // casts nothing into it.
    void drawShadow(const std::function<void()>& shape, Size offset, double radius, const Color& color);
    // Replaces what lies inside `path` with a blurred copy of what was drawn beneath it so far: the
    // surface's pixels with the innermost open group's drawing laid over them (the drawing of groups
    // opened further out is left out). The copy is taken from `radius` points around the path as
    // well, so its edges blend with their surroundings.
    void blurBackdrop(const BezierPath& path, double radius);

    // Text in `rect`, wrapped at its width and clipped to its height, in the attributes' font, colour
    // and alignment.
    void drawText(std::string_view text, const Rect& rect, const TextAttributes& attributes);
    // Text on one line with its top-left corner at `point`.
    void drawText(std::string_view text, Point point, const TextAttributes& attributes);
    void drawAttributedText(const AttributedString& text, const Rect& rect);

    // The cairo context, for drawing this class does not offer (owned by this object).
    cairo_t* cairo() const { return cairo_; }

private:
    struct State {
        Color fill = Color::black();
        Color stroke = Color::black();
        double alpha = 1.0;
    };
    // Sets the colour (or pattern) as the source, without the pattern's own alpha, which `draw` applies.
    void setSource(const Color& color);
    // Runs `operation` (a fill or stroke of the current path) in `color` at the context's alpha.
    void draw(const Color& color, void (*operation)(cairo_t*));
    // Pixels per user-space point here: the surface's pixel scale times the transform's scale.
    double pixelsPerPoint() const;
    void applyPathSettings(const BezierPath& path);
    void paintGradient(cairo_pattern_t* pattern, const Gradient& gradient, unsigned options);
    void drawNinePart(const Image& image, const Rect& rect);
    // Draws the `source` part of the image (in image points) into `target`, scaled or repeated.
    void drawImagePart(const Image& image, const Rect& source, const Rect& target, bool tile);

    cairo_t* cairo_;
    std::vector<State> state_{State{}};
};

// Makes `context` the current one on this thread for the scope, then restores the previous one.
class ScopedCurrentContext {
public:
    explicit ScopedCurrentContext(GraphicsContext& context);
    ~ScopedCurrentContext();
    ScopedCurrentContext(const ScopedCurrentContext&) = delete;
    ScopedCurrentContext& operator=(const ScopedCurrentContext&) = delete;

private:
    GraphicsContext* previous_;
};

// A transparent (or, when `opaque`, white-filled) image of `size` points at `scale` pixels per point,
// with a context to draw into it; the context is current while the renderer lives (or until
// finishImage()). The pixel memory of released images is reused for later ones of the same size.
class ImageRenderer {
public:
    ImageRenderer(Size size, double scale = 1.0, bool opaque = false);
    ~ImageRenderer();
    ImageRenderer(const ImageRenderer&) = delete;
    ImageRenderer& operator=(const ImageRenderer&) = delete;

    // Requires: finishImage() has not been called.
    GraphicsContext& context() { return *context_; }
    // A snapshot of what was drawn so far (drawing may go on afterwards). Requires: not finished.
    Image image();
    // What was drawn, handed over without copying its pixels: the drawing ends, the context is
    // released (it stops being current) and context() must not be called again.
    Image finishImage();

private:
    cairo_surface_t* surface_;
    double scale_;
    std::unique_ptr<GraphicsContext> context_;
    std::unique_ptr<ScopedCurrentContext> current_;
};

} // namespace platform
