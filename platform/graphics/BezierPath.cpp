/*
 * Builds paths as a list of elements and answers geometric questions about them. The shape
 * builders go through moveTo, the add methods and closePath, which keep a rule the readers depend
 * on: a path that is not empty begins with a MoveTo. subpathStart_ follows the latest move, so
 * that drawing can go on from there after a Close. Point tests, length and trimming do not solve
 * curves; they work on the polylines from flattened(), and trimmed() measures against length(), so
 * both must flatten with the same tolerance.
 */
#include "platform/graphics/BezierPath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
double distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Number of straight pieces that keep a cubic within `tolerance` of its chord approximation.
int segmentsFor(Point p0, Point p1, Point p2, Point p3, double tolerance)
{
    // The larger second difference of the control points bounds how far the cubic bends from a
    // chord. With n equal steps the error is at most 0.75 * dd / n², which is solved for n below:
    // dd = 20 and tolerance 0.1 give sqrt(150) = 12.2, so 13 pieces. The cap of 256 wins over the
    // tolerance on very large curves.
    double dd = std::max(std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y),
                         std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y));
    // An infinite or NaN value cannot be converted to int, so such a curve becomes one straight
    // piece.
    if (!std::isfinite(dd))
        return 1;
    int n = static_cast<int>(std::ceil(std::sqrt(0.75 * dd / tolerance)));
    return std::clamp(n, 1, 256);
}

Point cubicAt(Point p0, Point p1, Point p2, Point p3, double t)
{
    // The four weights sum to 1. At t = 1 only d is left, so the last flattened point lands on p3
    // itself.
    double u = 1 - t;
    double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}
} // namespace

BezierPath BezierPath::rect(const Rect& r)
{
    BezierPath path;
    Rect s = r.standardized();
    path.moveTo({s.minX(), s.minY()});
    path.addLineTo({s.maxX(), s.minY()});
    path.addLineTo({s.maxX(), s.maxY()});
    path.addLineTo({s.minX(), s.maxY()});
    path.closePath();
    return path;
}

BezierPath BezierPath::ovalInRect(const Rect& r)
{
    BezierPath path;
    Rect s = r.standardized();
    // Four quarter-ellipse cubics, starting at the right-hand point and turning clockwise on screen.
    constexpr double k = 0.5522847498307936;
    double cx = s.midX(), cy = s.midY(), rx = s.width() / 2, ry = s.height() / 2;
    path.moveTo({cx + rx, cy});
    path.addCurveTo({cx, cy + ry}, {cx + rx, cy + k * ry}, {cx + k * rx, cy + ry});
    path.addCurveTo({cx - rx, cy}, {cx - k * rx, cy + ry}, {cx - rx, cy + k * ry});
    path.addCurveTo({cx, cy - ry}, {cx - rx, cy - k * ry}, {cx - k * rx, cy - ry});
    path.addCurveTo({cx + rx, cy}, {cx + k * rx, cy - ry}, {cx + rx, cy - k * ry});
    path.closePath();
    return path;
}

BezierPath BezierPath::roundedRect(const Rect& r, double radius)
{
    Rect s = r.standardized();
    // A 40 by 20 rectangle asked for radius 15 gets 10; more would make the arcs on the short
    // sides overlap.
    double rr = std::clamp(radius, 0.0, std::min(s.width(), s.height()) / 2);
    if (rr <= 0)
        return rect(s);
    BezierPath path;
    constexpr double pi = std::numbers::pi;
    path.moveTo({s.minX() + rr, s.minY()});
    // Only the corners are added here: addArc draws a line from the current point to each arc's
    // start, which makes the top, right and bottom sides, and closePath makes the left one.
    path.addArc({s.maxX() - rr, s.minY() + rr}, rr, -pi / 2, 0, true);
    path.addArc({s.maxX() - rr, s.maxY() - rr}, rr, 0, pi / 2, true);
    path.addArc({s.minX() + rr, s.maxY() - rr}, rr, pi / 2, pi, true);
    path.addArc({s.minX() + rr, s.minY() + rr}, rr, pi, 3 * pi / 2, true);
    path.closePath();
    return path;
}

BezierPath BezierPath::arc(Point center, double radius, double startAngle, double endAngle, bool clockwise)
{
    BezierPath path;
    path.addArc(center, radius, startAngle, endAngle, clockwise);
    return path;
}

void BezierPath::moveTo(Point p)
{
    elements_.push_back({Element::Type::MoveTo, {p}});
    subpathStart_ = p;
}

void BezierPath::addLineTo(Point p)
{
    if (!currentPoint())
        moveTo(p);
    else
        elements_.push_back({Element::Type::LineTo, {p}});
}

void BezierPath::addQuadCurveTo(Point end, Point control)
{
    // Without a current point the curve starts at its own control point, so that a MoveTo still
    // comes first.
    if (!currentPoint())
        moveTo(control);
    elements_.push_back({Element::Type::QuadCurveTo, {control, end}});
}

void BezierPath::addCurveTo(Point end, Point control1, Point control2)
{
    if (!currentPoint())
        moveTo(control1);
    elements_.push_back({Element::Type::CurveTo, {control1, control2, end}});
}

void BezierPath::addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise)
{
    if (!std::isfinite(startAngle) || !std::isfinite(endAngle) || !std::isfinite(radius))
        return;
    radius = std::fabs(radius);
    double sweep = endAngle - startAngle;
    // A sweep of more than one turn draws the same circle again; keep one turn at most.
    if (clockwise) {
        // Brings a backward sweep round to the same end angle going forward: from 0 to -pi/2
        // clockwise becomes 3pi/2. The other branch mirrors this with negative sweeps.
        if (sweep < 0)
            sweep = std::fmod(sweep, kTwoPi) + kTwoPi;
        sweep = std::min(sweep, kTwoPi);
    } else {
        if (sweep > 0)
            sweep = std::fmod(sweep, kTwoPi) - kTwoPi;
        sweep = std::max(sweep, -kTwoPi);
    }
    Point start{center.x + radius * std::cos(startAngle), center.y + radius * std::sin(startAngle)};
    if (currentPoint())
        addLineTo(start);
    else
        moveTo(start);
    // One cubic covers at most a quarter turn, so there are one to four pieces. The small
    // subtraction keeps rounding in the angles from turning an exact quarter into two pieces.
    int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (std::numbers::pi / 2) - 1e-9)));
    double step = sweep / pieces;
    // Handle length, as a fraction of the radius, that makes a cubic follow an arc of `step`. A
    // quarter turn gives 4/3 * tan(pi/8) = 0.5523, the constant in ovalInRect. A counterclockwise
    // step is negative and so is k, which turns the handles round without a separate case.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double angle = startAngle;
    for (int i = 0; i < pieces; ++i) {
        double a0 = angle, a1 = angle + step;
        Point p0{center.x + radius * std::cos(a0), center.y + radius * std::sin(a0)};
        Point p3{center.x + radius * std::cos(a1), center.y + radius * std::sin(a1)};
        Point c1{p0.x - k * radius * std::sin(a0), p0.y + k * radius * std::cos(a0)};
        Point c2{p3.x + k * radius * std::sin(a1), p3.y - k * radius * std::cos(a1)};
        elements_.push_back({Element::Type::CurveTo, {c1, c2, p3}});
        angle = a1;
    }
}

void BezierPath::closePath()
{
    if (!elements_.empty() && elements_.back().type != Element::Type::Close)
        elements_.push_back({Element::Type::Close, {}});
}

void BezierPath::appendPath(const BezierPath& other)
{
    for (const Element& e : other.elements_) {
        elements_.push_back(e);
        // Keeps currentPoint() right if the appended elements end in a Close.
        if (e.type == Element::Type::MoveTo)
            subpathStart_ = e.points[0];
    }
}

void BezierPath::removeAllPoints()
{
    elements_.clear();
    subpathStart_.reset();
}

void BezierPath::applyTransform(const AffineTransform& t)
{
    for (Element& e : elements_)
        for (Point& p : e.points)
            p = t.apply(p);
    // The start is stored apart from the elements, so it must move with them; otherwise a line
    // added after a Close would set off from the old place.
    if (subpathStart_)
        subpathStart_ = t.apply(*subpathStart_);
}

std::optional<Point> BezierPath::currentPoint() const
{
    if (elements_.empty())
        return std::nullopt;
    const Element& last = elements_.back();
    if (last.type == Element::Type::Close)
        return subpathStart_;
    return last.points.back();
}

Rect BezierPath::bounds() const
{
    // Control points can lie well outside the curve, so the box may be loose: a cubic from (0,0)
    // to (10,0) with controls (0,10) and (10,10) only reaches y = 7.5, yet the box goes to 10.
    Rect box = Rect::null();
    for (const Element& e : elements_)
        for (const Point& p : e.points)
            box = box.unionWith(Rect(p.x, p.y, 0, 0));
    return box;
}

std::vector<BezierPath::Polyline> BezierPath::flattened(double tolerance) const
{
    // The floor keeps a zero or negative tolerance out of the division in segmentsFor.
    tolerance = std::max(tolerance, 1e-3);
    std::vector<Polyline> lines;
    Point current{};
    for (const Element& e : elements_) {
        switch (e.type) {
        case Element::Type::MoveTo:
            lines.push_back({{e.points[0]}, false});
            current = e.points[0];
            break;
        case Element::Type::LineTo:
            lines.back().points.push_back(e.points[0]);
            current = e.points[0];
            break;
        case Element::Type::QuadCurveTo: {
            // Raised to a cubic so one flattening routine serves both.
            Point c1 = lerp(current, e.points[0], 2.0 / 3.0);
            // Each cubic control lies two thirds of the way from its end point to the quadratic's
            // control, which gives exactly the same curve: (0,0), (3,3), (6,0) gets controls (2,2)
            // and (4,2).
            Point c2 = lerp(e.points[1], e.points[0], 2.0 / 3.0);
            int n = segmentsFor(current, c1, c2, e.points[1], tolerance);
            for (int i = 1; i <= n; ++i)
                lines.back().points.push_back(cubicAt(current, c1, c2, e.points[1], double(i) / n));
            current = e.points[1];
            break;
        }
        case Element::Type::CurveTo: {
            int n = segmentsFor(current, e.points[0], e.points[1], e.points[2], tolerance);
            // Starts at 1 because the curve's first point already ends the polyline.
            for (int i = 1; i <= n; ++i)
                lines.back().points.push_back(cubicAt(current, e.points[0], e.points[1], e.points[2], double(i) / n));
            current = e.points[2];
            break;
        }
        case Element::Type::Close:
            lines.back().closed = true;
            current = lines.back().points.front();
            break;
        }
    }
    return lines;
}

bool BezierPath::containsPoint(Point p) const
{
    int winding = 0;
    int crossings = 0;
    for (const Polyline& line : flattened()) {
        const auto& pts = line.points;
        for (size_t i = 0; i < pts.size(); ++i) {
            Point a = pts[i];
            Point b = pts[(i + 1) % pts.size()];
            // Counts edges that cross the horizontal ray going right from p. Taking y equal to p.y
            // as one fixed side counts a vertex on the ray once where the outline passes through
            // it, and leaves out horizontal edges, which would divide by zero below.
            if ((a.y <= p.y) != (b.y <= p.y)) {
                double x = a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x);
                if (x > p.x) {
                    ++crossings;
                    winding += b.y > a.y ? 1 : -1;
                }
            }
        }
    }
    // The rules differ where subpaths overlap: inside two nested squares drawn in the same
    // direction there are 2 crossings and a winding of 2 or -2, so even-odd says outside and
    // non-zero says inside.
    return evenOdd_ ? (crossings % 2) == 1 : winding != 0;
}

double BezierPath::length() const
{
    double total = 0;
    for (const Polyline& line : flattened()) {
        for (size_t i = 1; i < line.points.size(); ++i)
            total += distance(line.points[i - 1], line.points[i]);
        if (line.closed && line.points.size() > 1)
            total += distance(line.points.back(), line.points.front());
    }
    return total;
}

BezierPath BezierPath::trimmed(double start, double end) const
{
    BezierPath out;
    out.lineWidth_ = lineWidth_;
    out.lineCap_ = lineCap_;
    out.lineJoin_ = lineJoin_;
    out.miterLimit_ = miterLimit_;
    out.evenOdd_ = evenOdd_;
    out.dash_ = dash_;
    out.dashPhase_ = dashPhase_;
    start = std::clamp(start, 0.0, 1.0);
    end = std::clamp(end, 0.0, 1.0);
    if (end <= start)
        return out;
    // The full range keeps the original curves and closes; any shorter range comes back as open
    // line segments.
    if (start == 0 && end == 1) {
        out.elements_ = elements_;
        out.subpathStart_ = subpathStart_;
        return out;
    }
    double total = length();
    double from = start * total, to = end * total;
    double walked = 0;
    for (Polyline line : flattened()) {
        // Adds the closing edge as an ordinary segment, matching what length() counted.
        if (line.closed && line.points.size() > 1)
            line.points.push_back(line.points.front());
        bool open = false;
        for (size_t i = 1; i < line.points.size(); ++i) {
            Point a = line.points[i - 1], b = line.points[i];
            double len = distance(a, b);
            double s0 = walked, s1 = walked + len;
            walked = s1;
            if (s1 < from || s0 > to || len == 0)
                continue;
            // Cuts the segment where the range begins or ends inside it. For a 10 by 10 rect
            // (length 40) trimmed from 0.125 to 0.375, the range is 5 to 15: the top edge is cut
            // to start at (5,0) and the right edge to end at (10,5).
            Point pa = s0 >= from ? a : lerp(a, b, (from - s0) / len);
            Point pb = s1 <= to ? b : lerp(a, b, (to - s0) / len);
            if (!open) {
                out.moveTo(pa);
                open = true;
            }
            out.elements_.push_back({Element::Type::LineTo, {pb}});
        }
    }
    return out;
}

void BezierPath::setLineDash(std::vector<double> pattern, double phase)
{
    dash_ = std::move(pattern);
    dashPhase_ = phase;
}

} // namespace platform
