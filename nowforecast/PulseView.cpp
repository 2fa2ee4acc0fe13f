/*
 * Draws two pulsing rings by giving two shape layers the same endless grow-and-fade animation, the
 * second delayed by half a period through the main run loop. show() first clears both layers and
 * then starts them; hide() detaches them. Both raise a shared generation number, which is how a
 * delayed start learns that it has been overtaken.
 */
#include "nowforecast/PulseView.h"

#include "nowforecast/Color+Ze_no.h"
#include "platform/core/Clock.h"
#include "platform/core/RunLoop.h"

#include <limits>
#include <numbers>

namespace nowforecast {

using platform::ShapeLayer;

PulseView::PulseView(const platform::Rect& frame) : View(frame), fillColor_(colorWithHexString("2270bb")) {}

void PulseView::show()
{
    const platform::Rect b = bounds();
    auto circle = platform::BezierPath::arc({b.width() / 2, b.height() / 2}, frame().width() * 0.5, 0,
                                            2 * std::numbers::pi, true);
    for (ShapeLayer* ring : {shapeLayer1_.get(), shapeLayer2_.get()}) {
        ring->removeAllAnimations();
        ring->removeFromSuperlayer();
        ring->setPath(circle);
        ring->setFillColor(fillColor_);
        ring->setLineWidth(0);
        ring->setOpacity(0);
    }
    startPulse(*shapeLayer1_, 0);

    // The second ring is timed from this call, not from when the run loop gets to it, so it stays
    // exactly half a period behind the first.
    const double secondStart = platform::Clock::current().monotonicSeconds() + pulseDuration_ * 0.5;
    // If show() is called twice in quick succession on a new view, the first task holds 1, finds 2
    // and does nothing. The weak pointer keeps a waiting task from prolonging the view's life;
    // shared_from_this() needs the view to be owned by a shared_ptr.
    const std::uint64_t generation = ++generation_;
    std::weak_ptr<PulseView> weak = std::static_pointer_cast<PulseView>(shared_from_this());
    platform::RunLoop::main().postDelayed(pulseDuration_ * 0.5, [weak, generation, secondStart] {
        if (auto self = weak.lock(); self && self->generation_ == generation)
            self->startPulse(*self->shapeLayer2_, secondStart);
    });
}

void PulseView::startPulse(ShapeLayer& ring, double beginTime)
{
    auto fade = std::make_shared<platform::BasicAnimation>("opacity");
    fade->setFromValue(1.0);
    fade->setToValue(0.0);
    fade->setDuration(pulseDuration_);
    auto growth = std::make_shared<platform::BasicAnimation>("transform.scale");
    growth->setFromValue(0.0);
    growth->setToValue(1.0);
    growth->setDuration(pulseDuration_);

    platform::AnimationGroup group;
    group.setTimingFunction(platform::MediaTimingFunction::linear());
    group.setAutoreverses(false);
    group.setRepeatCount(std::numeric_limits<float>::max());
    group.setAnimations({fade, growth});
    group.setDuration(pulseDuration_);
    group.setBeginTime(beginTime);
    ring.addAnimation(group, "pulse");
    // show() left the ring transparent and detached, so it becomes visible only here, once its
    // animation is in place.
    ring.setOpacity(1.0);
    layer()->addSublayer(std::static_pointer_cast<ShapeLayer>(ring.shared_from_this()));
}

void PulseView::hide()
{
    ++generation_;
    for (ShapeLayer* ring : {shapeLayer1_.get(), shapeLayer2_.get()}) {
        ring->setOpacity(0);
        ring->removeFromSuperlayer();
    }
}

// Only the layers' frames follow the bounds here; the circle path is rebuilt by the next show().
void PulseView::layoutSubviews()
{
    shapeLayer1_->setFrame(bounds());
    shapeLayer2_->setFrame(bounds());
    View::layoutSubviews();
}

} // namespace nowforecast
