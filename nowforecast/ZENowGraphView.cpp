/*
 * Keeps the curve and both axes of the precipitation chart in step with one forecast. Setting a
 * forecast stores it, passes it to the curve and then recomputes the axes from the stored pointer.
 * The curve is created in init(), as the content view, and is found again by casting that view.
 */
#include "nowforecast/ZENowGraphView.h"

#include "platform/foundation/Bundle.h"

#include <cmath>
#include <cstdio>

namespace nowforecast {

namespace {

std::string graphText(std::string_view key)
{
    return platform::Bundle::mainBundle()->localizedStringForKey(key, "", "");
}

std::string wholeMinutes(double minutes)
{
    // Rounds to the nearest whole number, with exact halves going to the even one: 7.5 gives "8",
    // 2.5 gives "2".
    char text[64];
    std::snprintf(text, sizeof text, "%0.0f", minutes);
    return text;
}

} // namespace

ZENowGraphView::ZENowGraphView(const platform::Rect& frame)
    : ZEGraphView(frame), localizationManager_(graphText), mainStringTable_(graphText)
{
}

void ZENowGraphView::init()
{
    ZEGraphView::init();
    auto curve = RealtimeView::make(bounds());
    setContentView(curve);
    curve->setClipsToBounds(true);
    curve->setBackgroundColor(backgroundColor());
    setContentInsets({20, 20, 6, 6});
    updateAxes();
}

std::shared_ptr<RealtimeView> ZENowGraphView::graphContentView() const
{
    return std::dynamic_pointer_cast<RealtimeView>(contentView());
}

void ZENowGraphView::setNowForecast(std::shared_ptr<const NowForecast> forecast)
{
    nowForecast_ = std::move(forecast);
    if (auto curve = graphContentView())
        curve->setNowForecast(nowForecast_);
    updateAxes();
}

void ZENowGraphView::setBackgroundColor(std::optional<platform::Color> color)
{
    ZEGraphView::setBackgroundColor(color);
    if (auto content = contentView())
        content->setBackgroundColor(backgroundColor());
}

void ZENowGraphView::updateAxes()
{
    if (!nowForecast_ || nowForecast_->values().size() < 2)
        return;
    const auto& values = nowForecast_->values();
    const long n = static_cast<long>(values.size());
    // The gap between the first two samples, in seconds, is taken for the whole series, so the
    // labels fit only evenly spaced samples.
    const double interval = values[1].date().timeIntervalSince1970() - values[0].date().timeIntervalSince1970();
    // With 61 samples a minute apart, q = ceil(61 / 7) = 9 and step = 18, which puts labels on
    // samples 0, 18, 36 and 54, the last three reading "18", "36" and "54".
    const long q = static_cast<long>(std::ceil(static_cast<double>(n) / 7.0));
    const long step = 2 * q;

    std::map<long, std::string> timeLabels;
    for (long i = 0; i < n; i += step) {
        if (i == 0) {
            std::string now = localizationManager_("ZECommonNow");
            if (!now.empty())
                timeLabels[0] = std::move(now);
        } else {
            timeLabels[i] = wholeMinutes(interval * static_cast<double>(i) / 60.0);
        }
    }
    modifyXAxis([&](ZEGraphAxis& x) {
        x.numberOfTicks = n;
        x.majorInterval = q;
        x.majorTickLength = 4.0;
        x.insets = {0, 0, 10, 0};
        x.majorTickLabels = std::move(timeLabels);
        x.labelSpacing = 2.0;
        x.descriptionText = mainStringTable_("ZeCommonMinutesShortForm");
    });
    modifyYAxis([&](ZEGraphAxis& y) {
        y.numberOfTicks = 4;
        y.majorInterval = 1;
        y.majorTickLength = 4.0;
        y.insets = {0, 0, 0, 10};
        y.majorTickLabels = {{3, mainStringTable_("ZENowForecastHeavyRain")}};
        y.labelSpacing = 4.0;
    });
    setNeedsDisplay();
}

} // namespace nowforecast
