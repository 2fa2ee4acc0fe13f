/*
 * Turns unit vertices into a closed path by scaling, rotating about the origin, then moving to the
 * view's centre. Nothing is cached, so edits show in the next path.
 */
#include "Libraries/RoruDev/APShape.h"

#include <cassert>
#include <cmath>

void APShape::addVertex(platform::Point point)
{
    vertices_.push_back(APShapePoint::pointWithCGPoint(point));
}

void APShape::removeVertexAtIndex(int index)
{
    assert(index >= 0 && static_cast<std::size_t>(index) < vertices_.size());
    vertices_.erase(vertices_.begin() + index);
}

platform::BezierPath APShape::pathForViewSize(platform::Size size) const
{
    platform::BezierPath path;
    if (vertices_.empty())
        return path;

    // The scale is negative: the unit y axis points up while the view's points down, and the shape
    // is drawn mirrored in x as it always was.
    const double shorter = size.width <= size.height ? size.width : size.height;
    // For a 101 by 60 view the scale is -60 and the centre (50, 30); unrotated, vertex (0, 0.5)
    // lands at (50, 0), the top edge.
    const float scale = static_cast<float>(std::trunc(-shorter));
    const double centreX = std::trunc(size.width * 0.5);
    const double centreY = std::trunc(size.height * 0.5);
    const double cosine = std::cos(rotation_);
    const double sine = std::sin(rotation_);

    std::vector<platform::Point> points;
    points.reserve(vertices_.size());
    for (const APShapePoint& vertex : vertices_) {
        const double sx = scale * vertex.x();
        const double sy = scale * vertex.y();
        points.push_back({static_cast<float>(centreX + (sx * cosine - sy * sine)),
            static_cast<float>(centreY + (sx * sine + sy * cosine))});
    }
    // Starting at the last vertex makes the loop's first line the closing edge. The early return
    // above guarantees that back() exists.
    path.moveTo(points.back());
    for (const platform::Point& point : points)
        path.addLineTo(point);
    path.closePath();
    return path;
}

const platform::Color& APShape::fillColor(bool highlighted) const
{
    // The reference points into this shape, so clearing the highlighted colour can leave it
    // dangling.
    return highlighted && highlightedColor_ ? *highlightedColor_ : color_;
}
