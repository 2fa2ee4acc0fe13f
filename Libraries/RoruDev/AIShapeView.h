#pragma once
// AIShapeView: a control that fills an APShape scaled to its frame size, in the shape's highlighted
// colour while highlighted (when the shape has one). The wind arrow is a subclass that picks the
// polygon by wind class and turns it by the wind direction.
//
// The shape is shared: a subclass may change its vertices, colours or rotation after installing it
// and then ask for a redraw itself.
//
// Thread: main thread.

#include "Libraries/RoruDev/APShape.h"
#include "platform/ui/controls/Control.h"

#include <memory>

class AIShapeView : public platform::Control {
public:
    using Control::Control;
    static std::shared_ptr<AIShapeView> make(const platform::Rect& frame = {})
    {
        return View::make<AIShapeView>(frame);
    }

    const std::shared_ptr<APShape>& shape() const { return shape_; }
    // Installs `shape` (none draws nothing) and asks for a redraw.
    void setShape(std::shared_ptr<APShape> shape);

    // Redraws only when the shape has a highlighted colour: otherwise nothing drawn changes.
    void setHighlighted(bool highlighted) override;
    // Fills the shape's polygon for the frame size; the dirty rectangle is not used.
    void drawRect(const platform::Rect& rect) override;

protected:
    // What is drawn depends on the highlight alone, which setHighlighted handles.
    void stateDidChange() override {}

private:
    std::shared_ptr<APShape> shape_;
};
