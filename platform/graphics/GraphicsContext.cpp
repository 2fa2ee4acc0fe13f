#include "platform/graphics/GraphicsContext.h"

#include "platform/graphics/Blur.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/TextLayout.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <vector>

#include <sys/mman.h>

namespace platform {

namespace {
thread_local GraphicsContext* gCurrent = nullptr;

cairo_line_cap_t cairoCap(LineCap cap)
{
    switch (cap) {
    case LineCap::Round:
        return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square:
        return CAIRO_LINE_CAP_SQUARE;
    default:
        return CAIRO_LINE_CAP_BUTT;
    }
}

cairo_line_join_t cairoJoin(LineJoin join)
{
    switch (join) {
    case LineJoin::Round:
        return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel:
        return CAIRO_LINE_JOIN_BEVEL;
    default:
        return CAIRO_LINE_JOIN_MITER;
    }
}

cairo_fill_rule_t cairoRule(FillRule rule)
{
    return rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

// Adds `path` to cairo's current path. With `continuing`, the path's first move (to the current
// point) is left out, so the new segments extend the open subpath instead of starting another.
void appendPath(cairo_t* cr, const BezierPath& path, bool continuing)
{
    Point current{};
    bool skipMove = continuing;
    for (const BezierPath::Element& e : path.elements()) {
        switch (e.type) {
        case BezierPath::Element::Type::MoveTo:
            if (skipMove) {
                skipMove = false;
                current = e.points[0];
                break;
            }
            cairo_move_to(cr, e.points[0].x, e.points[0].y);
            current = e.points[0];
            break;
        case BezierPath::Element::Type::LineTo:
            cairo_line_to(cr, e.points[0].x, e.points[0].y);
            current = e.points[0];
            break;
        case BezierPath::Element::Type::QuadCurveTo: {
            Point c = e.points[0], end = e.points[1];
            cairo_curve_to(cr, current.x + 2.0 / 3.0 * (c.x - current.x), current.y + 2.0 / 3.0 * (c.y - current.y),
                           end.x + 2.0 / 3.0 * (c.x - end.x), end.y + 2.0 / 3.0 * (c.y - end.y), end.x, end.y);
            current = end;
            break;
        }
        case BezierPath::Element::Type::CurveTo:
            cairo_curve_to(cr, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                           e.points[2].y);
            current = e.points[2];
            break;
        case BezierPath::Element::Type::Close: {
            cairo_close_path(cr);
            double x, y;
            cairo_get_current_point(cr, &x, &y);
            current = {x, y};
            break;
        }
        }
    }
}

void addStops(cairo_pattern_t* pattern, const Gradient& gradient)
{
    const size_t n = gradient.colors.size();
    for (size_t i = 0; i < n; ++i) {
        double offset;
        if (i < gradient.locations.size())
            offset = gradient.locations[i];
        else
            offset = n == 1 ? 0.0 : double(i) / double(n - 1);
        const Color& c = gradient.colors[i];
        cairo_pattern_add_color_stop_rgba(pattern, offset, c.red, c.green, c.blue, c.alpha);
    }
}
} // namespace

GraphicsContext::GraphicsContext(cairo_t* cairo) : cairo_(cairo_reference(cairo)) {}

GraphicsContext::~GraphicsContext()
{
    cairo_destroy(cairo_);
}

GraphicsContext* GraphicsContext::current() { return gCurrent; }

void GraphicsContext::save()
{
    cairo_save(cairo_);
    state_.push_back(state_.back());
}

void GraphicsContext::restore()
{
    assert(state_.size() > 1 && "restore() without save()");
    if (state_.size() <= 1)
        return;
    cairo_restore(cairo_);
    state_.pop_back();
}

void GraphicsContext::translate(double tx, double ty) { concat(AffineTransform::makeTranslation(tx, ty)); }
void GraphicsContext::scale(double sx, double sy) { concat(AffineTransform::makeScale(sx, sy)); }
void GraphicsContext::rotate(double angle) { concat(AffineTransform::makeRotation(angle)); }

void GraphicsContext::concat(const AffineTransform& t)
{
    cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
    cairo_matrix_t combined;
    cairo_get_matrix(cairo_, &combined);
    cairo_matrix_multiply(&combined, &m, &combined);
    cairo_matrix_t inverse = combined;
    const bool finite = std::isfinite(combined.xx) && std::isfinite(combined.yx) && std::isfinite(combined.xy) &&
                        std::isfinite(combined.yy) && std::isfinite(combined.x0) && std::isfinite(combined.y0);
    if (finite && cairo_matrix_invert(&inverse) == CAIRO_STATUS_SUCCESS) {
        cairo_set_matrix(cairo_, &combined);
        return;
    }
    // A transform that flattens the plane (a scale of 0, as a layer growing from nothing starts) or
    // holds a number that is not finite shows nothing. Cairo would refuse it and draw nothing more on
    // this context at all, so instead everything until the matching restore() is clipped away; the
    // current path is kept.
    cairo_path_t* path = cairo_copy_path(cairo_);
    cairo_new_path(cairo_);
    cairo_rectangle(cairo_, 0, 0, 0, 0);
    cairo_clip(cairo_);
    if (path->status == CAIRO_STATUS_SUCCESS)
        cairo_append_path(cairo_, path);
    cairo_path_destroy(path);
}

AffineTransform GraphicsContext::ctm() const
{
    cairo_matrix_t m;
    cairo_get_matrix(cairo_, &m);
    return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
}

void GraphicsContext::setFillColor(const Color& color) { state_.back().fill = color; }
void GraphicsContext::setStrokeColor(const Color& color) { state_.back().stroke = color; }
void GraphicsContext::setLineWidth(double width) { cairo_set_line_width(cairo_, std::max(0.0, width)); }
void GraphicsContext::setLineCap(LineCap cap) { cairo_set_line_cap(cairo_, cairoCap(cap)); }
void GraphicsContext::setLineJoin(LineJoin join) { cairo_set_line_join(cairo_, cairoJoin(join)); }
void GraphicsContext::setMiterLimit(double limit) { cairo_set_miter_limit(cairo_, limit); }

void GraphicsContext::setLineDash(double phase, const std::vector<double>& lengths)
{
    // cairo refuses patterns with negative lengths or only zeros; treat those as a solid line.
    bool usable = !lengths.empty();
    double total = 0;
    for (double l : lengths) {
        usable = usable && l >= 0 && std::isfinite(l);
        total += l;
    }
    if (!usable || total <= 0)
        cairo_set_dash(cairo_, nullptr, 0, 0);
    else
        cairo_set_dash(cairo_, lengths.data(), static_cast<int>(lengths.size()), phase);
}

void GraphicsContext::beginTransparencyLayer()
{
    cairo_push_group(cairo_);
}

void GraphicsContext::endTransparencyLayer()
{
    cairo_pop_group_to_source(cairo_);
    cairo_paint(cairo_);
}

void GraphicsContext::setBlendMode(BlendMode mode)
{
    cairo_operator_t op = CAIRO_OPERATOR_OVER;
    switch (mode) {
    case BlendMode::Normal:
        op = CAIRO_OPERATOR_OVER;
        break;
    case BlendMode::Copy:
        op = CAIRO_OPERATOR_SOURCE;
        break;
    case BlendMode::Clear:
        op = CAIRO_OPERATOR_CLEAR;
        break;
    case BlendMode::Multiply:
        op = CAIRO_OPERATOR_MULTIPLY;
        break;
    case BlendMode::Screen:
        op = CAIRO_OPERATOR_SCREEN;
        break;
    case BlendMode::SourceAtop:
        op = CAIRO_OPERATOR_ATOP;
        break;
    case BlendMode::DestinationIn:
        op = CAIRO_OPERATOR_DEST_IN;
        break;
    case BlendMode::DestinationOut:
        op = CAIRO_OPERATOR_DEST_OUT;
        break;
    }
    cairo_set_operator(cairo_, op);
}

void GraphicsContext::setAlpha(double alpha) { state_.back().alpha = std::clamp(alpha, 0.0, 1.0); }

void GraphicsContext::setSource(const Color& color)
{
    const std::shared_ptr<const Image>& image = color.patternImage();
    if (!image) {
        cairo_set_source_rgba(cairo_, color.red, color.green, color.blue, color.alpha * state_.back().alpha);
        return;
    }
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image->surface());
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
    // Pattern space is the image's pixels: a point of user space is `scale` pixels.
    cairo_matrix_t matrix;
    cairo_matrix_init_scale(&matrix, image->scale(), image->scale());
    cairo_pattern_set_matrix(pattern, &matrix);
    cairo_set_source(cairo_, pattern);
    cairo_pattern_destroy(pattern);
}

void GraphicsContext::draw(const Color& color, void (*operation)(cairo_t*))
{
    const double alpha = color.alpha * state_.back().alpha;
    if (!color.patternImage() || alpha >= 1) {
        setSource(color);
        operation(cairo_);
        return;
    }
    // An image source has no alpha of its own: the pattern is drawn into a group painted at the alpha.
    cairo_push_group(cairo_);
    setSource(color);
    operation(cairo_);
    cairo_pop_group_to_source(cairo_);
    cairo_paint_with_alpha(cairo_, alpha);
}

double GraphicsContext::pixelsPerPoint() const
{
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(cairo_get_target(cairo_), &sx, &sy);
    cairo_matrix_t m;
    cairo_get_matrix(cairo_, &m);
    return std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)) * std::max(sx, sy);
}

void GraphicsContext::beginPath() { cairo_new_path(cairo_); }
void GraphicsContext::moveTo(Point p) { cairo_move_to(cairo_, p.x, p.y); }

void GraphicsContext::addLineTo(Point p)
{
    if (!cairo_has_current_point(cairo_))
        cairo_move_to(cairo_, p.x, p.y);
    else
        cairo_line_to(cairo_, p.x, p.y);
}

void GraphicsContext::addCurveTo(Point control1, Point control2, Point end)
{
    if (!cairo_has_current_point(cairo_))
        cairo_move_to(cairo_, control1.x, control1.y);
    cairo_curve_to(cairo_, control1.x, control1.y, control2.x, control2.y, end.x, end.y);
}

void GraphicsContext::addQuadCurveTo(Point control, Point end)
{
    if (!cairo_has_current_point(cairo_))
        cairo_move_to(cairo_, control.x, control.y);
    double x0, y0;
    cairo_get_current_point(cairo_, &x0, &y0);
    cairo_curve_to(cairo_, x0 + 2.0 / 3.0 * (control.x - x0), y0 + 2.0 / 3.0 * (control.y - y0),
                   end.x + 2.0 / 3.0 * (control.x - end.x), end.y + 2.0 / 3.0 * (control.y - end.y), end.x, end.y);
}

void GraphicsContext::addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise)
{
    // BezierPath's flag means "clockwise on screen" (increasing angles), the opposite of this one.
    BezierPath arc;
    const bool continuing = cairo_has_current_point(cairo_);
    if (continuing) {
        double x, y;
        cairo_get_current_point(cairo_, &x, &y);
        arc.moveTo({x, y});
    }
    arc.addArc(center, radius, startAngle, endAngle, !clockwise);
    appendPath(cairo_, arc, continuing);
}

void GraphicsContext::addArcToPoint(Point t1, Point t2, double radius)
{
    if (!cairo_has_current_point(cairo_)) {
        cairo_move_to(cairo_, t1.x, t1.y);
        return;
    }
    double x0, y0;
    cairo_get_current_point(cairo_, &x0, &y0);
    // Unit vectors from the corner t1 back to the current point and on to t2.
    double ux = x0 - t1.x, uy = y0 - t1.y, vx = t2.x - t1.x, vy = t2.y - t1.y;
    double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
    double cross = ux * vy - uy * vx;
    if (lu == 0 || lv == 0 || radius <= 0 || std::fabs(cross) < 1e-12 * lu * lv) {
        cairo_line_to(cairo_, t1.x, t1.y);
        return;
    }
    ux /= lu;
    uy /= lu;
    vx /= lv;
    vy /= lv;
    double cosTheta = std::clamp(ux * vx + uy * vy, -1.0, 1.0);
    double theta = std::acos(cosTheta);
    double tangentDistance = radius / std::tan(theta / 2);
    Point p1{t1.x + ux * tangentDistance, t1.y + uy * tangentDistance};
    Point p2{t1.x + vx * tangentDistance, t1.y + vy * tangentDistance};
    // The centre lies on the bisector, at radius / sin(theta / 2) from the corner.
    double bx = ux + vx, by = uy + vy, lb = std::hypot(bx, by);
    double centreDistance = radius / std::sin(theta / 2);
    Point c{t1.x + bx / lb * centreDistance, t1.y + by / lb * centreDistance};
    double a1 = std::atan2(p1.y - c.y, p1.x - c.x);
    double a2 = std::atan2(p2.y - c.y, p2.x - c.x);
    cairo_line_to(cairo_, p1.x, p1.y);
    // Turning from u to v: a negative cross product means the path bends with increasing angles.
    BezierPath arc;
    arc.moveTo(p1);
    arc.addArc(c, radius, a1, a2, cross < 0);
    appendPath(cairo_, arc, true);
}

void GraphicsContext::addRect(const Rect& rect)
{
    Rect r = rect.standardized();
    cairo_rectangle(cairo_, r.origin.x, r.origin.y, r.size.width, r.size.height);
}

void GraphicsContext::addEllipseInRect(const Rect& rect) { appendPath(cairo_, BezierPath::ovalInRect(rect), false); }
void GraphicsContext::addPath(const BezierPath& path) { appendPath(cairo_, path, false); }
void GraphicsContext::closePath() { cairo_close_path(cairo_); }

bool GraphicsContext::isPathEmpty() const { return !cairo_has_current_point(cairo_); }

void GraphicsContext::fillPath(FillRule rule)
{
    cairo_set_fill_rule(cairo_, cairoRule(rule));
    draw(fillColor(), cairo_fill);
}

void GraphicsContext::strokePath()
{
    draw(strokeColor(), cairo_stroke);
}

void GraphicsContext::applyPathSettings(const BezierPath& path)
{
    setLineWidth(path.lineWidth());
    setLineCap(path.lineCapStyle());
    setLineJoin(path.lineJoinStyle());
    setMiterLimit(path.miterLimit());
    setLineDash(path.lineDashPhase(), path.lineDash());
}

void GraphicsContext::fillPath(const BezierPath& path)
{
    cairo_path_t* saved = cairo_copy_path(cairo_);
    cairo_new_path(cairo_);
    appendPath(cairo_, path, false);
    fillPath(path.fillRule());
    cairo_append_path(cairo_, saved);
    cairo_path_destroy(saved);
}

void GraphicsContext::strokePath(const BezierPath& path)
{
    cairo_path_t* saved = cairo_copy_path(cairo_);
    save();
    cairo_new_path(cairo_);
    applyPathSettings(path);
    appendPath(cairo_, path, false);
    strokePath();
    restore();
    cairo_new_path(cairo_);
    cairo_append_path(cairo_, saved);
    cairo_path_destroy(saved);
}

void GraphicsContext::fillRect(const Rect& rect)
{
    cairo_new_path(cairo_);
    addRect(rect);
    fillPath();
}

void GraphicsContext::strokeRect(const Rect& rect)
{
    cairo_new_path(cairo_);
    addRect(rect);
    strokePath();
}

void GraphicsContext::clearRect(const Rect& rect)
{
    cairo_save(cairo_);
    cairo_new_path(cairo_);
    addRect(rect);
    cairo_set_operator(cairo_, CAIRO_OPERATOR_CLEAR);
    cairo_fill(cairo_);
    cairo_restore(cairo_);
}

void GraphicsContext::fillEllipseInRect(const Rect& rect)
{
    cairo_new_path(cairo_);
    addEllipseInRect(rect);
    fillPath();
}

void GraphicsContext::strokeEllipseInRect(const Rect& rect)
{
    cairo_new_path(cairo_);
    addEllipseInRect(rect);
    strokePath();
}

void GraphicsContext::clip(FillRule rule)
{
    cairo_set_fill_rule(cairo_, cairoRule(rule));
    cairo_clip(cairo_);
}

void GraphicsContext::clipToRect(const Rect& rect)
{
    cairo_new_path(cairo_);
    addRect(rect);
    cairo_clip(cairo_);
}

void GraphicsContext::clipToPath(const BezierPath& path)
{
    cairo_new_path(cairo_);
    appendPath(cairo_, path, false);
    clip(path.fillRule());
}

void GraphicsContext::paintGradient(cairo_pattern_t* pattern, const Gradient& gradient, unsigned options)
{
    addStops(pattern, gradient);
    // cairo extends both ends or neither; one-sided extension is drawn as both, which only differs
    // from the platform outside the side that was not asked for.
    cairo_pattern_set_extend(pattern, options ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(cairo_);
    cairo_set_source(cairo_, pattern);
    if (state_.back().alpha < 1)
        cairo_paint_with_alpha(cairo_, state_.back().alpha);
    else
        cairo_paint(cairo_);
    cairo_restore(cairo_);
    cairo_pattern_destroy(pattern);
}

void GraphicsContext::drawLinearGradient(const Gradient& gradient, Point start, Point end, unsigned options)
{
    if (gradient.colors.empty())
        return;
    paintGradient(cairo_pattern_create_linear(start.x, start.y, end.x, end.y), gradient, options);
}

void GraphicsContext::drawRadialGradient(const Gradient& gradient, Point startCenter, double startRadius,
                                         Point endCenter, double endRadius, unsigned options)
{
    if (gradient.colors.empty())
        return;
    paintGradient(cairo_pattern_create_radial(startCenter.x, startCenter.y, std::max(0.0, startRadius), endCenter.x,
                                              endCenter.y, std::max(0.0, endRadius)),
                  gradient, options);
}

void GraphicsContext::drawImage(const Image& image, const Rect& rect)
{
    if (image.isNull() || image.pixelWidth() == 0 || image.pixelHeight() == 0 || rect.isEmpty())
        return;
    if (image.capInsets() != EdgeInsets{}) {
        drawNinePart(image, rect.standardized());
        return;
    }
    drawImagePart(image, Rect({0, 0}, image.size()), rect.standardized(), false);
}

void GraphicsContext::drawNinePart(const Image& image, const Rect& r)
{
    const EdgeInsets& caps = image.capInsets();
    const Size s = image.size();
    const bool tile = image.resizingMode() == ImageResizingMode::Tile;
    // Columns and rows of the source (in image points) and of the destination.
    const double sx[4] = {0, caps.left, s.width - caps.right, s.width};
    const double sy[4] = {0, caps.top, s.height - caps.bottom, s.height};
    const double dx[4] = {r.minX(), r.minX() + caps.left, r.maxX() - caps.right, r.maxX()};
    const double dy[4] = {r.minY(), r.minY() + caps.top, r.maxY() - caps.bottom, r.maxY()};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            Rect source(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]);
            Rect target(dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]);
            if (source.size.width <= 0 || source.size.height <= 0 || target.size.width <= 0 || target.size.height <= 0)
                continue;
            // Corners keep their size; edges and the middle repeat or stretch.
            drawImagePart(image, source, target, tile && (row == 1 || col == 1));
        }
}

void GraphicsContext::drawImagePart(const Image& image, const Rect& source, const Rect& target, bool tile)
{
    const Rect& r = target;
    const double scale = image.scale();
    cairo_save(cairo_);
    cairo_rectangle(cairo_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_clip(cairo_);
    cairo_translate(cairo_, r.origin.x, r.origin.y);
    if (tile) {
        cairo_scale(cairo_, 1 / scale, 1 / scale);
        cairo_surface_t* part = cairo_surface_create_for_rectangle(image.surface(), source.origin.x * scale,
                                                                   source.origin.y * scale, source.size.width * scale,
                                                                   source.size.height * scale);
        cairo_set_source_surface(cairo_, part, 0, 0);
        cairo_pattern_set_extend(cairo_get_source(cairo_), CAIRO_EXTEND_REPEAT);
        cairo_surface_destroy(part);
    } else {
        cairo_scale(cairo_, r.size.width / (source.size.width * scale), r.size.height / (source.size.height * scale));
        cairo_set_source_surface(cairo_, image.surface(), -source.origin.x * scale, -source.origin.y * scale);
        cairo_pattern_set_filter(cairo_get_source(cairo_), CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(cairo_get_source(cairo_), CAIRO_EXTEND_PAD);
    }
    cairo_paint_with_alpha(cairo_, state_.back().alpha);
    cairo_restore(cairo_);
}

void GraphicsContext::drawTiledImage(const Image& image, const Rect& rect)
{
    if (image.isNull() || image.pixelWidth() == 0 || image.pixelHeight() == 0 || rect.isEmpty())
        return;
    drawImagePart(image, Rect({0, 0}, image.size()), rect.standardized(), true);
}

void GraphicsContext::drawShadow(const std::function<void()>& shape, Size offset, double radius, const Color& color)
{
    cairo_push_group(cairo_);
    save();
    shape();
    restore();
    cairo_pattern_t* drawn = cairo_pop_group(cairo_);
    cairo_surface_t* pixels = nullptr;
    if (cairo_pattern_get_surface(drawn, &pixels) == CAIRO_STATUS_SUCCESS)
        blurImageSurface(pixels, radius * pixelsPerPoint());
    cairo_save(cairo_);
    cairo_translate(cairo_, offset.width, offset.height);
    cairo_set_source_rgba(cairo_, color.red, color.green, color.blue, color.alpha * state_.back().alpha);
    cairo_mask(cairo_, drawn);
    cairo_restore(cairo_);
    cairo_pattern_destroy(drawn);
}

void GraphicsContext::blurBackdrop(const BezierPath& path, double radius)
{
    cairo_surface_t* target = cairo_get_target(cairo_);
    if (path.isEmpty() || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
        return;
    // The device-space box around the path and its margin, where the copy is taken.
    const Rect box = ctm().apply(path.bounds().insetBy(-std::max(0.0, radius), -std::max(0.0, radius)));
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(target, &sx, &sy);
    // In whole pixels, so the copy lines up with the pixels it is taken from, and within the surface,
    // so the blur's edges repeat the surface's edge pixels rather than the nothing beyond them.
    double offsetX = 0, offsetY = 0;
    cairo_surface_get_device_offset(target, &offsetX, &offsetY);
    auto within = [](double pixel, double low, double high) {
        return std::isfinite(pixel) ? std::clamp(pixel, low, high) : low;
    };
    const double surfaceLeft = -offsetX, surfaceTop = -offsetY;
    const double surfaceRight = surfaceLeft + cairo_image_surface_get_width(target);
    const double surfaceBottom = surfaceTop + cairo_image_surface_get_height(target);
    const double pixelLeft = within(std::floor(box.minX() * sx), surfaceLeft, surfaceRight);
    const double pixelTop = within(std::floor(box.minY() * sy), surfaceTop, surfaceBottom);
    const int width = static_cast<int>(within(std::ceil(box.maxX() * sx), surfaceLeft, surfaceRight) - pixelLeft);
    const int height = static_cast<int>(within(std::ceil(box.maxY() * sy), surfaceTop, surfaceBottom) - pixelTop);
    if (width <= 0 || height <= 0)
        return;

    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_set_device_scale(copy, sx, sy);
    cairo_surface_set_device_offset(copy, -pixelLeft, -pixelTop);
    cairo_t* copier = cairo_create(copy);
    cairo_set_source_surface(copier, target, 0, 0);
    cairo_paint(copier);
    if (cairo_surface_t* group = cairo_get_group_target(cairo_); group != target) {
        cairo_set_source_surface(copier, group, 0, 0);
        cairo_paint(copier);
    }
    cairo_destroy(copier);
    blurImageSurface(copy, radius * pixelsPerPoint());

    save();
    clipToPath(path);
    // The copy lies in device space: painted there, it covers what it was taken from.
    cairo_identity_matrix(cairo_);
    cairo_set_source_surface(cairo_, copy, 0, 0);
    cairo_set_operator(cairo_, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cairo_);
    restore();
    cairo_surface_destroy(copy);
}

namespace {
void showLayout(cairo_t* cr, PangoLayout* layout, Point origin, const Color& color, double alpha)
{
    cairo_move_to(cr, origin.x, origin.y);
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha * alpha);
    pango_cairo_show_layout(cr, layout);
}
} // namespace

void GraphicsContext::drawText(std::string_view text, const Rect& rect, const TextAttributes& attributes)
{
    Rect r = rect.standardized();
    detail::LayoutPtr layout = detail::drawingLayout(cairo_, text, attributes, r.size.width, 0);
    cairo_save(cairo_);
    cairo_new_path(cairo_);
    cairo_rectangle(cairo_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_clip(cairo_);
    if (attributes.shadow)
        showLayout(cairo_, layout.get(),
                   {r.origin.x + attributes.shadow->offset.width, r.origin.y + attributes.shadow->offset.height},
                   attributes.shadow->color, state_.back().alpha);
    showLayout(cairo_, layout.get(), r.origin, attributes.color, state_.back().alpha);
    cairo_restore(cairo_);
}

void GraphicsContext::drawText(std::string_view text, Point point, const TextAttributes& attributes)
{
    detail::LayoutPtr layout = detail::drawingLayout(cairo_, text, attributes, 0, 0);
    cairo_save(cairo_);
    cairo_new_path(cairo_);
    if (attributes.shadow)
        showLayout(cairo_, layout.get(),
                   {point.x + attributes.shadow->offset.width, point.y + attributes.shadow->offset.height},
                   attributes.shadow->color, state_.back().alpha);
    showLayout(cairo_, layout.get(), point, attributes.color, state_.back().alpha);
    cairo_restore(cairo_);
}

void GraphicsContext::drawAttributedText(const AttributedString& text, const Rect& rect)
{
    Rect r = rect.standardized();
    detail::LayoutPtr layout = detail::makeAttributedLayout(cairo_, text, r.size.width);
    cairo_save(cairo_);
    cairo_new_path(cairo_);
    cairo_rectangle(cairo_, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_clip(cairo_);
    showLayout(cairo_, layout.get(), r.origin, text.baseAttributes().color, state_.back().alpha);
    cairo_restore(cairo_);
}

ScopedCurrentContext::ScopedCurrentContext(GraphicsContext& context) : previous_(gCurrent)
{
    gCurrent = &context;
}

ScopedCurrentContext::~ScopedCurrentContext() { gCurrent = previous_; }

namespace {

// Pixel memory of released image surfaces, kept for the next surface of the same size. A frame is
// megabytes: handing it back to the allocator each time makes it return the pages to the kernel and
// fault them in again for the next frame, which costs far more than drawing it. Small images (icons,
// symbols) are not kept: the allocator reuses their memory as it is, and kept they would push the
// frames out.
class PixelBufferPool {
public:
    // Below this the allocator serves from memory it keeps (its own threshold for mapping is 128 KiB).
    static constexpr size_t kSmallestKept = 256 * 1024;

    struct Pixels {
        unsigned char* data = nullptr;
        // Fresh from the kernel, which hands out zeroed pages: already transparent.
        bool zeroed = false;
    };

    // `bytes` of memory (no data when there is none), uninitialised unless `zeroed`.
    Pixels take(size_t bytes)
    {
        if (bytes >= kSmallestKept) {
            std::lock_guard lock(mutex_);
            auto it = std::find_if(buffers_.begin(), buffers_.end(), [&](const Buffer& b) { return b.bytes == bytes; });
            if (it != buffers_.end()) {
                unsigned char* data = it->data;
                buffers_.erase(it);
                return {data, false};
            }
        }
        return allocate(bytes);
    }

    // Keeps the newest few large buffers; the oldest goes back to the system.
    void give(unsigned char* data, size_t bytes)
    {
        if (bytes < kSmallestKept) {
            release(data, bytes);
            return;
        }
        std::optional<Buffer> dropped;
        {
            std::lock_guard lock(mutex_);
            if (buffers_.size() == kKept) {
                dropped = buffers_.front();
                buffers_.erase(buffers_.begin());
            }
            buffers_.push_back({data, bytes});
        }
        if (dropped)
            release(dropped->data, dropped->bytes);
    }

private:
    struct Buffer {
        unsigned char* data;
        size_t bytes;
    };

    static constexpr size_t kHugePage = 2 * 1024 * 1024;

    static size_t mappedBytes(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

    // A frame's fresh memory costs a page fault every 4 KiB, and the first frames of a run are all
    // fresh. Frame-sized buffers are mapped on their own, aligned for huge pages and offered to the
    // kernel as such, which faults them in 2 MiB at a time where it agrees; their pages come zeroed,
    // so a renderer that wants a clear surface need not write all of it once more.
    static Pixels allocate(size_t bytes)
    {
        if (bytes < kHugePage)
            return {static_cast<unsigned char*>(std::malloc(bytes)), false};
        const size_t mapped = mappedBytes(bytes);
        // One huge page more than needed, to cut an aligned run out of it.
        void* area = mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED)
            return {};
        auto* begin = static_cast<unsigned char*>(area);
        auto* aligned = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(begin) + kHugePage - 1) & ~(kHugePage - 1));
        if (aligned > begin)
            munmap(begin, static_cast<size_t>(aligned - begin));
        if (unsigned char* end = begin + mapped + kHugePage; end > aligned + mapped)
            munmap(aligned + mapped, static_cast<size_t>(end - (aligned + mapped)));
        madvise(aligned, mapped, MADV_HUGEPAGE);
        return {aligned, true};
    }

    static void release(unsigned char* data, size_t bytes)
    {
        if (bytes < kHugePage)
            std::free(data);
        else
            munmap(data, mappedBytes(bytes));
    }

    // A frame being drawn and its copy, and the previous frame still held by its caller.
    static constexpr size_t kKept = 4;
    std::mutex mutex_;
    std::vector<Buffer> buffers_;
};

// Leaked: image surfaces may be released during exit, after static objects are gone.
PixelBufferPool& pixelBufferPool()
{
    static auto* pool = new PixelBufferPool;
    return *pool;
}

struct PooledPixels {
    unsigned char* data;
    size_t bytes;
};

const cairo_user_data_key_t kPooledPixelsKey{};

void releasePooledPixels(void* closure)
{
    auto* pixels = static_cast<PooledPixels*>(closure);
    pixelBufferPool().give(pixels->data, pixels->bytes);
    delete pixels;
}

// An ARGB32 image surface over pooled memory, which goes back to the pool when the surface is
// destroyed. Its pixels are transparent when `clear`, and left as they were otherwise (for a caller
// that overwrites every one of them).
cairo_surface_t* createPooledSurface(int width, int height, bool clear)
{
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    if (width <= 0 || height <= 0 || stride <= 0)
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    const auto [data, zeroed] = pixelBufferPool().take(bytes);
    if (!data)
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (clear && !zeroed)
        std::memset(data, 0, bytes);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_ARGB32, width, height, stride);
    auto* pixels = new PooledPixels{data, bytes};
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &kPooledPixelsKey, pixels, releasePooledPixels) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        releasePooledPixels(pixels);
        return cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    }
    return surface;
}

} // namespace

ImageRenderer::ImageRenderer(Size size, double scale, bool opaque)
    : scale_(scale > 0 && std::isfinite(scale) ? scale : 1.0)
{
    auto pixels = [this](double points) {
        double px = std::ceil(points * scale_ - 1e-9);
        return static_cast<int>(std::clamp(std::isfinite(px) ? px : 0.0, 0.0, 16384.0));
    };
    // An opaque surface is painted white below, so its old pixels need no clearing first.
    surface_ = createPooledSurface(pixels(size.width), pixels(size.height), !opaque);
    cairo_surface_set_device_scale(surface_, scale_, scale_);
    cairo_t* cr = cairo_create(surface_);
    if (opaque) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    context_ = std::make_unique<GraphicsContext>(cr);
    cairo_destroy(cr);
    current_ = std::make_unique<ScopedCurrentContext>(*context_);
}

ImageRenderer::~ImageRenderer()
{
    current_.reset();
    context_.reset();
    cairo_surface_destroy(surface_);
}

Image ImageRenderer::image()
{
    assert(context_ && "image() after finishImage()");
    cairo_surface_flush(surface_);
    int w = cairo_image_surface_get_width(surface_);
    int h = cairo_image_surface_get_height(surface_);
    // Copied byte for byte: painting would apply the device scale a second time.
    cairo_surface_t* copy = createPooledSurface(w, h, false);
    cairo_surface_flush(copy);
    const int stride = cairo_image_surface_get_stride(surface_);
    if (cairo_image_surface_get_stride(copy) == stride && w > 0 && h > 0)
        std::memcpy(cairo_image_surface_get_data(copy), cairo_image_surface_get_data(surface_),
                    static_cast<size_t>(stride) * static_cast<size_t>(h));
    cairo_surface_mark_dirty(copy);
    Image result(copy, scale_);
    cairo_surface_destroy(copy);
    return result;
}

Image ImageRenderer::finishImage()
{
    assert(context_ && "finishImage() called twice");
    current_.reset();
    context_.reset();
    cairo_surface_flush(surface_);
    return Image(surface_, scale_);
}

// A path draws itself through the current context; defined here, with the drawing, so the path's
// geometry (platform_geometry) links no cairo.
void BezierPath::fill() const
{
    if (GraphicsContext* ctx = GraphicsContext::current())
        ctx->fillPath(*this);
}

void BezierPath::stroke() const
{
    if (GraphicsContext* ctx = GraphicsContext::current())
        ctx->strokePath(*this);
}

} // namespace platform
