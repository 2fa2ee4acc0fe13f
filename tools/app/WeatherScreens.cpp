#include "tools/app/WeatherScreens.h"

#include "app/ZENavigationController.h"
#include "platform/ui/ApplicationDriver.h"
#include "ui/phone/ZEForecastDataViewController.h"

namespace weather {

namespace {

std::shared_ptr<ZEForecastDataViewController> detailOf(const std::shared_ptr<ZEForecastPlace>& place)
{
    auto detail = ZEForecastDataViewController::make();
    detail->setPlace(place);
    return detail;
}

} // namespace

WeatherScreens::WeatherScreens() : root_(ZENavigationController::make()) {}

void WeatherScreens::setPlaces(std::vector<std::shared_ptr<ZEForecastPlace>> places)
{
    places_ = std::move(places);
    // The favourite's screen is the bottom of the stack, as opened from the list's first row.
    if (!places_.empty()) {
        auto favourite = detailOf(places_.front());
        favourite->setPlaceIsFirstListViewCell(true);
        root_->setViewControllers({favourite}, false);
    }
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
