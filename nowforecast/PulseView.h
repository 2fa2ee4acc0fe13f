#pragma once
// PulseView: the live-data marker of the now-forecast cell. Two filled circles repeatedly grow from
// nothing to the view's width while fading out; the second runs half a period behind the first, so a
// new ring starts every half period.
//
// show() (re)starts both rings from the beginning: the first at once, the second half a period later
// on the main run loop (clock time). hide() makes both transparent, detaches them and cancels a
// second ring that has not started yet, so no ring comes back after hide(). The circle is centred in
// the view's bounds, where the layers scale about their centre.
//
// Thread: main thread.

#include "platform/graphics/Color.h"
#include "platform/ui/view/Layer.h"
#include "platform/ui/view/View.h"

#include <cstdint>
#include <memory>

namespace nowforecast {

class PulseView : public platform::View {
public:
    explicit PulseView(const platform::Rect& frame = {});
    static std::shared_ptr<PulseView> make(const platform::Rect& frame = {}) { return View::make<PulseView>(frame); }

    // The circles' fill, used from the next show().
    const platform::Color& fillColor() const { return fillColor_; }
    void setFillColor(const platform::Color& color) { fillColor_ = color; }
    // Seconds of one grow-and-fade cycle, used by the next ring started.
    double pulseDuration() const { return pulseDuration_; }
    void setPulseDuration(double seconds) { pulseDuration_ = seconds; }

    const std::shared_ptr<platform::ShapeLayer>& shapeLayer1() const { return shapeLayer1_; }
    const std::shared_ptr<platform::ShapeLayer>& shapeLayer2() const { return shapeLayer2_; }

    virtual void show();
    virtual void hide();
    void layoutSubviews() override;
    std::string className() const override { return "PulseView"; }

private:
    // Starts the ring's grow-and-fade on `layer` at clock time `beginTime` (0: now).
    void startPulse(platform::ShapeLayer& layer, double beginTime);

    platform::Color fillColor_;
    double pulseDuration_ = 2.0;
    std::shared_ptr<platform::ShapeLayer> shapeLayer1_ = platform::ShapeLayer::make();
    std::shared_ptr<platform::ShapeLayer> shapeLayer2_ = platform::ShapeLayer::make();
    // Tells a delayed second ring whether the show() that scheduled it is still the latest request.
    std::uint64_t generation_ = 0;
};

} // namespace nowforecast
