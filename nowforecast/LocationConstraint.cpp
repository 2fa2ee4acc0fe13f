#include "nowforecast/LocationConstraint.h"

#include <array>
#include <mutex>

namespace {

// Norway, Sweden and Finland with their coastal waters and a margin of sea, running clockwise. The
// western edge through the Oresund leaves Zealand and Jutland out; Bornholm, Gotland and Aland are in.
constexpr std::array<LocationConstraint::Point, 16> kNorwaySwedenFinlandVertices{{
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

std::mutex& outlineMutex()
{
    static std::mutex mutex;
    return mutex;
}

// State below is protected by outlineMutex().
std::optional<LocationConstraint::Outline>& storedOutline()
{
    static std::optional<LocationConstraint::Outline> outline;
    return outline;
}

const LocationConstraint::Outline& outlineLocked()
{
    auto& stored = storedOutline();
    if (!stored)
        stored.emplace(kNorwaySwedenFinlandVertices.begin(), kNorwaySwedenFinlandVertices.end());
    return *stored;
}

// Twice the signed area of the triangle (a, b, p): positive when p lies left of the line a -> b.
double side(LocationConstraint::Point a, LocationConstraint::Point b, LocationConstraint::Point p)
{
    return (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
}

// Non-zero winding rule over the closed outline.
bool contains(const LocationConstraint::Outline& outline, LocationConstraint::Point p)
{
    int winding = 0;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        const auto a = outline[i];
        const auto b = outline[(i + 1) % outline.size()];
        if (a.y <= p.y) {
            if (b.y > p.y && side(a, b, p) > 0)
                ++winding;
        } else if (b.y <= p.y && side(a, b, p) < 0) {
            --winding;
        }
    }
    return winding != 0;
}

} // namespace

bool LocationConstraint::isLocationInNorwaySwedenFinland(platform::LocationCoordinate2D coordinate)
{
    std::lock_guard lock(outlineMutex());
    return contains(outlineLocked(), Point{coordinate.longitude, coordinate.latitude});
}

LocationConstraint::Outline LocationConstraint::norwaySwedenFinlandPath()
{
    std::lock_guard lock(outlineMutex());
    return outlineLocked();
}

std::optional<LocationConstraint::Outline> LocationConstraint::norwaySwedenFinlandPolygon()
{
    std::lock_guard lock(outlineMutex());
    return storedOutline();
}

void LocationConstraint::setNorwaySwedenFinlandPolygon(std::optional<Outline> outline)
{
    std::lock_guard lock(outlineMutex());
    storedOutline() = std::move(outline);
}
