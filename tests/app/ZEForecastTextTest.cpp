#include "app/ZEForecastText.h"

#include "platform/foundation/TimeZone.h"
#include "tests/app/SettingsFixture.h"

#include <gtest/gtest.h>

namespace {

TEST(ZEForecastTextTest, DisplayTextType)
{
    struct Case {
        const char* type;
        std::optional<std::string> expected;
    } cases[] = {
        {"gale", "Kulingvarsel"},
        {"obsforecast", "Obsvarsel"},
        {"flood", "Flomvarsel"},
        // The gale test comes first.
        {"obsforecast_gale", "Kulingvarsel"},
        // The test is case-sensitive.
        {"Flood", std::nullopt},
        {"land", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        ZEForecastText text;
        text.setTextType(c.type);
        EXPECT_EQ(text.displayTextType(), c.expected) << c.type;
    }
}

TEST(ZEForecastTextTest, ACopyTakesANewTitleWithoutTouchingTheOriginal)
{
    ZEForecastText original;
    original.setTitle("Oslo");
    original.setBody("Sterk kuling");
    ZEForecastText copy = original;
    copy.setTitle("Oslo og Bergen");
    EXPECT_EQ(original.title(), "Oslo");
    EXPECT_EQ(copy.body(), original.body());
}

class ZEForecastTextPeriodTest : public SettingsFixture {};

// 2026-01-07 23:30 UTC: already the 8th east of GMT, still the 7th west of it.
TEST_F(ZEForecastTextPeriodTest, PeriodShowsTheDocumentDaysWhateverTheDeviceZone)
{
    launch("nb-NO");
    ZEForecastText text;
    EXPECT_EQ(text.period(), std::nullopt);
    text.setTimeFrom(platform::Date(788961600.0 + 6 * 86400.0 + 11.5 * 3600));
    text.setTimeTo(platform::Date(788961600.0 + 8 * 86400.0));
    for (int hours : {-10, 0, 2, 14}) {
        platform::TimeZone::setDefaultTimeZone(platform::TimeZone::timeZoneForSecondsFromGMT(hours * 3600));
        EXPECT_EQ(text.period(), "07.01.2026 til 09.01.2026") << "device zone GMT" << hours;
    }
    platform::TimeZone::setDefaultTimeZone(std::nullopt);
}

// The period joins the Norwegian texts and type names it is shown with ("Kulingvarsel, … til …"):
// an English device showed "Kulingvarsel, 07.01.2026 to 09.01.2026", two languages in one line.
TEST_F(ZEForecastTextPeriodTest, TheWordBetweenTheDatesIsNorwegianOnEveryDevice)
{
    const struct {
        const char* deviceLanguage;
        const char* period;
    } cases[] = {
        {"en-GB", "07.01.2026 til 09.01.2026"},
        {"nb-NO", "07.01.2026 til 09.01.2026"},
        {"nn-NO", "07.01.2026 til 09.01.2026"},
    };
    ZEForecastText text;
    text.setTimeFrom(platform::Date(788961600.0 + 6 * 86400.0 + 11.5 * 3600));
    text.setTimeTo(platform::Date(788961600.0 + 8 * 86400.0));
    for (const auto& c : cases) {
        launch(c.deviceLanguage);
        EXPECT_EQ(text.period(), c.period) << c.deviceLanguage;
    }
}

} // namespace
