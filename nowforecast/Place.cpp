#include "nowforecast/Place.h"

#include "nowforecast/LocationConstraint.h"

#include <functional>

namespace nowforecast {

Place::Place(std::string name, std::optional<std::string> placeURL, std::optional<std::string> nowURL)
    : name_(std::move(name)), placeURL_(std::move(placeURL)), nowURL_(std::move(nowURL))
{
}

bool Place::shouldSearchForNowForecast() const
{
    return coordinate_ && LocationConstraint::isLocationInNorwaySwedenFinland(*coordinate_);
}

bool Place::isEqual(const Place* other) const
{
    if (!other)
        return false;
    return other == this || (placeURL_ == other->placeURL_ && nowURL_ == other->nowURL_);
}

std::size_t Place::hash() const
{
    std::hash<std::string> hashText;
    std::size_t seed = placeURL_ ? hashText(*placeURL_) : 0x9e3779b9u;
    std::size_t now = nowURL_ ? hashText(*nowURL_) : 0x7f4a7c15u;
    return seed ^ (now + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

} // namespace nowforecast
