#pragma once
// LocationConstraint: the supported-region test. The precipitation now-forecast exists only for
// Norway, Sweden and Finland with their coastal waters; this answers whether a coordinate lies in
// that region, so no now-forecast is ever requested for a place outside it.
//
// The region is a fixed closed path of 16 longitude/latitude vertices, built on first use and kept
// for the life of the process. The test is planar in degrees (x = longitude, y = latitude) with the
// path's non-zero winding rule; the outline is simple, so even-odd would answer the same.
//
// Life cycle of the class-level path:
//   1. None stored (start, or after setNorwaySwedenFinlandPolygon(std::nullopt)).
//   2. Stored: the first test or norwaySwedenFinlandPath() builds the default path; a custom one
//      may be set in its place and is then used by every later test.
//
// Usage:
//   if (LocationConstraint::isLocationInNorwaySwedenFinland(place.coordinate())) fetchNowForecast();
//
// Thread: any; the stored path is guarded by a lock.

#include "platform/graphics/BezierPath.h"
#include "platform/location/LocationCoordinate2D.h"

#include <optional>

class LocationConstraint {
public:
    LocationConstraint() = delete;

    // Returns whether the point (x = longitude, y = latitude) lies inside the stored path, building
    // the default path first when none is stored. The coordinate is taken as it is:
    // neither validated nor normalised, so swapped or invalid values simply test another point.
    static bool isLocationInNorwaySwedenFinland(platform::LocationCoordinate2D coordinate);

    // Returns the stored path, building and storing the default one when none is stored.
    static platform::BezierPath norwaySwedenFinlandPath();

    // The stored path, or nothing before the first use (and after it was cleared).
    static std::optional<platform::BezierPath> norwaySwedenFinlandPolygon();
    // Replaces the stored path; std::nullopt makes the next use rebuild the default one.
    static void setNorwaySwedenFinlandPolygon(std::optional<platform::BezierPath> path);
};
