#pragma once
// Place: the module's own place: a name, the addresses of its forecast document and its now-forecast
// document, the forecast periods read from the former and its now-forecast.
//
// Two places are the same place when their two addresses are, compared as absolute texts (both
// absent counts as equal); name,
// periods, now-forecast and coordinate take no part, and hash() follows the same rule.
//
// Life cycle: made by its holder; the place fetch replaces `forecasts` and `nowForecast` when the
// replies arrive; nothing else changes them.
//
// Thread: one thread at a time (the main thread in the application).

#include "nowforecast/Forecast.h"
#include "nowforecast/NowForecast.h"
#include "platform/foundation/URL.h"
#include "platform/location/LocationCoordinate2D.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nowforecast {

class Place {
public:
    Place(std::string name, std::optional<platform::URL> placeURL, std::optional<platform::URL> nowURL);

    const std::string& name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    const std::optional<platform::URL>& placeURL() const { return placeURL_; }
    void setPlaceURL(std::optional<platform::URL> v) { placeURL_ = std::move(v); }
    const std::optional<platform::URL>& nowURL() const { return nowURL_; }
    void setNowURL(std::optional<platform::URL> v) { nowURL_ = std::move(v); }
    const std::vector<std::shared_ptr<Forecast>>& forecasts() const { return forecasts_; }
    void setForecasts(std::vector<std::shared_ptr<Forecast>> v) { forecasts_ = std::move(v); }
    const std::shared_ptr<const NowForecast>& nowForecast() const { return nowForecast_; }
    void setNowForecast(std::shared_ptr<const NowForecast> v) { nowForecast_ = std::move(v); }
    const std::optional<platform::LocationCoordinate2D>& coordinate() const { return coordinate_; }
    void setCoordinate(std::optional<platform::LocationCoordinate2D> v) { coordinate_ = v; }
    bool isFromCoordinates() const { return isFromCoordinates_; }
    void setIsFromCoordinates(bool v) { isFromCoordinates_ = v; }

    // Whether a now-forecast may be asked for: the place has a coordinate inside the supported
    // region. Asked afresh on every call; `nowURL` is not looked at.
    bool shouldSearchForNowForecast() const;

    // Whether `other` is a place with the same two addresses (see the class comment); false for null.
    bool isEqual(const Place* other) const;
    std::size_t hash() const;

private:
    std::string name_;
    std::optional<platform::URL> placeURL_;
    std::optional<platform::URL> nowURL_;
    std::vector<std::shared_ptr<Forecast>> forecasts_;
    std::shared_ptr<const NowForecast> nowForecast_;
    std::optional<platform::LocationCoordinate2D> coordinate_;
    bool isFromCoordinates_ = false;
};

} // namespace nowforecast
