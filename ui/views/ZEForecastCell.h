#pragma once
// ZEForecastCell: a table row holding one or more forecast views and handing them their steps.
// The detail screen's rows hold one view ("ZEForecastDataSmallCell", "ZEForecastDataLargeCell" for
// the expanded row); the place row (ZEForecastPlaceCell) holds four columns.
//
// forecastViews() is in the order the cell was built (its layout order); setForecasts hands steps
// out by the views' tags instead, as the layouts number their columns.
//
// Thread: main.

#include "app/ZEForecastData.h"
#include "platform/ui/tables/TableViewCell.h"
#include "ui/views/ZEForecastView.h"

#include <memory>
#include <vector>

class ZEForecastCell : public platform::TableViewCell {
public:
    using TableViewCell::TableViewCell;

    static constexpr const char* kSmallCellIdentifier = "ZEForecastDataSmallCell";
    static constexpr const char* kLargeCellIdentifier = "ZEForecastDataLargeCell";
    static constexpr double kSmallCellHeight = 44;
    static constexpr double kLargeCellHeight = 88;

    // The detail screen's rows: one view across the row, small or large.
    static std::shared_ptr<ZEForecastCell> makeSmall();
    static std::shared_ptr<ZEForecastCell> makeLarge();

    const std::vector<std::shared_ptr<ZEForecastView>>& forecastViews() const { return forecastViews_; }
    // Adds `view` to `parent` (the content view when null) and to forecastViews().
    void addForecastView(const std::shared_ptr<ZEForecastView>& view, const std::shared_ptr<platform::View>& parent = nullptr);

    // Gives `data` to the first view; nothing without views.
    void setForecast(const ZEForecastData& data);
    // Gives step i to the view with the i-th lowest tag, for every view that has a step.
    void setForecasts(const std::vector<ZEForecastData>& steps);
    // The first view's time style (both callers pass index 0).
    void setForecastTimeStyleForViewAtIndex(unsigned style, std::size_t index);
    // The time style of the views at positions location ≤ i < location + length.
    void setForecastTimeStyleForViewsInRange(unsigned style, std::size_t location, std::size_t length);

    // The spoken row when it holds exactly one view with a step; empty otherwise.
    std::string accessibilityLabel() const override;
    // Reports the screen reader's visit of a detail row.
    void accessibilityElementDidBecomeFocused() override;

    void layoutSubviews() override;

private:
    std::vector<std::shared_ptr<ZEForecastView>> forecastViews_;
};
