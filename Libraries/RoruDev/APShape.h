#pragma once
// APShape: a filled polygon in unit coordinates with a fill colour, an optional colour for the
// highlighted state and a rotation. The shape view draws it scaled to its size; the wind arrow picks
// one by wind class and turns it by the wind direction.
//
// Unit coordinates: 1.0 is the length of the drawing view's shorter side and (0, 0) its centre. At
// rotation 0 a vertex with positive y lies above the centre and one with positive x left of it.
//
// Thread: none of its own; a value.

#include "Libraries/RoruDev/APShapePoint.h"
#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Color.h"

#include <optional>
#include <vector>

class APShape {
public:
    // Appends a vertex at `point` (narrowed to single precision).
    void addVertex(platform::Point point);
    // Removes the vertex at `index`. Requires: 0 <= index < vertices().size().
    void removeVertexAtIndex(int index);

    const std::vector<APShapePoint>& vertices() const { return vertices_; }
    void setVertices(std::vector<APShapePoint> vertices) { vertices_ = std::move(vertices); }
    const platform::Color& color() const { return color_; }
    void setColor(platform::Color color) { color_ = color; }
    const std::optional<platform::Color>& highlightedColor() const { return highlightedColor_; }
    void setHighlightedColor(std::optional<platform::Color> color) { highlightedColor_ = color; }
    // Radians, clockwise on screen.
    float rotation() const { return rotation_; }
    void setRotation(float rotation) { rotation_ = rotation; }

    // The closed polygon to fill in a view of `size` points: scaled by the whole points of the
    // shorter side, turned by the rotation, centred on the view's whole-point centre and snapped to
    // single precision. Empty when the shape has no vertices.
    platform::BezierPath pathForViewSize(platform::Size size) const;

    // The colour to fill with: the highlighted colour when `highlighted` and the shape has one.
    const platform::Color& fillColor(bool highlighted) const;

private:
    std::vector<APShapePoint> vertices_;
    platform::Color color_;
    std::optional<platform::Color> highlightedColor_;
    float rotation_ = 0;
};
