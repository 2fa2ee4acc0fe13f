#include "tools/app/WeatherScreens.h"

#include "app/ZENavigationController.h"
#include "platform/ui/ApplicationDriver.h"
#include "ui/phone/ZEForecastDataViewController.h"
#include "ui/phone/ZEForecastListViewController.h"

namespace weather {

namespace {

std::shared_ptr<ZEForecastDataViewController> detailOf(const std::shared_ptr<ZEForecastPlace>& place)
{
    auto detail = ZEForecastDataViewController::make();
    detail->setPlace(place);
    return detail;
}

} // namespace

WeatherScreens::WeatherScreens() : root_(ZENavigationController::make(ZEForecastListViewController::make())) {}

void WeatherScreens::setPlaces(std::vector<std::shared_ptr<ZEForecastPlace>> places)
{
    places_ = std::move(places);
}

void WeatherScreens::openTopForecastPlaceFromDeepLink(const std::shared_ptr<platform::ViewController>& screen)
{
    if (auto list = std::dynamic_pointer_cast<ZEForecastListViewController>(screen))
        list->openTopForecastPlaceFromDeepLink();
}

platform::Result<void> WeatherScreens::perform(const TourStep& step, platform::ApplicationDriver& driver)
{
    switch (step.kind) {
    case TourStep::Kind::List:
        if (root_->presentedViewController())
            root_->dismissViewController(false);
        root_->popToRootViewController(false);
        return {};
    case TourStep::Kind::Detail:
        if (step.place >= places_.size())
            return platform::Error::make("ze-weather", 1, "tour line " + std::to_string(step.line) + ": there is no place "
                    + std::to_string(step.place + 1) + " (the run has " + std::to_string(places_.size()) + ")");
        root_->pushViewController(detailOf(places_[step.place]), false);
        return {};
    case TourStep::Kind::Back:
        root_->popViewController(false);
        return {};
    case TourStep::Kind::DriverCommand:
        return driver.perform(step.command);
    }
    return {};
}

std::optional<std::string> WeatherScreens::placeAddressShownBy(const std::shared_ptr<platform::ViewController>& screen)
{
    // Exactly the detail class: a screen derived from it shows something else.
    if (!screen || typeid(*screen) != typeid(ZEForecastDataViewController))
        return std::nullopt;
    const auto& place = static_cast<const ZEForecastDataViewController&>(*screen).place();
    if (!place)
        return std::nullopt;
    return place->forecastURL();
}

} // namespace weather
