#include "nowforecast/LocationConstraint.h"

#include "platform/core/SharedState.h"

#include <array>

namespace {

// Norway, Sweden and Finland with their coastal waters and a margin of sea, running clockwise
// (x = longitude, y = latitude). The western edge through the Oresund leaves Zealand and Jutland out;
// Bornholm, Gotland and Aland are in.
constexpr std::array<platform::Point, 16> kNorwaySwedenFinlandVertices{{
    {10.59082, 58.263287},
    {4.87793, 56.848972},
    {1.845703, 62.247466},
    {18.017578, 75.264239},
    {34.628906, 70.844673},
    {29.619141, 68.847665},
    {30.629883, 67.592475},
    {32.34375, 62.875188},
    {28.168945, 60.086763},
    {24.65332, 59.800634},
    {20.786133, 59.130863},
    {19.599609, 55.677584},
    {14.545898, 54.495568},
    {12.700195, 55.316643},
    {12.810059, 55.677584},
    {12.634277, 56.0475},
}};

// The polygon set in place of the built-in one, or the built-in one once it has been made; nothing
// before the first use.
platform::SharedState<std::optional<platform::BezierPath>>& storedPath()
{
    static platform::SharedState<std::optional<platform::BezierPath>> path;
    return path;
}

const platform::BezierPath& pathIn(std::optional<platform::BezierPath>& stored)
{
    if (!stored) {
        platform::BezierPath path;
        path.moveTo(kNorwaySwedenFinlandVertices.front());
        for (std::size_t i = 1; i < kNorwaySwedenFinlandVertices.size(); ++i)
            path.addLineTo(kNorwaySwedenFinlandVertices[i]);
        path.closePath();
        stored = std::move(path);
    }
    return *stored;
}

} // namespace

bool LocationConstraint::isLocationInNorwaySwedenFinland(platform::LocationCoordinate2D coordinate)
{
    return storedPath().with([&](std::optional<platform::BezierPath>& stored) {
        return pathIn(stored).containsPoint(platform::Point{coordinate.longitude, coordinate.latitude});
    });
}

platform::BezierPath LocationConstraint::norwaySwedenFinlandPath()
{
    return storedPath().with([](std::optional<platform::BezierPath>& stored) -> platform::BezierPath { return pathIn(stored); });
}

std::optional<platform::BezierPath> LocationConstraint::norwaySwedenFinlandPolygon()
{
    return storedPath().with([](std::optional<platform::BezierPath>& stored) { return stored; });
}

void LocationConstraint::setNorwaySwedenFinlandPolygon(std::optional<platform::BezierPath> path)
{
    storedPath().with([&](std::optional<platform::BezierPath>& stored) { stored = std::move(path); });
}
