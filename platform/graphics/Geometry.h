#pragma once
// Geometry: the plane's value types as the drawing and view layers use them.
//
// Coordinates follow the screen: the origin is the top-left corner, x grows to the right and y grows
// downwards, in points (one point is `scale` pixels on a given surface). A positive rotation angle
// therefore turns clockwise on screen.
//
// AffineTransform is the 3x2 matrix [a b; c d; tx ty] applied to row vectors:
//   x' = a*x + c*y + tx,   y' = b*x + d*y + ty.
// `concat(t1, t2)` applies t1 first, then t2. The `translated`/`scaled`/`rotated` members prepend
// their step, so `t.translated(5, 0)` moves a point by 5 before `t` acts on it.
//
// Thread: plain values, no thread of their own.

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

namespace platform {

struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) {}
    Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}

    // The rectangle that stands for "no rectangle" (the intersection of two disjoint rectangles).
    static Rect null();
    bool isNull() const;
    // True for the null rectangle and for one of zero width or height.
    bool isEmpty() const;

    double minX() const;
    double midX() const;
    double maxX() const;
    double minY() const;
    double midY() const;
    double maxY() const;
    // The magnitudes of the size, whatever its sign.
    double width() const { return std::fabs(size.width); }
    double height() const { return std::fabs(size.height); }

    // The same rectangle with a non-negative width and height.
    Rect standardized() const;
    // The smallest rectangle with whole-number edges that holds this one: origin floored, far edges
    // ceiled. The null rectangle stays null.
    Rect integral() const;
    // Moved inwards by dx on the left and right and dy on the top and bottom (outwards when negative).
    Rect insetBy(double dx, double dy) const;
    Rect inset(const EdgeInsets& insets) const;
    Rect offsetBy(double dx, double dy) const;
    // The smallest rectangle holding both; the null rectangle is ignored.
    Rect unionWith(const Rect& other) const;
    // The common part, or the null rectangle when they do not overlap.
    Rect intersection(const Rect& other) const;
    bool intersects(const Rect& other) const;
    // Whether the point lies inside; the left and top edges are inside, the right and bottom are not.
    bool contains(Point p) const;
    bool contains(const Rect& other) const;

    friend bool operator==(const Rect&, const Rect&) = default;
};

struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Turns by `angle` radians (clockwise on screen for a positive angle).
    static AffineTransform makeRotation(double angle);
    // t1 first, then t2.
    static AffineTransform concat(const AffineTransform& t1, const AffineTransform& t2);

    bool isIdentity() const { return *this == AffineTransform{}; }
    AffineTransform translated(double tx, double ty) const;
    AffineTransform scaled(double sx, double sy) const;
    AffineTransform rotated(double angle) const;
    // The inverse, or nullopt when the matrix cannot be inverted.
    std::optional<AffineTransform> inverted() const;

    Point apply(Point p) const;
    // Applies only the linear part (no translation), as sizes and vectors transform.
    Size apply(Size s) const;
    // The bounding box of the transformed rectangle's four corners.
    Rect apply(const Rect& r) const;

    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// Text forms for test messages and tree dumps: "(1, 2)", "(3 x 4)", "(1, 2, 3, 4)".
std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);
std::ostream& operator<<(std::ostream& out, Point p);
std::ostream& operator<<(std::ostream& out, Size s);
std::ostream& operator<<(std::ostream& out, const Rect& r);
std::ostream& operator<<(std::ostream& out, const AffineTransform& t);

// How content of `contentSize` is placed in `bounds` (an image in its view, a view's drawing after a
// resize). The values keep the platform's order, so a stored raw value keeps its meaning.
enum class ContentMode {
    ScaleToFill,
    ScaleAspectFit,
    ScaleAspectFill,
    Redraw,
    Center,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
};

// The rectangle the content occupies inside `bounds` under `mode` (Redraw places it as ScaleToFill).
// Content of zero width or height yields `bounds` unchanged for the scaling modes.
Rect contentRect(ContentMode mode, Size contentSize, const Rect& bounds);

} // namespace platform
