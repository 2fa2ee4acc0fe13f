/*
 * Checks the region test for Norway, Sweden and Finland against known places, then the polygon
 * behind it. The polygon is static state in LocationConstraint: it is built on first use, can be
 * replaced, and goes back to the default once cleared. Tests therefore clear or set it before they
 * ask anything. Coordinates are written latitude first, while path points hold longitude as x and
 * latitude as y.
 */
#include "nowforecast/LocationConstraint.h"

#include <gtest/gtest.h>

#include <ostream>


namespace {

using platform::LocationCoordinate2D;

struct RegionCase {
    const char* name;
    LocationCoordinate2D coordinate; // latitude, longitude
    bool inside;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RegionCase; otherwise failures print the raw bytes of the struct.
void PrintTo(const RegionCase& c, std::ostream* out)
{
    *out << c.name << " (" << c.coordinate.latitude << ", " << c.coordinate.longitude << ")";
}

// Names become test names, so they must be unique and hold only letters, digits or underscores.
// Some points lie close to the border: Skagen, at 57.72, is about half a degree south of the
// path's first corner at 58.263287. OsloSwapped fails if latitude and longitude are mixed up.
const RegionCase kCases[] = {
    // Cities of the three countries.
    {"Oslo", {59.91, 10.75}, true},
    {"Stockholm", {59.33, 18.07}, true},
    {"Helsinki", {60.17, 24.94}, true},
    {"Tromso", {69.65, 18.96}, true},
    {"Bergen", {60.39, 5.32}, true},
    {"Visby", {57.64, 18.30}, true},
    {"Malmo", {55.60, 13.00}, true},
    // Islands and coastal waters inside the margin.
    {"Bornholm", {55.10, 14.90}, true},
    {"Aland", {60.10, 19.90}, true},
    // Neighbours outside.
    {"Copenhagen", {55.68, 12.57}, false},
    {"Aarhus", {56.16, 10.20}, false},
    {"Tallinn", {59.44, 24.75}, false},
    {"SaintPetersburg", {59.94, 30.31}, false},
    {"Murmansk", {68.97, 33.07}, false},
    {"Longyearbyen", {78.22, 15.65}, false},
    {"Skagen", {57.72, 10.59}, false},
    {"Ventspils", {57.39, 21.56}, false},
    // Values that are not places in the region.
    {"NullIsland", {0.0, 0.0}, false},
    {"InvalidCoordinate", platform::kLocationCoordinate2DInvalid, false},
    {"OsloSwapped", {10.75, 59.91}, false},
};

class LocationConstraintTest : public ::testing::TestWithParam<RegionCase> {
protected:
    // Clearing on both sides keeps a polygon from another test out of this one, and this one's out
    // of the next.
    void SetUp() override { LocationConstraint::setNorwaySwedenFinlandPolygon(std::nullopt); }
    void TearDown() override { LocationConstraint::setNorwaySwedenFinlandPolygon(std::nullopt); }
};

TEST_P(LocationConstraintTest, AnswersWhetherThePointLiesInTheRegion)
{
    const RegionCase& c = GetParam();
    EXPECT_EQ(LocationConstraint::isLocationInNorwaySwedenFinland(c.coordinate), c.inside)
        << c.name << " (" << c.coordinate.latitude << ", " << c.coordinate.longitude << ")";
}

INSTANTIATE_TEST_SUITE_P(Points, LocationConstraintTest, ::testing::ValuesIn(kCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LocationConstraintPathTest, DefaultPathIsBuiltOnFirstUseAndRunsClockwise)
{
    using Type = platform::BezierPath::Element::Type;
    LocationConstraint::setNorwaySwedenFinlandPolygon(std::nullopt);
    // Reading the polygon doesn't build it; asking for the path on the next line does.
    EXPECT_FALSE(LocationConstraint::norwaySwedenFinlandPolygon().has_value());

    const auto elements = LocationConstraint::norwaySwedenFinlandPath().elements();
    ASSERT_TRUE(LocationConstraint::norwaySwedenFinlandPolygon().has_value());
    // Sixteen corners, a MoveTo and fifteen LineTo, followed by one Close.
    ASSERT_EQ(elements.size(), 17u);
    EXPECT_EQ(elements.front().type, Type::MoveTo);
    EXPECT_EQ(elements.front().points.front(), (platform::Point{10.59082, 58.263287}));
    EXPECT_EQ(elements[15].type, Type::LineTo);
    EXPECT_EQ(elements[15].points.front(), (platform::Point{12.634277, 56.0475}));
    EXPECT_EQ(elements.back().type, Type::Close);

    // Shoelace sum over the corners; the modulo joins corner 15 back to corner 0 and leaves Close
    // out. With y pointing up, clockwise gives a negative sum: the unit square (0,0), (0,1),
    // (1,1), (1,0) gives -2.
    double twiceArea = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        const auto& a = elements[i].points.front();
        const auto& b = elements[(i + 1) % 16].points.front();
        twiceArea += a.x * b.y - b.x * a.y;
    }
    EXPECT_LT(twiceArea, 0.0);
}

TEST(LocationConstraintPathTest, CustomPathIsUsedUntilClearedThenDefaultReturns)
{
    // The rectangle spans longitude 12 to 13 and latitude 55 to 56, so it holds Copenhagen and not
    // Oslo, the reverse of the default answers.
    LocationConstraint::setNorwaySwedenFinlandPolygon(platform::BezierPath::rect(platform::Rect(12.0, 55.0, 1.0, 1.0)));
    EXPECT_TRUE(LocationConstraint::isLocationInNorwaySwedenFinland({55.68, 12.57}));
    EXPECT_FALSE(LocationConstraint::isLocationInNorwaySwedenFinland({59.91, 10.75}));

    LocationConstraint::setNorwaySwedenFinlandPolygon(std::nullopt);
    EXPECT_FALSE(LocationConstraint::isLocationInNorwaySwedenFinland({55.68, 12.57}));
    EXPECT_TRUE(LocationConstraint::isLocationInNorwaySwedenFinland({59.91, 10.75}));
}

} // namespace
