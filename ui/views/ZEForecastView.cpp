#include "ui/views/ZEForecastView.h"

#include "app/String+ZE.h"
#include "app/ZELocalizationManager.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/StringUtils.h"
#include "platform/foundation/TimeZone.h"
#include "platform/graphics/Font.h"
#include "ui/views/ZEFonts.h"

using namespace platform;

namespace {

constexpr const char* kEnDash = "\u2013";
// The size of a row's precipitation and wind, and the smallest a long precipitation range is drawn at.
constexpr double kRowValueFontSize = 14;
constexpr double kRowValueMinimumFontSize = 10;

std::shared_ptr<Label> makeLabel(double fontSize, TextAlignment alignment)
{
    auto label = Label::make();
    label->setFont(ZELightFont(fontSize));
    label->setTextColor(Color(0.012, 0.302, 0.349, 1.0));
    label->setTextAlignment(alignment);
    label->setBackgroundColor(std::nullopt);
    return label;
}

// "%@ – %@" filled with two texts in order, the way the format's two placeholders are.
std::string fillTwo(const std::string& format, const std::string& first, const std::string& second)
{
    std::string out = format;
    for (const std::string* part : {&first, &second}) {
        const auto at = out.find("%@");
        if (at == std::string::npos)
            break;
        out.replace(at, 2, *part);
    }
    return out;
}

std::string spokenPrecipitationWord() { return ZELocalizationManager::localizedStringForKey("ZEAccessibilityPrecipitation"); }

} // namespace

double ZEForecastView::columnWidth()
{
    // A few points after the temperature keep it apart from the next column's symbol.
    static const double width = kColumnSymbolSize + kColumnGap + ZEWidestTemperatureWidth(ZELightFont(kColumnTemperatureFontSize)) + 3;
    return width;
}

std::shared_ptr<ZEForecastView> ZEForecastView::make(Layout layout, const Rect& frame)
{
    auto view = View::make<ZEForecastView>(layout);
    view->setFrame(frame);
    return view;
}

void ZEForecastView::init()
{
    View::init();
    setBackgroundColor(std::nullopt);
    const bool large = layout_ == Layout::LargeRow;
    const bool column = layout_ == Layout::Column;
    nameLabel_ = makeLabel(14, TextAlignment::Left);
    timeLabel_ = makeLabel(large ? 17 : column ? kColumnTimeFontSize : 15, column ? TextAlignment::Center : TextAlignment::Left);
    temperatureLabel_ = makeLabel(large ? 24 : column ? kColumnTemperatureFontSize : 18, column ? TextAlignment::Left : TextAlignment::Right);
    precipitationLabel_ = makeLabel(kRowValueFontSize, TextAlignment::Right);
    windLabel_ = makeLabel(kRowValueFontSize, TextAlignment::Left);
    weatherSymbolView_ = ZEWeatherSymbolView::make();
    windSymbolView_ = ZEWindSymbolView::make();
    for (const std::shared_ptr<View>& view : std::initializer_list<std::shared_ptr<View>>{
             nameLabel_, timeLabel_, weatherSymbolView_, temperatureLabel_, precipitationLabel_, windSymbolView_, windLabel_})
        addSubview(view);
    nameLabel_->setHidden(true);
    // A column of the place list has room for the time, the symbol and the temperature only.
    precipitationLabel_->setHidden(column);
    windLabel_->setHidden(column);
    windSymbolView_->setHidden(column);
    layoutSubviews();
}

void ZEForecastView::layoutSubviews()
{
    const Size size = bounds().size;
    switch (layout_) {
    case Layout::Column: {
        // The time over the symbol and the temperature side by side. The symbol and the
        // temperature stand at the same height whether the time shows or not, so the columns of
        // a row read as one line.
        timeLabel_->setFrame(Rect(0, 1, size.width, kColumnTop - 2));
        weatherSymbolView_->setFrame(Rect(0, kColumnTop, kColumnSymbolSize, kColumnSymbolSize));
        const double temperatureX = kColumnSymbolSize + kColumnGap;
        temperatureLabel_->setFrame(Rect(temperatureX, kColumnTop, std::max(0.0, size.width - temperatureX), kColumnSymbolSize));
        break;
    }
    case Layout::Row:
    case Layout::LargeRow: {
        // Columns from the left: time, symbol, temperature; from the right: wind speed, arrow,
        // precipitation. Each is as wide as its widest value (an hour range, a temperature with a
        // sign and two digits, a wind of two digits), so every value reads whole at any width; the
        // precipitation takes the room between. Where its range is wider than that room, the
        // large row puts it over the wind, the small row draws it smaller.
        const bool large = layout_ == Layout::LargeRow;
        const double symbol = large ? 48 : 32;
        const double h = size.height;
        constexpr double margin = 10;
        const double timeWidth = ZETextWidth(fillTwo(dateFormatStringForTimeStyle(timeStyle_), "00", "24"), timeLabel_->font());
        timeLabel_->setFrame(Rect(margin, 0, timeWidth, h));
        const double symbolX = margin + timeWidth + 4;
        weatherSymbolView_->setFrame(Rect(symbolX, (h - symbol) / 2, symbol, symbol));
        const double temperatureX = symbolX + symbol + 2;
        const double temperatureWidth = ZEWidestTemperatureWidth(temperatureLabel_->font());
        temperatureLabel_->setFrame(Rect(temperatureX, 0, temperatureWidth, h));
        // The arrow keeps a gap on each side, so it touches neither the speed nor the precipitation.
        constexpr double arrow = 24;
        constexpr double gap = 6;
        const Font valueFont = ZELightFont(kRowValueFontSize);
        const double windWidth = ZETextWidth("99 m/s", valueFont);
        const double windX = size.width - 4 - windWidth;
        const double arrowX = windX - gap - arrow;
        const double precipitationX = temperatureX + temperatureWidth + 8;
        const std::string& precipitation = precipitationLabel_->text();
        const double besideWind = std::max(0.0, arrowX - gap - precipitationX);
        const bool stacked = large && ZETextWidth(precipitation, valueFont) > besideWind;
        const double windY = stacked ? h / 2 : 0;
        const double windHeight = stacked ? h / 2 - 6 : h;
        windLabel_->setFrame(Rect(windX, windY, windWidth, windHeight));
        windSymbolView_->setFrame(Rect(arrowX, windY + (windHeight - arrow) / 2, arrow, arrow));
        if (stacked) {
            precipitationLabel_->setFont(valueFont);
            precipitationLabel_->setFrame(Rect(precipitationX, 6, std::max(0.0, size.width - 4 - precipitationX), h / 2 - 6));
        } else {
            precipitationLabel_->setFont(valueFont.withSize(ZEFittingFontSize(precipitation, valueFont, besideWind, kRowValueMinimumFontSize)));
            precipitationLabel_->setFrame(Rect(precipitationX, 0, besideWind, h));
        }
        break;
    }
    }
    nameLabel_->setFrame(Rect(12, 0, size.width - 24, 18));
    View::layoutSubviews();
}

void ZEForecastView::setForecastData(std::optional<ZEForecastData> data)
{
    forecastData_ = std::move(data);
    if (forecastData_) {
        temperatureLabel_->setTextColor(forecastData_->temperatureColor());
        temperatureLabel_->setHighlightedTextColor(forecastData_->temperatureColor());
        temperatureLabel_->setText(forecastData_->temperatureDisplay());
        precipitationLabel_->setText(forecastData_->percipitationDisplay());
        windLabel_->setText(forecastData_->windSpeedDisplay());
    } else {
        temperatureLabel_->setText({});
        precipitationLabel_->setText({});
        windLabel_->setText({});
    }
    updateTime();
    updateWind();
    updateSymbol();
    // The precipitation's font and place follow its text.
    setNeedsLayout();
}

void ZEForecastView::setShowsTime(bool shows)
{
    timeLabel_->setHidden(!shows);
    setNeedsLayout();
}

void ZEForecastView::setTimeStyle(unsigned style)
{
    timeStyle_ = style;
    updateTime();
}

void ZEForecastView::setSymbolHighlightedColor(std::optional<Color> color)
{
    symbolHighlightedColor_ = color;
    updateWind();
    updateSymbol();
}

std::string ZEForecastView::dateFormatStringForTimeStyle(unsigned)
{
    return ZELocalizationManager::localizedStringForKey("ZECommonTimePrefix") + "%@ " + kEnDash + " %@";
}

std::pair<std::string, std::string> ZEForecastView::hourRange(const ZEForecastData& data)
{
    // Forecast times hold the place's wall-clock time in the zone with offset zero.
    const DateFormatter& formatter = DateFormatter::cached("HH", TimeZone::GMT(), Locale::currentLocale());
    std::string from = data.timeFrom() ? formatter.stringFromDate(*data.timeFrom()) : std::string();
    std::string to = data.timeTo() ? formatter.stringFromDate(*data.timeTo()) : std::string();
    if (to == "00")
        to = "24";
    return {from, to};
}

void ZEForecastView::updateTimeWithDateFormat(const std::string& format)
{
    const auto [from, to] = hourRange(*forecastData_);
    timeLabel_->setText(fillTwo(format, from, to));
}

void ZEForecastView::updateTime()
{
    if (!forecastData_ || !forecastData_->timeFrom()) {
        timeLabel_->setText({});
        return;
    }
    switch (timeStyle_) {
    case 1:
    case 2:
        updateTimeWithDateFormat(dateFormatStringForTimeStyle(timeStyle_));
        break;
    case 3:
        timeLabel_->setText(stringWithDayNameForDate(*forecastData_->timeFrom()));
        break;
    case 4:
        timeLabel_->setText(lowercaseString(stringByReplacingOccurrences(stringWithShortDayNameForDate(*forecastData_->timeFrom()), ".", "")));
        break;
    default:
        timeLabel_->setText({});
        break;
    }
}

void ZEForecastView::updateWind()
{
    windSymbolView_->setHighlightedColor(symbolHighlightedColor_);
    windSymbolView_->setDegrees(forecastData_ ? forecastData_->windDirectionDeg() : 0.0f);
    if (forecastData_)
        windSymbolView_->setSpeed(forecastData_->windSpeedAggregated());
    else
        windSymbolView_->shape()->setVertices({});
}

void ZEForecastView::updateSymbol()
{
    if (forecastData_ && !forecastData_->symbolNumber().empty())
        weatherSymbolView_->setSymbolNumber(forecastData_->symbolNumber());
    else
        weatherSymbolView_->setImage(std::nullopt);
}

std::string ZEForecastView::accessibilityTime() const
{
    if (!forecastData_ || !forecastData_->timeFrom())
        return {};
    switch (timeStyle_) {
    case 1:
    case 2:
        return stringByReplacingOccurrences(timeLabel_->text(), kEnDash, ZELocalizationManager::localizedStringForKey("ZECommonTo"));
    case 3:
    case 4:
        return stringWithDayNameForDate(*forecastData_->timeFrom());
    default:
        return {};
    }
}

std::string ZEForecastView::accessibilityLargeFrontPage() const
{
    if (!forecastData_)
        return {};
    const ZEForecastData& d = *forecastData_;
    return accessibilityTime() + ", " + d.temperatureVoiceOver() + " " + d.symbolName() + ", " + d.precipitationVoiceOver() + " "
        + spokenPrecipitationWord() + ", " + d.windSpeedVoiceOver() + " " + d.windSpeedName() + " " + d.windDirectionName();
}

std::string ZEForecastView::accessibilityTextSmallFrontPageForMultipleViews(const std::vector<std::shared_ptr<ZEForecastView>>& views)
{
    std::string text;
    for (const auto& view : views) {
        if (!view->forecastData_ || !view->forecastData_->timeFrom())
            continue;
        const ZEForecastData& d = *view->forecastData_;
        if (!text.empty())
            text += ", ";
        text += stringWithDayNameForDate(*d.timeFrom()) + " " + d.temperatureVoiceOver() + " " + d.symbolName();
    }
    return text;
}
