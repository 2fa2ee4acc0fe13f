/*
 * Records a finger's position in window coordinates, converting it to a view's only when asked,
 * and picks an event's touches by the view they began on.
 */
#include "platform/ui/view/Event.h"

#include "platform/ui/view/View.h"
#include "platform/ui/view/Window.h"

namespace platform {

Touch::Touch(std::shared_ptr<Window> window, std::shared_ptr<View> view, Point location, int tapCount, double timestamp)
    : window_(window), view_(view), location_(location), previous_(location), tapCount_(tapCount), timestamp_(timestamp)
{
}

void Touch::update(TouchPhase phase, Point location, double timestamp)
{
    // Saved before location_ is overwritten; the other way round both would hold the new point.
    previous_ = location_;
    location_ = location;
    phase_ = phase;
    timestamp_ = timestamp;
}

Point Touch::locationInView(const View* view) const
{
    return view ? view->convertPointFromView(location_, nullptr) : location_;
}

Point Touch::previousLocationInView(const View* view) const
{
    return view ? view->convertPointFromView(previous_, nullptr) : previous_;
}

std::vector<std::shared_ptr<Touch>> Event::touchesForView(const View& view) const
{
    std::vector<std::shared_ptr<Touch>> result;
    // A touch whose view is gone gives null here and is left out.
    for (const auto& touch : all_)
        if (auto v = touch->view(); v && v->isDescendantOfView(view))
            result.push_back(touch);
    return result;
}

} // namespace platform
