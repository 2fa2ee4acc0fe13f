#include "app/ZEForecastPlace.h"

#include "Libraries/RoruDev/String+Extension.h"
#include "app/ZEForecastServer.h"
#include "app/ZELocalizationManager.h"
#include "app/ZESettingsManager.h"
#include "nowforecast/LocationConstraint.h"
#include "platform/foundation/StringUtils.h"

namespace {

// Appends `piece` to `line`, after ", " unless the line is still empty.
void appendWithComma(std::string& line, const std::string& piece)
{
    if (piece.empty())
        return;
    if (!line.empty())
        line += ", ";
    line += piece;
}

} // namespace

void ZEForecastPlace::setCoordinate(platform::LocationCoordinate2D coordinate)
{
    if (coordinate != coordinate_)
        nowForecastEligibility_.reset();
    coordinate_ = coordinate;
}

bool ZEForecastPlace::isForecastStateNormal() const
{
    return forecastState_ == ZEForecastState::Loaded;
}

bool ZEForecastPlace::isForecastStateProcessing() const
{
    return forecastState_ == ZEForecastState::Queued || forecastState_ == ZEForecastState::Loading
        || forecastState_ == ZEForecastState::PositionPending;
}

bool ZEForecastPlace::isForecastStateError() const
{
    return forecastState_ == ZEForecastState::Failed || forecastState_ == ZEForecastState::PositionFailed;
}

std::optional<std::string> ZEForecastPlace::forecastURLWithEndPoint(std::string_view endPoint) const
{
    if (forecastPath_.empty())
        return std::nullopt;
    return ZEForecastServer::urlWithPlacePath(replaceWithCurrentLocalization(forecastPath_), endPoint);
}

std::optional<std::string> ZEForecastPlace::forecastURL() const
{
    return forecastURLWithEndPoint("varsel.xml");
}

std::optional<std::string> ZEForecastPlace::nowURL() const
{
    return forecastURLWithEndPoint("varsel_nu.xml");
}

std::optional<std::string> ZEForecastPlace::forecastMeteogramURL() const
{
    return forecastURLWithEndPoint("avansert_meteogram.svg");
}

std::optional<std::string> ZEForecastPlace::forecastPadLongtermURL() const
{
    return forecastURLWithEndPoint("langtidsvarsel_nettbrett.html");
}

std::optional<std::string> ZEForecastPlace::forecastPadHourByHourURL() const
{
    return forecastURLWithEndPoint("time_for_time_nettbrett.html");
}

std::optional<std::string> ZEForecastPlace::forecastPadOverviewURL() const
{
    return forecastURLWithEndPoint("oversikt_nettbrett.html");
}

std::string ZEForecastPlace::replaceWithCurrentLocalization(std::string_view path)
{
    const auto settings = ZESettingsManager::shared();
    std::string_view wanted = "/place/";
    if (settings->isAppUsingNorwegianBokmal())
        wanted = "/sted/";
    else if (settings->isAppUsingNorwegianNynorsk())
        wanted = "/stad/";
    std::string result(path);
    for (std::string_view segment : {"/place/", "/sted/", "/stad/"}) {
        if (segment != wanted)
            result = platform::stringByReplacingOccurrences(result, segment, wanted, platform::StringCompareOption::CaseInsensitive);
    }
    return result;
}

bool ZEForecastPlace::shouldSearchForNowForecast() const
{
    const auto address = nowURL();
    if (!address || address->empty())
        return false;
    if (!nowForecastEligibility_)
        nowForecastEligibility_ = LocationConstraint::isLocationInNorwaySwedenFinland(coordinate_);
    return *nowForecastEligibility_;
}

std::string ZEForecastPlace::accessibilityLabelForPlaceType(ZEPlaceRowKind kind) const
{
    if (isForecastStateNormal()) {
        switch (kind) {
        case ZEPlaceRowKind::Favourite:
            return ZELocalizationManager::localizedStringForKey("ZECommonMyFavourite") + ", " + name_;
        case ZEPlaceRowKind::PositionForecast:
            return ZELocalizationManager::localizedStringForKey("ZEForecastListViewControllerPositionForecast") + ", " + name_;
        case ZEPlaceRowKind::Place:
            return name_;
        }
        return ZELocalizationManager::localizedStringForKey("ZEAccessibilityLoadingDataFailed");
    }
    if (isForecastStateProcessing())
        return ZELocalizationManager::localizedStringForKey("ZEAccessibilityLoadingData");
    return ZELocalizationManager::localizedStringForKey("ZEAccessibilityLoadingDataFailed");
}

std::string ZEForecastPlace::aggregatedDescription() const
{
    std::string line = stringByCapitalizingFirstLetter(type_);
    if (!municipality_.empty()) {
        appendWithComma(line, municipality_);
        if (!region_.empty())
            line += " (" + region_ + ")";
    } else {
        appendWithComma(line, region_);
    }
    appendWithComma(line, country_);
    return line;
}

std::optional<std::string> ZEForecastPlace::baseID() const
{
    if (geobase_.empty() && geobaseID_.empty())
        return std::nullopt;
    return geobase_ + "_" + geobaseID_;
}
