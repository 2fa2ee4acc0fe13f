#pragma once
// ZEWindSymbolView: the wind arrow of one forecast step. The arrow's barbs and pennant give the wind
// speed class, its rotation the direction the wind blows from (0° draws the tip pointing down the
// screen; larger directions turn it clockwise).
//
// The speed is rounded to a whole number (halves away from zero) and falls in the first class whose
// upper bound is not below it; a speed that is not a number, or negative, draws the calm arrow.
//
// Thread: main.

#include "Libraries/RoruDev/AIShapeView.h"

#include <optional>
#include <vector>

class ZEWindSymbolView : public AIShapeView {
public:
    using AIShapeView::AIShapeView;
    static std::shared_ptr<ZEWindSymbolView> make(const platform::Rect& frame = {})
    {
        return View::make<ZEWindSymbolView>(frame);
    }

    // The arrow's colour (about #034D59).
    static platform::Color arrowColor();

    // 0 (calm) … 12 (pennant and two full barbs) for a speed in metres per second.
    static int windClassForSpeed(float speed);
    // The closed polygon for a class: head, the shaft's right edge with its barbs, then the tail.
    static std::vector<APShapePoint> verticesForWindClass(int windClass);
    // ((degrees + 180) / 180) π, the addition in single precision.
    static float rotationForDegrees(float degrees);

    // nullopt fills with the normal colour while highlighted.
    void setHighlightedColor(std::optional<platform::Color> color);
    void setDegrees(float degrees);
    void setSpeed(float speed);

    void init() override;
};
