#pragma once
// ZENowGraphView: the chart of the coming precipitation in the now-forecast cell. A ZEGraphView whose
// content view is a RealtimeView drawing the curve; setting the forecast hands it to the curve and
// rebuilds both axes from it:
//   - time axis: one tick position per sample, a bar every q = ceil(n / 7) samples and a label every
//     2q samples: the "now" text on sample 0, then whole minutes from the first sample; the caption
//     is the short form of "minutes";
//   - intensity axis: four positions, a bar on each, the heavy-rain text on the top one.
// A forecast with fewer than two samples (or none) leaves the axes as they were.
//
// Texts come from two lookups: `localizationManager` for "ZECommonNow" (an empty answer leaves sample
// 0 without a label) and `mainStringTable` for "ZeCommonMinutesShortForm" and
// "ZENowForecastHeavyRain". Both read the main bundle until the owner sets others.
//
// Thread: main thread.

#include "nowforecast/NowForecast.h"
#include "nowforecast/RealtimeView.h"
#include "nowforecast/ZEGraphView.h"

#include <memory>

namespace nowforecast {

class ZENowGraphView : public ZEGraphView {
public:
    explicit ZENowGraphView(const platform::Rect& frame = {});
    static std::shared_ptr<ZENowGraphView> make(const platform::Rect& frame = {})
    {
        return View::make<ZENowGraphView>(frame);
    }

    const std::shared_ptr<const NowForecast>& nowForecast() const { return nowForecast_; }
    // Hands the forecast to the curve and rebuilds the axes, every time it is called.
    void setNowForecast(std::shared_ptr<const NowForecast> forecast);

    // The content view as the curve it always is.
    std::shared_ptr<RealtimeView> graphContentView() const;

    // Colours the content view the same.
    void setBackgroundColor(std::optional<platform::Color> color) override;

    void setLocalizationManager(LocalizedStringLookup lookup) { localizationManager_ = std::move(lookup); }
    void setMainStringTable(LocalizedStringLookup lookup) { mainStringTable_ = std::move(lookup); }

    // Rebuilds both axis records from the forecast and asks for a redraw.
    virtual void updateAxes();

    std::string className() const override { return "ZENowGraphView"; }
    void init() override;

private:
    std::shared_ptr<const NowForecast> nowForecast_;
    LocalizedStringLookup localizationManager_;
    LocalizedStringLookup mainStringTable_;
};

} // namespace nowforecast
