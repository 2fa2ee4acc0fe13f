#pragma once
// ZEForecastPlaceCell: the place list's row. It shows the place's name (or "searching" while the
// position place has none), its status for the position and favourite rows, a short forecast of up
// to four steps once loaded, a spinner while the place is queued, loading or waiting for a position,
// and a reload mark when that failed.
//
// What shows depends on the place's state, the row type (0 place, 1 position, 2 favourite), the
// device (phone or pad) and editing: on a pad an editing row shows only the two editing labels; on
// a phone editing changes nothing the row shows.
//
// Thread: main.

#include "app/ZEForecastPlace.h"
#include "platform/ui/controls/ActivityIndicatorView.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/layout/LayoutConstraint.h"
#include "ui/views/ZEForecastCell.h"

class ZEForecastPlaceCell : public ZEForecastCell {
public:
    using ZEForecastCell::ZEForecastCell;

    static constexpr const char* kSmallIdentifier = "ZEForecastPlaceCellSmall";
    static constexpr const char* kLargeIdentifier = "ZEForecastPlaceCellLarge";
    // Row heights: a plain place, and the position or favourite row with its status line.
    static constexpr double kSmallHeight = 52;
    static constexpr double kLargeHeight = 100;
    // The narrowest a small row's name gets before the coming hours' column gives way to it.
    static constexpr double kSmallNameMinimumWidth = 90;

    // The small row for plain places, the large one for the first row (position or favourite).
    static std::shared_ptr<ZEForecastPlaceCell> make(bool large, double width = 320);

    const std::shared_ptr<ZEForecastPlace>& forecastPlace() const { return forecastPlace_; }
    void setForecastPlace(std::shared_ptr<ZEForecastPlace> place);
    unsigned forecastPlaceType() const { return forecastPlaceType_; }
    void setForecastPlaceType(unsigned type);

    void setEditing(bool editing, bool animated = false) override;

    bool shouldShowEditingMode() const;
    bool shouldShowActivityIndicator() const;
    bool shouldShowDisclosureIndicator() const;

    std::string accessibilityLabel() const override;
    void accessibilityElementDidBecomeFocused() override;
    void layoutSubviews() override;

    const std::shared_ptr<platform::Label>& nameLabel() const { return nameLabel_; }
    const std::shared_ptr<platform::Label>& statusLabel() const { return statusLabel_; }
    const std::shared_ptr<platform::Label>& editingNameLabel() const { return editingNameLabel_; }
    const std::shared_ptr<platform::Label>& editingTypeLabel() const { return editingTypeLabel_; }
    const std::shared_ptr<platform::View>& forecastContainerView() const { return forecastContainerView_; }
    const std::shared_ptr<platform::ImageView>& statusIcon() const { return statusIcon_; }
    const std::shared_ptr<platform::ImageView>& reloadImageView() const { return reloadImageView_; }
    const std::shared_ptr<platform::ActivityIndicatorView>& activityIndicatorView() const { return activityIndicatorView_; }
    const std::shared_ptr<platform::LayoutConstraint>& titleTopConstraint() const { return titleTopConstraint_; }
    const std::shared_ptr<platform::LayoutConstraint>& titleWidthConstraint() const { return titleWidthConstraint_; }

    void init() override;

private:
    bool isSmall() const { return reuseIdentifier() == kSmallIdentifier; }
    // The small row: the name, then the coming hours, then the three day columns, each under the
    // caption the list's section header puts over it. The large row: the name over all four columns.
    void layoutSmallRow();
    void layoutLargeRow();
    // The name at `top`, `width` wide, its font made smaller where a long name needs it.
    void layoutName(double top, double width);
    // The columns in a container at `x`, `y` (content view points), `height` tall: the coming hours'
    // column right before the day columns, which stand under the header's captions; the day
    // columns show their day names where `showsDays`.
    void layoutColumns(double x, double y, double height, bool showsHours, bool showsDays);

    void setupTimeStyle();
    void setupSelectedBackground();
    void updateLabels();
    void updateNameLabel();
    void updateStatusLabel();
    void updateStatusIcon();
    void updateVisibility();
    void updateVisibilityForStatus();
    void updateVisibilityForLabels();
    void updateVisibilityForActivityIndicator();
    void updateAccessoryStyle();

    std::shared_ptr<ZEForecastPlace> forecastPlace_;
    unsigned forecastPlaceType_ = 0;
    std::shared_ptr<platform::Label> nameLabel_;
    std::shared_ptr<platform::Label> statusLabel_;
    std::shared_ptr<platform::Label> editingNameLabel_;
    std::shared_ptr<platform::Label> editingTypeLabel_;
    std::shared_ptr<platform::View> forecastContainerView_;
    std::shared_ptr<platform::ImageView> statusIcon_;
    std::shared_ptr<platform::ImageView> reloadImageView_;
    std::shared_ptr<platform::ActivityIndicatorView> activityIndicatorView_;
    std::shared_ptr<platform::LayoutConstraint> titleTopConstraint_;
    std::shared_ptr<platform::LayoutConstraint> titleWidthConstraint_;
};
