#pragma once
// ZESectionHeaderView: the plain section header of the list, detail and settings screens: a title
// on the tiled table background, and, over the place rows' forecast columns, the short names of the
// next three days.
//
// Thread: main.

#include "app/ZEForecastData.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/view/View.h"

#include <memory>
#include <string>
#include <vector>

class ZESectionHeaderView : public platform::View {
public:
    using View::View;

    static platform::Color textColor();
    // The day columns the captions name: each dayColumnWidth() wide (a place row's forecast
    // column, wide enough for its symbol and any temperature), the first at firstDayColumnX(width)
    // in a header (and a row) `width` wide, the last ending 28 points from the right edge, clear of
    // a row's disclosure chevron; the place rows stand their day columns there too.
    static double dayColumnWidth();
    static double firstDayColumnX(double width) { return width - 3 * dayColumnWidth() - 28; }
    // A header with a zero frame whose title shows `title`.
    static std::shared_ptr<ZESectionHeaderView> sectionHeaderViewWithTitle(const std::string& title);
    // As above, the title's frame moved in by the insets.
    static std::shared_ptr<ZESectionHeaderView> sectionHeaderViewWithTitle(const std::string& title, const platform::EdgeInsets& insets);

    const std::shared_ptr<platform::Label>& titleLabel() const { return titleLabel_; }
    const std::vector<std::shared_ptr<platform::Label>>& dayLabels() const { return dayLabels_; }

    // A day label (a day column wide) at `origin`; the caller adds it.
    std::shared_ptr<platform::Label> newDayLabelAtOrigin(platform::Point origin) const;
    // With three steps or more: replaces the day labels with the first three steps' short day names
    // over the day columns of a row `width` wide. Fewer steps leave the labels as they are.
    void setForecasts(const std::vector<ZEForecastData>& steps, double width);

    void init() override;

private:
    std::shared_ptr<platform::Label> titleLabel_;
    std::vector<std::shared_ptr<platform::Label>> dayLabels_;
};
