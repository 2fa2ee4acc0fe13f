#pragma once
// RealtimeView: the now-forecast drawn as a filled precipitation curve. The area under a smooth line
// through the samples shows a left-to-right gradient whose colour at each sample tells how strong the
// precipitation is there. The now graph (ZENowGraphView) uses it as its content view.
//
// Each drawing pass replaces the curve wholesale: one gradient layer, masked by a shape layer holding
// the curve, is added to the view's layer and the previous one is removed. With no valid forecast
// (none set, not valid, or nothing drawable) the previous curve is removed as well, so the view never
// shows a forecast it no longer holds.
//
// RealtimeWeatherService holds the geometry and the palette: sample points (index, value) become a
// closed Catmull-Rom curve fitted to a rectangle, and the colour stops of the gradient.
//
// Thread: main thread.

#include "nowforecast/CatmullRomSpline.h"
#include "nowforecast/NowForecast.h"
#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Color.h"
#include "platform/ui/view/Layer.h"
#include "platform/ui/view/View.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace nowforecast {

// The three strengths of precipitation, weakest first.
enum class PrecipitationType { Light = 0, Moderate = 1, Heavy = 2 };

// Which palette the curve takes: the application's own, or the lighter one for a widget.
enum class PrecipitationAppearance { App, Widget };

struct PrecipitationLevel {
    PrecipitationType type;
    platform::Color color;
    // The lowest sample value drawn in this level's colour.
    double threshold;
};

class RealtimeWeatherService {
public:
    RealtimeWeatherService();
    virtual ~RealtimeWeatherService() = default;

    // The heights of the jagged top drawn for heavy precipitation, repeating every 13 samples.
    static constexpr std::array<double, 13> fakeRandomness{0.5, 0.2, 0.3, 0.6, 0.9, 0.1, 0.2,
                                                             0.3, 0.6, 0.1, 0.2, 0.4, 0.1};

    const std::array<PrecipitationLevel, 3>& levelsApp() const { return levelsApp_; }
    const std::array<PrecipitationLevel, 3>& levelsWidget() const { return levelsWidget_; }

    // The closed area between the curve through `points` and the bottom edge of `rect`: a dry sample
    // (value exactly 0) lies 3 points below the bottom, every other one between 3 points inside the
    // top and 3 inside the bottom. Empty with fewer than 3 points or with a point that is not finite.
    virtual platform::BezierPath path(const platform::Rect& rect, const std::vector<Point>& points) const;
    // A 200 × 50 left-to-right gradient layer with one colour stop per point: the colour of the
    // strongest level whose threshold is at most the point's value (the weakest level below them all).
    virtual std::shared_ptr<platform::GradientLayer> gradientLayer(const std::vector<Point>& points,
                                                                   PrecipitationAppearance appearance) const;
    // A sample point (index, value) as (index, depth from the top as a fraction of the height):
    // 1 - value below 1, else a jagged height from fakeRandomness picked by the index.
    virtual Point normalizedPoint(Point point) const;

    // The level colour for `value`.
    const platform::Color& colorForValue(double value, PrecipitationAppearance appearance) const;

private:
    CatmullRomSpline spline_;
    std::array<PrecipitationLevel, 3> levelsApp_;
    std::array<PrecipitationLevel, 3> levelsWidget_;
};

class RealtimeView : public platform::View {
public:
    explicit RealtimeView(const platform::Rect& frame = {});
    static std::shared_ptr<RealtimeView> make(const platform::Rect& frame = {})
    {
        return View::make<RealtimeView>(frame);
    }

    const RealtimeWeatherService& realtimeWeatherService() const { return *realtimeWeatherService_; }

    PrecipitationAppearance precipitationAppearance() const { return precipitationAppearance_; }
    // Redraws: the appearance decides the colours.
    void setPrecipitationAppearance(PrecipitationAppearance appearance);

    const std::shared_ptr<const NowForecast>& nowForecast() const { return nowForecast_; }
    // Stores the forecast and asks for a redraw, also when it is the one already held.
    void setNowForecast(std::shared_ptr<const NowForecast> forecast);

    // The gradient layer of the last drawing, while it is still shown.
    std::shared_ptr<platform::GradientLayer> gradientLayer() const { return gradientLayer_.lock(); }

    void drawRect(const platform::Rect& rect) override;
    std::string className() const override { return "RealtimeView"; }

private:
    void removeCurve();

    std::unique_ptr<RealtimeWeatherService> realtimeWeatherService_;
    PrecipitationAppearance precipitationAppearance_ = PrecipitationAppearance::App;
    std::weak_ptr<platform::GradientLayer> gradientLayer_;
    std::shared_ptr<const NowForecast> nowForecast_;
};

} // namespace nowforecast
