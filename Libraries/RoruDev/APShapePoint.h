#pragma once
// APShapePoint: one vertex of a shape, in unit coordinates (1.0 is the drawing view's shorter side,
// (0, 0) its centre), kept in single precision.
//
// Thread: none of its own; a value.

#include "platform/graphics/Geometry.h"

class APShapePoint {
public:
    APShapePoint() = default;
    APShapePoint(float x, float y) : x_(x), y_(y) {}

    // A vertex at `point`, narrowed to single precision.
    static APShapePoint pointWithCGPoint(platform::Point point)
    {
        return APShapePoint(static_cast<float>(point.x), static_cast<float>(point.y));
    }
    // The vertex widened back to double precision.
    platform::Point cgPoint() const { return {x_, y_}; }

    float x() const { return x_; }
    void setX(float x) { x_ = x; }
    float y() const { return y_; }
    void setY(float y) { y_ = y; }

    friend bool operator==(const APShapePoint&, const APShapePoint&) = default;

private:
    float x_ = 0;
    float y_ = 0;
};
