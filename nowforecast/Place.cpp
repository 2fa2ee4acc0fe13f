/*
 * Decides when two places count as one and whether a now-forecast may be sought. Equality and hash
 * both work from the absolute texts of the two addresses and must change together, or equal places
 * could land in different hash buckets.
 */
#include "nowforecast/Place.h"

#include "nowforecast/LocationConstraint.h"

#include <functional>

namespace nowforecast {

Place::Place(std::string name, std::optional<platform::URL> placeURL, std::optional<platform::URL> nowURL)
    : name_(std::move(name)), placeURL_(std::move(placeURL)), nowURL_(std::move(nowURL))
{
}

bool Place::shouldSearchForNowForecast() const
{
    return coordinate_ && LocationConstraint::isLocationInNorwaySwedenFinland(*coordinate_);
}

namespace {

// Keeps absence apart from text, so a missing address equals another missing one but no present
// one.
std::optional<std::string> absoluteText(const std::optional<platform::URL>& url)
{
    return url ? std::optional<std::string>(url->absoluteString()) : std::nullopt;
}

} // namespace

bool Place::isEqual(const Place* other) const
{
    if (!other)
        return false;
    return other == this
        || (absoluteText(placeURL_) == absoluteText(other->placeURL_) && absoluteText(nowURL_) == absoluteText(other->nowURL_));
}

std::size_t Place::hash() const
{
    std::hash<std::string> hashText;
    std::size_t seed = placeURL_ ? hashText(placeURL_->absoluteString()) : 0x9e3779b9u;
    std::size_t now = nowURL_ ? hashText(nowURL_->absoluteString()) : 0x7f4a7c15u;
    return seed ^ (now + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
}

} // namespace nowforecast
