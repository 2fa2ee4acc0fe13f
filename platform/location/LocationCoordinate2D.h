#pragma once
// A geographic coordinate: latitude then longitude, in decimal degrees (north and east positive), as
// the position provider, the place models and their archives pass it around.
//
// Thread: none of its own; a plain value.

namespace platform {

struct LocationCoordinate2D {
    double latitude = 0.0;
    double longitude = 0.0;

    friend bool operator==(const LocationCoordinate2D&, const LocationCoordinate2D&) = default;
};

// The value the platform uses for "no coordinate".
inline constexpr LocationCoordinate2D kLocationCoordinate2DInvalid{-180.0, -180.0};

// Whether `c` names a point on Earth: latitude within [-90, 90] and longitude within [-180, 180].
constexpr bool isValidCoordinate(LocationCoordinate2D c)
{
    return c.latitude >= -90.0 && c.latitude <= 90.0 && c.longitude >= -180.0 && c.longitude <= 180.0;
}

} // namespace platform
