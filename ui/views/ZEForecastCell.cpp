/*
 * Keeps forecast views in build order and passes steps and time styles to them. A view has to be
 * added through addForecastView before the setters can reach it; with no views they do nothing.
 * Single steps and time styles go by position in that list, while a batch of steps goes by tag.
 * With exactly one view the cell also stretches it over the content view and speaks its step; with
 * more, both are left to the subclass.
 */
#include "ui/views/ZEForecastCell.h"

#include "app/String+ZE.h"
#include "app/ZEAnalyticsManager.h"
#include "app/ZELocalizationManager.h"
#include "platform/foundation/StringUtils.h"

#include <algorithm>

using namespace platform;

namespace {

std::shared_ptr<ZEForecastCell> makeRow(const char* identifier, ZEForecastView::Layout layout, double height)
{
    auto cell = View::make<ZEForecastCell>(TableViewCellStyle::Default, identifier);
    cell->setFrame(Rect(0, 0, 320, height));
    auto view = ZEForecastView::make(layout, Rect(0, 0, 320, height));
    // The 320 width is a starting value; the flexible mask lets the view follow the row when it is
    // resized.
    view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    view->setTimeStyle(2);
    cell->addForecastView(view);
    return cell;
}

} // namespace

std::shared_ptr<ZEForecastCell> ZEForecastCell::makeSmall()
{
    return makeRow(kSmallCellIdentifier, ZEForecastView::Layout::Row, kSmallCellHeight);
}

std::shared_ptr<ZEForecastCell> ZEForecastCell::makeLarge()
{
    return makeRow(kLargeCellIdentifier, ZEForecastView::Layout::LargeRow, kLargeCellHeight);
}

void ZEForecastCell::addForecastView(const std::shared_ptr<ZEForecastView>& view, const std::shared_ptr<View>& parent)
{
    (parent ? parent : contentView())->addSubview(view);
    forecastViews_.push_back(view);
}

void ZEForecastCell::setForecast(const ZEForecastData& data)
{
    if (!forecastViews_.empty())
        forecastViews_.front()->setForecastData(data);
}

void ZEForecastCell::setForecasts(const std::vector<ZEForecastData>& steps)
{
    std::vector<std::shared_ptr<ZEForecastView>> byTag = forecastViews_;
    // Sorting a copy leaves forecastViews_ in build order, which the position-based setters rely
    // on; equal tags keep that order. Views beyond the last step keep their former data: three
    // steps for tags 0 to 3 leave tag 3 untouched.
    std::stable_sort(byTag.begin(), byTag.end(), [](const auto& a, const auto& b) { return a->tag() < b->tag(); });
    for (std::size_t i = 0; i < byTag.size() && i < steps.size(); ++i)
        byTag[i]->setForecastData(steps[i]);
}

void ZEForecastCell::setForecastTimeStyleForViewAtIndex(unsigned style, std::size_t)
{
    if (!forecastViews_.empty())
        forecastViews_.front()->setTimeStyle(style);
}

void ZEForecastCell::setForecastTimeStyleForViewsInRange(unsigned style, std::size_t location, std::size_t length)
{
    // The bound on size() clips the range: location 1, length 3 sets positions 1 to 3 of four
    // views, but just position 1 of two.
    for (std::size_t i = location; i < forecastViews_.size() && i < location + length; ++i)
        forecastViews_[i]->setTimeStyle(style);
}

std::string ZEForecastCell::accessibilityLabel() const
{
    if (forecastViews_.size() != 1 || !forecastViews_.front()->forecastData())
        return {};
    const ZEForecastView& view = *forecastViews_.front();
    const ZEForecastData& d = *view.forecastData();
    const std::string day = d.timeFrom() ? stringWithDayNameForDate(*d.timeFrom()) : std::string();
    // The time comes from the view's label, so it follows the time style set there; the en dash
    // becomes a localized word for speech.
    const std::string time = stringByReplacingOccurrences(view.timeLabel()->text(), "\u2013",
                                                          ZELocalizationManager::localizedStringForKey("ZECommonTo"));
    return day + " " + time + ", " + d.temperatureVoiceOver() + " " + d.symbolName() + ", " + d.precipitationVoiceOver() + " "
        + ZELocalizationManager::localizedStringForKey("ZEAccessibilityPrecipitation") + ", " + d.windSpeedVoiceOver() + ", "
        + d.windSpeedName() + " " + d.windDirectionName();
}

void ZEForecastCell::accessibilityElementDidBecomeFocused()
{
    ZEAnalyticsManager::trackEventForAction("voice_over", "detail_page");
}

void ZEForecastCell::layoutSubviews()
{
    TableViewCell::layoutSubviews();
    // A single view fills the row; the place row lays out its columns itself.
    if (forecastViews_.size() == 1)
        forecastViews_.front()->setFrame(contentView()->bounds());
}
