#include "tools/app/WeatherScreens.h"

#include "app/ZENavigationController.h"
#include "platform/ui/ApplicationDriver.h"
#include "platform/ui/TableView.h"
#include "platform/ui/WebView.h"
#include "ui/pad/ZEApplicationRoot.h"
#include "ui/pad/ZESplitDetailViewController.h"
#include "ui/pad/ZESplitMasterViewController.h"
#include "ui/pad/ZESplitViewController.h"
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

WeatherScreens::WeatherScreens()
{
    followRoot(ZEApplicationRoot::rootViewController());
}

void WeatherScreens::followRoot(std::shared_ptr<platform::ViewController> root)
{
    root_ = std::move(root);
    navigation_ = std::dynamic_pointer_cast<ZENavigationController>(root_);
    split_ = std::dynamic_pointer_cast<ZESplitViewController>(root_);
}

void WeatherScreens::setPlaces(std::vector<std::shared_ptr<ZEForecastPlace>> places)
{
    places_ = std::move(places);
    // The pad's list is on screen from launch; it shows the places kept since then.
    if (split_) {
        if (auto list = std::dynamic_pointer_cast<ZESplitMasterViewController>(split_->masterViewController()->topViewController()))
            list->tableView()->reloadData();
    }
}

void WeatherScreens::openTopForecastPlaceFromDeepLink(const std::shared_ptr<platform::ViewController>& screen)
{
    if (auto list = std::dynamic_pointer_cast<ZEForecastListViewController>(screen))
        list->openTopForecastPlaceFromDeepLink();
}

platform::Result<void> WeatherScreens::perform(const TourStep& step, platform::ApplicationDriver& driver, double pageTimeoutSeconds)
{
    if (step.kind == TourStep::Kind::DriverCommand)
        return driver.perform(step.command);
    if (split_)
        return performOnPad(step, driver, pageTimeoutSeconds);
    // Saved state may have brought back a root of another kind: the tour cannot walk it.
    if (!navigation_)
        return platform::Error::make("ze-weather", 1, "tour line " + std::to_string(step.line)
                + ": the screen shown is neither the place list's navigation nor the split screen");
    return performOnPhone(step);
}

platform::Result<void> WeatherScreens::checkPlace(const TourStep& step) const
{
    if (step.place < places_.size())
        return {};
    return platform::Error::make("ze-weather", 1, "tour line " + std::to_string(step.line) + ": there is no place "
            + std::to_string(step.place + 1) + " (the run has " + std::to_string(places_.size()) + ")");
}

platform::Result<void> WeatherScreens::performOnPhone(const TourStep& step)
{
    switch (step.kind) {
    case TourStep::Kind::List:
        if (navigation_->presentedViewController())
            navigation_->dismissViewController(false);
        navigation_->popToRootViewController(false);
        return {};
    case TourStep::Kind::Detail:
        ZE_TRY(checkPlace(step));
        navigation_->pushViewController(detailOf(places_[step.place]), false);
        return {};
    case TourStep::Kind::Back:
        navigation_->popViewController(false);
        return {};
    case TourStep::Kind::DriverCommand:
        break;
    }
    return {};
}

platform::Result<void> WeatherScreens::performOnPad(const TourStep& step, platform::ApplicationDriver& driver, double pageTimeoutSeconds)
{
    const std::shared_ptr<ZENavigationController>& master = split_->masterViewController();
    switch (step.kind) {
    case TourStep::Kind::List:
        // The list with nothing over it, in its column beside the detail.
        if (split_->presentedViewController())
            split_->dismissViewController(false);
        master->popToRootViewController(false);
        if (!split_->isMasterViewControllerVisible())
            split_->toggleMasterViewController();
        return {};
    case TourStep::Kind::Detail: {
        ZE_TRY(checkPlace(step));
        auto list = std::dynamic_pointer_cast<ZESplitMasterViewController>(master->topViewController());
        auto detail = split_->splitDetailViewController();
        if (!list || !detail)
            return platform::Error::make("ze-weather", 1, "tour line " + std::to_string(step.line) + ": the place list is not shown");
        // As a tap on its row: the list selects it and the detail loads its pages.
        list->selectForecastPlace(places_[step.place]);
        if (!driver.runUntil([&] { return !detail->webView()->isLoading(); }, pageTimeoutSeconds))
            return platform::Error::make("ze-weather", 1, "tour line " + std::to_string(step.line) + ": the pages of "
                    + places_[step.place]->name() + " did not load");
        return {};
    }
    case TourStep::Kind::Back:
        // Beside the list nothing is stacked but what the list itself pushed (its search screens).
        master->popViewController(false);
        return {};
    case TourStep::Kind::DriverCommand:
        break;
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
