#pragma once
// ZENowForecastCell: the now-forecast row at the top of a place's detail screen: a status line, the
// precipitation chart, a pulsing live-data marker and an activity indicator shown while the forecast
// loads. The cell holds no data: the detail screen fills its views.
//
// Its views come from one of two layouts, built in code and known by their interface names:
//   "ZENowForecastLargeCell"  status line with the pulse beside it, the chart below (a valid
//                             forecast with precipitation);
//   "ZENowForecastSmallCell"  the status line alone on one short row (any other forecast); the chart
//                             is there but hidden.
// Both connect every outlet. The outlets are weak: the cell's view tree owns the views.
//
// The cell's accessibility label is the spoken summary of the chart's forecast while the chart holds
// one; otherwise the label stored on the cell.
//
// Thread: main thread.

#include "nowforecast/NowForecast.h"
#include "nowforecast/PulseView.h"
#include "nowforecast/ZENowGraphView.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "platform/ui/tables/TableViewCell.h"

#include <memory>
#include <string>
#include <string_view>

namespace nowforecast {

inline constexpr const char* kZENowForecastLargeCell = "ZENowForecastLargeCell";
inline constexpr const char* kZENowForecastSmallCell = "ZENowForecastSmallCell";

class ZENowForecastCell : public platform::TableViewCell {
public:
    ZENowForecastCell(platform::TableViewCellStyle style, std::string reuseIdentifier);

    // The cell of the layout called `name`, with every outlet connected; nullptr for another name.
    static std::shared_ptr<ZENowForecastCell> loadFromInterfaceFile(std::string_view name);

    std::shared_ptr<platform::Label> statusLabel() const { return statusLabel_.lock(); }
    void setStatusLabel(const std::shared_ptr<platform::Label>& label) { statusLabel_ = label; }
    std::shared_ptr<ZENowGraphView> graphView() const { return graphView_.lock(); }
    void setGraphView(const std::shared_ptr<ZENowGraphView>& view) { graphView_ = view; }
    std::shared_ptr<platform::ActivityIndicatorView> activityIndicator() const { return activityIndicator_.lock(); }
    void setActivityIndicator(const std::shared_ptr<platform::ActivityIndicatorView>& view) { activityIndicator_ = view; }
    std::shared_ptr<platform::LayoutConstraint> spaceLeftForLabel() const { return spaceLeftForLabel_.lock(); }
    void setSpaceLeftForLabel(const std::shared_ptr<platform::LayoutConstraint>& c) { spaceLeftForLabel_ = c; }
    std::shared_ptr<PulseView> pulseView() const { return pulseView_.lock(); }
    void setPulseView(const std::shared_ptr<PulseView>& view) { pulseView_ = view; }

    // Restarts the pulse from the beginning. Requires: a connected pulse view.
    virtual void startLoadingAnimation();
    // Stops the pulse. Requires: a connected pulse view.
    virtual void stopLoadingAnimation();

    // The texts of the spoken summary (the main bundle's until set).
    void setLocalizedStringLookup(LocalizedStringLookup lookup) { localized_ = std::move(lookup); }

    std::string accessibilityLabel() const override;
    std::string className() const override { return "ZENowForecastCell"; }

private:
    std::weak_ptr<platform::Label> statusLabel_;
    std::weak_ptr<ZENowGraphView> graphView_;
    std::weak_ptr<platform::ActivityIndicatorView> activityIndicator_;
    std::weak_ptr<platform::LayoutConstraint> spaceLeftForLabel_;
    std::weak_ptr<PulseView> pulseView_;
    LocalizedStringLookup localized_;
};

} // namespace nowforecast
