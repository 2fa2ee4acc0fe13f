/*
 * Sets raw values on a single forecast step and compares the display text, temperature colour,
 * spoken text and symbol images it returns. Most tests need only the step itself. The spoken texts
 * also depend on the language, so those tests run on SettingsFixture and call launch first. The
 * image test points ZE_RESOURCES at a temporary folder and resets the shared instances before and
 * after, because both outlive a single step.
 */
#include "app/ZEForecastData.h"

#include "platform/core/SharedInstances.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "tests/app/SettingsFixture.h"
#include "tests/support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(ZEForecastDataTest, WindSpeedRoundsHalvesAwayFromZero)
{
    // 2.5 and -2.5 are exact in a float, so they are true halves: rounding to even would give 2
    // and -2, and rounding upwards would give -2 for the negative one.
    struct Case {
        float mps;
        const char* expected;
    } cases[] = {{2.5f, "3 m/s"}, {2.4f, "2 m/s"}, {-2.5f, "-3 m/s"}, {0.0f, "0 m/s"}, {11.5f, "12 m/s"}};
    for (const Case& c : cases) {
        ZEForecastData step;
        step.setWindSpeedMps(c.mps);
        EXPECT_EQ(step.windSpeedDisplay(), c.expected) << c.mps;
    }
}

TEST(ZEForecastDataTest, TemperatureDisplay)
{
    ZEForecastData step;
    step.setTemperatureDegC(-3);
    EXPECT_EQ(step.temperatureDisplay(), "-3°");
    step.setTemperatureDegC(21);
    EXPECT_EQ(step.temperatureDisplay(), "21°");
}

TEST(ZEForecastDataTest, TemperatureColourTurnsRedAboveZero)
{
    const platform::Color blue(0.008f, 0.502f, 0.851f, 1.0f);
    const platform::Color red(0.941f, 0.110f, 0.110f, 1.0f);
    // Zero still counts as cold: 0 stays blue and 1 is the first red degree.
    struct Case {
        std::int32_t degrees;
        platform::Color expected;
    } cases[] = {{-20, blue}, {0, blue}, {1, red}, {30, red}};
    for (const Case& c : cases) {
        ZEForecastData step;
        step.setTemperatureDegC(c.degrees);
        EXPECT_EQ(step.temperatureColor(), c.expected) << c.degrees;
    }
}

TEST(ZEForecastDataTest, PrecipitationDisplay)
{
    // Minimum and maximum both at 0 mean that there is no range, so the single value is shown. A
    // minimum of 0 with a maximum of 1.5 is a range and gives "0 – 1,5 mm". Whole numbers lose
    // their decimals, and the decimal sign is a comma.
    struct Case {
        float value, minimum, maximum;
        const char* expected;
    } cases[] = {
        {10.0f, 0, 0, "10 mm"},
        {2.0f, 0, 0, "2 mm"},
        {0.4f, 0, 0, "0,4 mm"},
        {0, 0, 0, "0 mm"},
        {0, 1.0f, 2.0f, "1 – 2 mm"},
        {0, 0.0f, 1.5f, "0 – 1,5 mm"},
        // A range wins over the single value.
        {0.7f, 0.2f, 1.3f, "0,2 – 1,3 mm"},
    };
    for (const Case& c : cases) {
        ZEForecastData step;
        step.setPrecipitationValueM(c.value);
        step.setMinimumPrecipitationValueM(c.minimum);
        step.setMaximumPrecipitationValueM(c.maximum);
        EXPECT_EQ(step.percipitationDisplay(), c.expected) << c.value << " [" << c.minimum << ", " << c.maximum << "]";
    }
}

using ZEForecastDataSpokenTest = SettingsFixture;

// The spoken texts follow the device language, even in a Nynorsk run.
TEST_F(ZEForecastDataSpokenTest, SpokenTextsUseTheDeviceLanguage)
{
    ZEForecastData step;
    step.setWindSpeedMps(2.5f);
    step.setTemperatureDegC(-3);
    step.setMinimumPrecipitationValueM(1.0f);
    step.setMaximumPrecipitationValueM(2.0f);

    // The same step is asked again after each launch, so the texts have to be made when asked for,
    // not when the values are set.
    launch("en-GB");
    EXPECT_EQ(step.windSpeedVoiceOver(), "3 metres per second");
    EXPECT_EQ(step.temperatureVoiceOver(), "-3 degrees");
    EXPECT_EQ(step.precipitationVoiceOver(), "1 to 2 mm");

    launch("nb-NO", ZESelectedLanguageNynorsk);
    EXPECT_EQ(step.precipitationVoiceOver(), "1 til 2 mm");
    EXPECT_EQ(step.windSpeedVoiceOver(), "3 meter per sekund");
}

// The symbol images come from the application's images folder, by the step's symbol number.
TEST(ZEForecastDataTest, SymbolImagesAreNamedBySizeAndSymbolNumber)
{
    platform::testing::TemporaryContainer resources;
    const std::filesystem::path images = std::filesystem::path(resources.path()) / "images";
    std::filesystem::create_directories(images);
    // The side differs between the small and the large image, so the size read back tells which
    // one was loaded.
    auto square = [](double side) {
        platform::ImageRenderer renderer({side, side});
        return renderer.image();
    };
    ASSERT_TRUE(square(2).writePNG((images / "small_03.png").string()).ok());
    ASSERT_TRUE(square(6).writePNG((images / "large_03.png").string()).ok());
    // This is the name an empty symbol number would compose to. With the image in place, the empty
    // case below passes only if the empty number itself is refused.
    ASSERT_TRUE(square(2).writePNG((images / "small_.png").string()).ok());
    platform::testing::ScopedEnvironmentVariable resourcesVariable("ZE_RESOURCES", resources.path());
    // Shared objects made by an earlier test could still hold another resources folder, so they
    // are dropped once the variable is set.
    platform::SharedInstances::resetAll();

    ZEForecastData step;
    step.setSymbolNumber("03");
    const auto small = step.smallSymbolImage();
    const auto large = step.largeSymbolImage();
    ASSERT_TRUE(small);
    ASSERT_TRUE(large);
    EXPECT_EQ(small->size(), (platform::Size{2, 2}));
    EXPECT_EQ(large->size(), (platform::Size{6, 6}));

    // A symbol without images, none at all, or a number that tries to leave the folder: no image.
    for (const char* number : {"99", "", "../images/small_03"}) {
        step.setSymbolNumber(number);
        EXPECT_FALSE(step.smallSymbolImage()) << "'" << number << "'";
        EXPECT_FALSE(step.largeSymbolImage()) << "'" << number << "'";
    }

    // Later tests must not be handed shared objects that were set up for the temporary folder.
    platform::SharedInstances::resetAll();
}

} // namespace
