#include "nowforecast/Forecast.h"
#include "nowforecast/Place.h"
#include "platform/core/Clock.h"
#include "platform/foundation/Locale.h"

#include <gtest/gtest.h>

using namespace nowforecast;
using platform::Date;

namespace {

const Date kPlaceNow(788961600.0); // 2026-01-01 12:00 UTC

std::string managerTexts(std::string_view key)
{
    if (key == "ZECommonTimePrefix")
        return "kl. ";
    if (key == "ZECommonTo")
        return "til";
    return std::string(key);
}

platform::URL url(std::string_view text) { return *platform::URL::URLWithString(text); }

std::string mainTable(std::string_view key) { return key == "ZEAccessibilityDegrees" ? "degrees" : std::string(key); }

} // namespace

TEST(PlaceTest, EqualityByTheTwoAddresses)
{
    Place oslo("Oslo", url("https://x/sted/Oslo/varsel.xml"), url("https://x/sted/Oslo/varsel_nu.xml"));
    Place renamed("Christiania", url("https://x/sted/Oslo/varsel.xml"), url("https://x/sted/Oslo/varsel_nu.xml"));
    Place noNow("Oslo", url("https://x/sted/Oslo/varsel.xml"), std::nullopt);
    Place bare1("A", std::nullopt, std::nullopt), bare2("B", std::nullopt, std::nullopt);

    // The name plays no part in equality. Equal places must also hash alike, or hashed containers
    // would treat them as different.
    EXPECT_TRUE(oslo.isEqual(&renamed));
    EXPECT_EQ(oslo.hash(), renamed.hash());
    // Asked in both directions, since a missing address on either side has to count as a
    // difference. Two places that both lack the addresses are equal.
    EXPECT_FALSE(oslo.isEqual(&noNow));
    EXPECT_FALSE(noNow.isEqual(&oslo));
    EXPECT_TRUE(bare1.isEqual(&bare2));
    EXPECT_EQ(bare1.hash(), bare2.hash());
    EXPECT_TRUE(oslo.isEqual(&oslo));
    EXPECT_FALSE(oslo.isEqual(nullptr));
}

TEST(PlaceTest, NowForecastOnlyForACoordinateInTheRegion)
{
    Place place("Oslo", std::nullopt, url("https://x/sted/Oslo/varsel_nu.xml"));
    // An address alone is not enough: without a coordinate the region cannot be checked.
    EXPECT_FALSE(place.shouldSearchForNowForecast());
    place.setCoordinate(platform::LocationCoordinate2D{59.91, 10.75});
    EXPECT_TRUE(place.shouldSearchForNowForecast());
    place.setCoordinate(platform::LocationCoordinate2D{55.68, 12.57}); // Copenhagen
    EXPECT_FALSE(place.shouldSearchForNowForecast());
}

TEST(ForecastTest, BegunPeriods)
{
    platform::ScopedManualClock clock(kPlaceNow);
    Forecast period;
    // A period without a start is invalid, and so is one that starts exactly now. The start has to
    // lie in the future.
    EXPECT_TRUE(period.isInvalid());
    period.setFrom(kPlaceNow.dateByAddingTimeInterval(60));
    EXPECT_FALSE(period.isInvalid());
    period.setFrom(kPlaceNow);
    EXPECT_TRUE(period.isInvalid());
}

TEST(ForecastTest, Texts)
{
    // This setting is shared by the whole process, so it is cleared again below once the localized
    // texts have been checked.
    platform::Locale::setCurrentLocale(platform::Locale("nb_NO"));
    Forecast evening;
    evening.setFrom(Date::fromTimeIntervalSince1970(1782928800)); // 2026-07-01 18:00 UTC
    evening.setTo(Date::fromTimeIntervalSince1970(1782950400));   // 2026-07-02 00:00 UTC
    evening.setTemperature(-3.2f);
    evening.setSymbolName("Lettskyet");
    // The same midnight is written 24 when it ends a period and 00 when it starts one, as the
    // night period shows.
    EXPECT_EQ(evening.timeDisplay(managerTexts), "kl. 18 \u2013 24");
    EXPECT_EQ(evening.accessibilityLabel(managerTexts, mainTable), "kl. 18 til 24, -3 degrees Lettskyet");

    Forecast night;
    night.setFrom(Date::fromTimeIntervalSince1970(1782950400));
    night.setTo(Date::fromTimeIntervalSince1970(1782972000)); // 06:00
    EXPECT_EQ(night.timeDisplay(managerTexts), "kl. 00 \u2013 06");
    EXPECT_FALSE(night.accessibilityLabel(managerTexts, mainTable)); // no temperature
    platform::Locale::setCurrentLocale(std::nullopt);

    // Decimals are cut off toward zero, not rounded: 2.7 gives 2 and -3.2 gives -3. For -0.5 the
    // result must be a plain 0 without a minus sign. Infinity and NaN give no text, just like a
    // missing temperature.
    struct Case {
        std::optional<float> temperature;
        std::optional<std::string> display;
    } cases[] = {{2.7f, "2\u00B0"}, {-0.5f, "0\u00B0"}, {-3.2f, "-3\u00B0"}, {std::nullopt, std::nullopt},
        {std::numeric_limits<float>::infinity(), std::nullopt}, {std::nanf(""), std::nullopt}};
    for (const Case& c : cases) {
        Forecast f;
        f.setTemperature(c.temperature);
        EXPECT_EQ(f.temperatureDisplay(), c.display);
    }
    Forecast mild;
    mild.setTemperature(2.7f);
    EXPECT_EQ(mild.temperatureVoiceOver(mainTable), "2 degrees");
}

TEST(ForecastTest, NoImageWithoutSymbol)
{
    Forecast f;
    EXPECT_FALSE(f.symbolImageForFrame(platform::Rect(0, 0, 36, 36)));
}
