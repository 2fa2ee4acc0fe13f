/*
 * Asks the shape for its path and fill colour afresh on every draw, so edits to a shared shape
 * appear at the next redraw.
 */
#include "Libraries/RoruDev/AIShapeView.h"

#include "platform/graphics/GraphicsContext.h"

void AIShapeView::setShape(std::shared_ptr<APShape> shape)
{
    // There is no equality test, so reinstalling an edited shape still redraws it.
    shape_ = std::move(shape);
    setNeedsDisplay();
}

void AIShapeView::setHighlighted(bool highlighted)
{
    Control::setHighlighted(highlighted);
    if (shape_ && shape_->highlightedColor())
        setNeedsDisplay();
}

void AIShapeView::drawRect(const platform::Rect&)
{
    platform::GraphicsContext* context = platform::GraphicsContext::current();
    if (!context || !shape_)
        return;
    platform::BezierPath path = shape_->pathForViewSize(frame().size);
    if (path.isEmpty())
        return;
    context->setFillColor(shape_->fillColor(isHighlighted()));
    context->fillPath(path);
}
