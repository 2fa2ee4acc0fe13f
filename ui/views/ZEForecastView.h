#pragma once
// ZEForecastView: one forecast step drawn as a row or a column: its time or day, weather symbol,
// temperature (warm or cold colour), precipitation and wind, with the spoken text of the whole.
//
// Time styles: 0 shows no time; 1 and 2 the hour range ("kl 18 – 24"); 3 the full day name; 4 the
// short day name without its dot, in lower case (spoken as the full name). Any other value shows
// nothing. Hours are the place's wall-clock hours, kept in the zone with offset zero.
//
// Layouts (the look; the contents are the same): Row, one line across a table row; LargeRow, the
// detail's expanded row with the large symbol; Column, a narrow column of the place list.
//
// Thread: main.

#include "app/ZEForecastData.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/view/View.h"
#include "ui/views/ZESymbolViews.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZEForecastView : public platform::View {
public:
    enum class Layout { Row, LargeRow, Column };

    // A column: its time (when shown) over a symbol and the temperature, which stand kColumnTop
    // from its top.
    static constexpr double kColumnTop = 18;
    static constexpr double kColumnSymbolSize = 24;
    static constexpr double kColumnGap = 2;
    static constexpr double kColumnTimeFontSize = 12;
    static constexpr double kColumnTemperatureFontSize = 16;
    // How wide a column is: its symbol and the widest temperature, a sign and two digits, whole.
    static double columnWidth();

    explicit ZEForecastView(Layout layout = Layout::Row) : layout_(layout) {}
    static std::shared_ptr<ZEForecastView> make(Layout layout, const platform::Rect& frame = {});

    const std::optional<ZEForecastData>& forecastData() const { return forecastData_; }
    // Fills every label and symbol from `data`, then the time by the stored style.
    void setForecastData(std::optional<ZEForecastData> data);
    unsigned timeStyle() const { return timeStyle_; }
    void setTimeStyle(unsigned style);
    const std::optional<platform::Color>& symbolHighlightedColor() const { return symbolHighlightedColor_; }
    void setSymbolHighlightedColor(std::optional<platform::Color> color);

    // The prefix ("kl ") and "%@ – %@"; the style does not change it.
    static std::string dateFormatStringForTimeStyle(unsigned style);
    // The spoken time of the step by the time style; empty for styles 0 and unknown ones.
    std::string accessibilityTime() const;
    // The spoken text of the whole step; empty without data.
    std::string accessibilityLargeFrontPage() const;
    // "<day> <temperature> <symbol>" for each view with data, joined with ", ".
    static std::string accessibilityTextSmallFrontPageForMultipleViews(
        const std::vector<std::shared_ptr<ZEForecastView>>& views);

    // The from and to hours of `data` as shown ("00", "24" for a step ending at midnight).
    static std::pair<std::string, std::string> hourRange(const ZEForecastData& data);

    const std::shared_ptr<platform::Label>& nameLabel() const { return nameLabel_; }
    const std::shared_ptr<platform::Label>& timeLabel() const { return timeLabel_; }
    const std::shared_ptr<platform::Label>& temperatureLabel() const { return temperatureLabel_; }
    const std::shared_ptr<platform::Label>& precipitationLabel() const { return precipitationLabel_; }
    const std::shared_ptr<platform::Label>& windLabel() const { return windLabel_; }
    const std::shared_ptr<ZEWeatherSymbolView>& weatherSymbolView() const { return weatherSymbolView_; }
    const std::shared_ptr<ZEWindSymbolView>& windSymbolView() const { return windSymbolView_; }
    Layout layout() const { return layout_; }
    // Whether a column shows its time over the symbol (the default). A column whose day a header
    // names above it shows the symbol and temperature only, at the height they have under a time.
    bool showsTime() const { return !timeLabel_->isHidden(); }
    void setShowsTime(bool shows);

    void layoutSubviews() override;

    void init() override;

private:
    void updateTime();
    void updateTimeWithDateFormat(const std::string& format);
    void updateWind();
    void updateSymbol();

    Layout layout_;
    std::optional<ZEForecastData> forecastData_;
    unsigned timeStyle_ = 0;
    std::optional<platform::Color> symbolHighlightedColor_;
    std::shared_ptr<platform::Label> nameLabel_;
    std::shared_ptr<platform::Label> timeLabel_;
    std::shared_ptr<platform::Label> temperatureLabel_;
    std::shared_ptr<platform::Label> precipitationLabel_;
    std::shared_ptr<platform::Label> windLabel_;
    std::shared_ptr<ZEWeatherSymbolView> weatherSymbolView_;
    std::shared_ptr<ZEWindSymbolView> windSymbolView_;
};
