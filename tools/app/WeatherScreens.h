#pragma once
// WeatherScreens: the phone's screens that ze-weather's tour walks through, in the application's
// navigation controller: the place list at the root, each place's detail pushed on top.
//
// Life cycle: 1. made before launch (the application delegate shows root()); 2. setPlaces once the
// run's places are known; 3. perform each tour step.
//
// Thread: main.

#include "app/ZEForecastPlace.h"
#include "platform/core/Result.h"
#include "tools/app/WeatherTour.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZENavigationController;

namespace platform {
class ApplicationDriver;
class ViewController;
} // namespace platform

namespace weather {

class WeatherScreens {
public:
    WeatherScreens();

    const std::shared_ptr<ZENavigationController>& root() const { return root_; }

    // The places of the run, which "detail N" counts.
    void setPlaces(std::vector<std::shared_ptr<ZEForecastPlace>> places);

    // Takes one step; fails (changing nothing) for a detail beyond the places or a driver command
    // the driver refuses.
    platform::Result<void> perform(const TourStep& step, platform::ApplicationDriver& driver);

    // Asks `screen`, when it is the place list, to open its first row (the widget's link).
    static void openTopForecastPlaceFromDeepLink(const std::shared_ptr<platform::ViewController>& screen);
    // The forecast address of the place `screen` shows when it is a place-detail screen.
    static std::optional<std::string> placeAddressShownBy(const std::shared_ptr<platform::ViewController>& screen);

private:
    std::shared_ptr<ZENavigationController> root_;
    std::vector<std::shared_ptr<ZEForecastPlace>> places_;
};

} // namespace weather
