#pragma once
// The plane geometry the now-forecast curves are made of: points, sizes, rectangles, affine transforms
// and a path of straight and cubic pieces. Pure values, no drawing; a renderer replays a path's
// elements.
//
// Thread: none of its own (plain values).

#include <variant>
#include <vector>

namespace nowforecast {

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle as origin and size; the size may be negative, the far edges then lie left of or above
// the origin.
struct Rect {
    Point origin;
    Size size;

    double minX() const;
    double minY() const;
    double maxX() const;
    double maxY() const;
    double midX() const { return (minX() + maxX()) * 0.5; }
    double midY() const { return (minY() + maxY()) * 0.5; }
    double width() const { return maxX() - minX(); }
    double height() const { return maxY() - minY(); }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// x' = a·x + c·y + tx, y' = b·x + d·y + ty.
struct AffineTransform {
    double a = 1.0, b = 0.0, c = 0.0, d = 1.0, tx = 0.0, ty = 0.0;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeScale(double sx, double sy) { return {sx, 0.0, 0.0, sy, 0.0, 0.0}; }
    static AffineTransform makeTranslation(double dx, double dy) { return {1.0, 0.0, 0.0, 1.0, dx, dy}; }
    // The transform that applies `first`, then `second`.
    static AffineTransform concat(const AffineTransform& first, const AffineTransform& second);

    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// A path of sub-paths: move, straight line, cubic curve, close.
class BezierPath {
public:
    struct MoveTo {
        Point point;
        friend bool operator==(const MoveTo&, const MoveTo&) = default;
    };
    struct LineTo {
        Point point;
        friend bool operator==(const LineTo&, const LineTo&) = default;
    };
    struct CurveTo {
        Point control1;
        Point control2;
        Point point;
        friend bool operator==(const CurveTo&, const CurveTo&) = default;
    };
    struct Close {
        friend bool operator==(const Close&, const Close&) = default;
    };
    using Element = std::variant<MoveTo, LineTo, CurveTo, Close>;

    void moveTo(Point p) { elements_.push_back(MoveTo{p}); }
    void lineTo(Point p) { elements_.push_back(LineTo{p}); }
    void curveTo(Point control1, Point control2, Point end) { elements_.push_back(CurveTo{control1, control2, end}); }
    void close() { elements_.push_back(Close{}); }

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }

    // The smallest rectangle holding every point of the path, control points included; the zero
    // rectangle for an empty path.
    Rect boundingBox() const;

    // Maps every point, control points included, through `transform`.
    void applyTransform(const AffineTransform& transform);

    friend bool operator==(const BezierPath&, const BezierPath&) = default;

private:
    std::vector<Element> elements_;
};

} // namespace nowforecast
