#pragma once
// ZELegendBar: the legend strip of the pad's map bar: one column per legend entry, a label over a
// 10-point colour strip, in a scroll view. Columns are 86 points wide where the bar has room for
// them all, and share the bar's width equally where it has not (a pad upright with the list beside
// the map), but never narrower than the widest label's text: in a bar too narrow even for that the
// strip scrolls, and every label still reads whole. They are laid out again when the bar's width
// changes. The first strip reaches 600 points further left and the last 600 points further right,
// so its colour still shows when the strip is scrolled past an end.
//
// Thread: main.

#include "platform/graphics/Font.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/ScrollView.h"
#include "platform/ui/view/View.h"
#include "ui/pad/ZEMapLegendDocument.h"

#include <memory>
#include <string>
#include <vector>

class ZELegendBar : public platform::View {
public:
    using View::View;

    static constexpr double entryWidth = 86;
    static constexpr double colorHeight = 10;
    static constexpr double overhang = 600;

    const std::shared_ptr<platform::ImageView>& backgroundImageView() const { return backgroundImageView_; }
    const std::shared_ptr<platform::ScrollView>& scrollView() const { return scrollView_; }

    // Replaces the legend: entries left to right, labels carrying `unit` as labelText words it.
    void setLegends(const std::vector<ZEMapLegendEntry>& legends, const std::string& unit);
    // The width of each column for `texts` (the labels' texts) in a bar `barWidth` points wide:
    // entryWidth, or the whole-point share of the bar where that leaves some out, though never
    // narrower than the widest line of the texts needs (nor wider than entryWidth).
    static double columnWidth(double barWidth, const std::vector<std::string>& texts);
    // The font of the labels.
    static platform::Font labelFont();

    std::shared_ptr<platform::View> layoutViewWithHexColor(const std::string& hexColor, platform::Point origin, platform::Size size);
    std::shared_ptr<platform::Label> layoutLabelWithText(const std::string& text, platform::Point origin, platform::Size size);
    // Stretches the first strip to the left and the last to the right by `overhang`.
    static void adjustFrameForColorView(platform::View& colorView, std::size_t index, std::size_t count);

    void init() override;
    void setFrame(const platform::Rect& frame) override;

private:
    void layOutLegends();

    std::shared_ptr<platform::ImageView> backgroundImageView_;
    std::shared_ptr<platform::ScrollView> scrollView_;
    std::vector<ZEMapLegendEntry> legends_;
    std::string unit_;
};
