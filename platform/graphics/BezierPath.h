#pragma once
// BezierPath: a shape made of straight and curved segments, with the stroke settings used when it
// is drawn. Arcs, ovals and rounded rectangles are stored as cubic curves, so every path reads back
// as a list of move, line, quadratic, cubic and close elements (tests inspect that list).
//
//   auto path = BezierPath::roundedRect(Rect(0, 0, 40, 20), 6);
//   path.setLineWidth(2);
//   path.fill();     // into GraphicsContext::current()
//
// Arc angles are in radians measured from the positive x axis; `clockwise` is clockwise on screen
// (y grows downwards), which means increasing angles.
//
// The geometry is in platform_geometry, which links no drawing library, so region tests (a point in
// a polygon) cost a program nothing more; fill() and stroke() are defined with the drawing
// (GraphicsContext.cpp, platform_graphics).
//
// Thread: plain value, no thread of its own; fill() and stroke() draw on the thread that owns the
// current graphics context.

#include "platform/graphics/Geometry.h"

#include <vector>

namespace platform {

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class FillRule { NonZero, EvenOdd };

class BezierPath {
public:
    struct Element {
        enum class Type { MoveTo, LineTo, QuadCurveTo, CurveTo, Close };
        Type type;
        // MoveTo/LineTo: the end point. QuadCurveTo: control, end. CurveTo: control 1, control 2,
        // end. Close: none.
        std::vector<Point> points;
    };

    BezierPath() = default;
    static BezierPath rect(const Rect& r);
    static BezierPath ovalInRect(const Rect& r);
    // A rectangle whose corners are quarter circles of `radius`, clamped to half the shorter side.
    static BezierPath roundedRect(const Rect& r, double radius);
    static BezierPath arc(Point center, double radius, double startAngle, double endAngle, bool clockwise);

    void moveTo(Point p);
    // Lines and curves start at the current point; with none, they start with a move to their start.
    void addLineTo(Point p);
    void addQuadCurveTo(Point end, Point control);
    void addCurveTo(Point end, Point control1, Point control2);
    // Joins the current point to the arc's start with a line, then adds the arc.
    void addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    void closePath();
    void appendPath(const BezierPath& other);
    void removeAllPoints();
    void applyTransform(const AffineTransform& t);

    const std::vector<Element>& elements() const { return elements_; }
    bool isEmpty() const { return elements_.empty(); }
    // The last end point, or nullopt for an empty path. After a close it is the subpath's start.
    std::optional<Point> currentPoint() const;
    // The box around every point of the path, control points included; the null rectangle when empty.
    Rect bounds() const;
    // Whether `p` is inside the filled shape under the path's fill rule (every subpath counts as
    // closed; curves are flattened finely enough for point tests).
    bool containsPoint(Point p) const;

    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }
    LineCap lineCapStyle() const { return lineCap_; }
    void setLineCapStyle(LineCap cap) { lineCap_ = cap; }
    LineJoin lineJoinStyle() const { return lineJoin_; }
    void setLineJoinStyle(LineJoin join) { lineJoin_ = join; }
    double miterLimit() const { return miterLimit_; }
    void setMiterLimit(double limit) { miterLimit_ = limit; }
    bool usesEvenOddFillRule() const { return evenOdd_; }
    void setUsesEvenOddFillRule(bool evenOdd) { evenOdd_ = evenOdd; }
    FillRule fillRule() const { return evenOdd_ ? FillRule::EvenOdd : FillRule::NonZero; }
    const std::vector<double>& lineDash() const { return dash_; }
    double lineDashPhase() const { return dashPhase_; }
    void setLineDash(std::vector<double> pattern, double phase);

    // Draw into GraphicsContext::current() with the path's own settings; no-ops when there is no
    // current context.
    void fill() const;
    void stroke() const;

    // The path as polylines (one per subpath), curves flattened to within about `tolerance` points;
    // used for point tests and for drawing part of a stroke.
    struct Polyline {
        std::vector<Point> points;
        bool closed = false;
    };
    std::vector<Polyline> flattened(double tolerance = 0.1) const;
    // The total length of the flattened path (closing segments included).
    double length() const;
    // The part of the path between fractions `start` and `end` of its length, as line segments
    // (both clamped to [0, 1]; empty when end <= start). Keeps the stroke settings.
    BezierPath trimmed(double start, double end) const;

private:
    std::vector<Element> elements_;
    std::optional<Point> subpathStart_;
    double lineWidth_ = 1.0;
    LineCap lineCap_ = LineCap::Butt;
    LineJoin lineJoin_ = LineJoin::Miter;
    double miterLimit_ = 10.0;
    bool evenOdd_ = false;
    std::vector<double> dash_;
    double dashPhase_ = 0;
};

} // namespace platform
