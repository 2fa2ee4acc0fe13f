/*
 * Checks the forecast view, the cell that holds one or several of them, and the weather symbol
 * view. Steps go in through setForecastData, or through the cell, which deals them out to its
 * views. Expected temperatures and wind speeds come from the step's own display and voice texts,
 * so what is checked is which text lands where and how the parts are joined, not how a number is
 * written. Time style and step may arrive in either order, and the time is filled in once both are
 * there.
 */
#include "ui/views/ZEForecastCell.h"
#include "ui/views/ZEForecastView.h"
#include "ui/views/ZEWeatherSymbolView.h"

#include "platform/core/Log.h"
#include "tests/app/SettingsFixture.h"
#include "tests/ui/UITestSupport.h"

#include <gtest/gtest.h>

namespace {

using uitest::step;

class ZEForecastViewTest : public SettingsFixture {};

TEST_F(ZEForecastViewTest, HourRangeWritesMidnightAtTheEndAs24)
{
    // Midnight is written by its place in the range: 24 where the step ends there, 00 where it
    // starts there.
    struct Case {
        int from, to;
        const char* shown;
    } const cases[] = {
        {18, 24, "18 \u2013 24"},
        {0, 6, "00 \u2013 06"},
        {6, 12, "06 \u2013 12"},
    };
    for (const Case& c : cases) {
        auto view = ZEForecastView::make(ZEForecastView::Layout::Row, platform::Rect(0, 0, 320, 44));
        view->setTimeStyle(2);
        view->setForecastData(step(c.from, c.to));
        EXPECT_EQ(view->timeLabel()->text(), c.shown) << c.from << "-" << c.to;
        EXPECT_EQ(view->accessibilityTime(), std::string(c.shown).replace(std::string(c.shown).find("\u2013"), 3, "to"));
    }
}

TEST_F(ZEForecastViewTest, StyleSetBeforeTheDataFillsTheTimeWhenItArrives)
{
    auto view = ZEForecastView::make(ZEForecastView::Layout::Row, platform::Rect(0, 0, 320, 44));
    view->setTimeStyle(1);
    EXPECT_EQ(view->timeLabel()->text(), "");
    // Without a step there is nothing to speak, even though a style is set.
    EXPECT_EQ(view->accessibilityLargeFrontPage(), "");
    view->setForecastData(step(12, 18));
    EXPECT_EQ(view->timeLabel()->text(), "12 \u2013 18");

    // Day names: 3 the full name, 4 the short one without its dot and lower-cased, spoken in full.
    view->setTimeStyle(3);
    EXPECT_EQ(view->timeLabel()->text(), "Monday");
    view->setTimeStyle(4);
    EXPECT_EQ(view->timeLabel()->text(), "mon");
    EXPECT_EQ(view->accessibilityTime(), "Monday");
    // Style 0 clears a time that was already shown. A number without a style, such as 7, gives an
    // empty spoken time.
    view->setTimeStyle(0);
    EXPECT_EQ(view->timeLabel()->text(), "");
    view->setTimeStyle(7);
    EXPECT_EQ(view->accessibilityTime(), "");
}

TEST_F(ZEForecastViewTest, TemperatureTakesTheWarmOrColdColour)
{
    // The three values stand around the boundary between the two colours.
    for (int degrees : {1, 0, -1}) {
        auto view = ZEForecastView::make(ZEForecastView::Layout::Row, platform::Rect(0, 0, 320, 44));
        const ZEForecastData data = step(0, 6, degrees);
        view->setForecastData(data);
        EXPECT_EQ(view->temperatureLabel()->textColor(), data.temperatureColor()) << degrees;
        EXPECT_EQ(view->temperatureLabel()->text(), data.temperatureDisplay());
    }
    // The loop would also pass if every temperature had the same colour. This line shows that the
    // change lies between 1 and 0 degrees, with zero on the cold side.
    EXPECT_NE(step(0, 6, 1).temperatureColor(), step(0, 6, 0).temperatureColor());
}

// The wind arrow stood 2 points from the speed beside it, so the two read as one smudge; it keeps
// a clear gap to the speed and to the precipitation, in both row sizes of the phone's screen.
TEST_F(ZEForecastViewTest, TheWindArrowKeepsAGapOnBothSides)
{
    for (const auto layout : {ZEForecastView::Layout::Row, ZEForecastView::Layout::LargeRow}) {
        auto view = ZEForecastView::make(layout, platform::Rect(0, 0, 375, layout == ZEForecastView::Layout::Row ? 45 : 145));
        view->setForecastData(step(0, 6));
        // The frames are read right after this, so the layout has to be done first.
        view->layoutIfNeeded();
        // From left to right stand the precipitation, the arrow and the speed. Frames are given in
        // the parent's coordinates, so these comparisons hold only while the three share one
        // parent.
        const platform::Rect arrow = view->windSymbolView()->frame();
        EXPECT_GE(view->windLabel()->frame().minX() - arrow.maxX(), 6);
        EXPECT_GE(arrow.minX() - view->precipitationLabel()->frame().maxX(), 6);
        // The speed ends 4 points from the right edge, at 371. The gaps are thus not won by
        // pushing it out of the row.
        EXPECT_EQ(view->windLabel()->frame().maxX(), 375 - 4);
    }
}

TEST_F(ZEForecastViewTest, SpokenTextsJoinTheStepsParts)
{
    auto view = ZEForecastView::make(ZEForecastView::Layout::Row, platform::Rect(0, 0, 320, 44));
    view->setTimeStyle(2);
    const ZEForecastData data = step(18, 24);
    view->setForecastData(data);
    EXPECT_EQ(view->accessibilityLargeFrontPage(),
              "18 to 24, " + data.temperatureVoiceOver() + " Partly cloudy, " + data.precipitationVoiceOver() + " precipitation, "
                  + data.windSpeedVoiceOver() + " Gentle breeze south-west");

    // A view without a step is left out together with its separator: between two filled views it
    // leaves one comma, and alone it gives an empty text. The same view may appear twice.
    auto empty = ZEForecastView::make(ZEForecastView::Layout::Column);
    EXPECT_EQ(ZEForecastView::accessibilityTextSmallFrontPageForMultipleViews({view, empty, view}),
              "Monday " + data.temperatureVoiceOver() + " Partly cloudy, Monday " + data.temperatureVoiceOver() + " Partly cloudy");
    EXPECT_EQ(ZEForecastView::accessibilityTextSmallFrontPageForMultipleViews({empty}), "");
}

TEST_F(ZEForecastViewTest, CellHandsStepsOutByTag)
{
    auto cell = platform::View::make<ZEForecastCell>(platform::TableViewCellStyle::Default, "Test");
    // Built in the order 2, 0, 3, 1: the steps go by tag, not by that order.
    for (long tag : {2, 0, 3, 1}) {
        auto view = ZEForecastView::make(ZEForecastView::Layout::Column);
        view->setTag(tag);
        cell->addForecastView(view);
    }
    cell->setForecasts({step(0, 6, 1), step(6, 12, 2)});
    // The position is the order in which the views were added, not the tag: position 0 has tag 2,
    // and position 1 has tag 0.
    auto temperatureOf = [&](std::size_t position) { return cell->forecastViews()[position]->temperatureLabel()->text(); };
    EXPECT_EQ(temperatureOf(1), step(0, 6, 1).temperatureDisplay());
    EXPECT_EQ(temperatureOf(3), step(6, 12, 2).temperatureDisplay());
    EXPECT_EQ(temperatureOf(0), "");
    EXPECT_EQ(temperatureOf(2), "");

    // Six steps for four views: the third step, 7 degrees, goes to tag 2 at position 0, the
    // fourth, 8 degrees, to tag 3 at position 2, and the last two find no view.
    cell->setForecasts({step(0, 6, 5), step(6, 12, 6), step(12, 18, 7), step(18, 24, 8), step(0, 6, 9), step(0, 6, 10)});
    EXPECT_EQ(temperatureOf(0), step(0, 6, 7).temperatureDisplay());
    EXPECT_EQ(temperatureOf(2), step(0, 6, 8).temperatureDisplay());

    // Time styles go by position.
    cell->setForecastTimeStyleForViewsInRange(4, 1, 2);
    EXPECT_EQ(cell->forecastViews()[0]->timeStyle(), 0u);
    EXPECT_EQ(cell->forecastViews()[1]->timeStyle(), 4u);
    EXPECT_EQ(cell->forecastViews()[2]->timeStyle(), 4u);
    EXPECT_EQ(cell->forecastViews()[3]->timeStyle(), 0u);
    // Several views: the place row speaks for them.
    EXPECT_EQ(cell->accessibilityLabel(), "");
}

TEST_F(ZEForecastViewTest, SingleViewCellSpeaksTheWholeStep)
{
    auto cell = ZEForecastCell::makeSmall();
    EXPECT_EQ(cell->reuseIdentifier(), "ZEForecastDataSmallCell");
    EXPECT_EQ(cell->accessibilityLabel(), "");
    const ZEForecastData data = step(6, 12);
    cell->setForecast(data);
    // Unlike the large front page text, this one begins with the day and sets a comma between the
    // wind speed and the wind's name.
    EXPECT_EQ(cell->accessibilityLabel(), "Monday 06 to 12, " + data.temperatureVoiceOver() + " Partly cloudy, "
                                              + data.precipitationVoiceOver() + " precipitation, " + data.windSpeedVoiceOver()
                                              + ", Gentle breeze south-west");
}

TEST_F(ZEForecastViewTest, SymbolSizeFollowsTheWidthAndMissingOnesAreLogged)
{
    // 35 and 36 points are the two sides of the boundary: up to 35 the small image is taken, from
    // 36 the large one.
    auto narrow = ZEWeatherSymbolView::make(platform::Rect(0, 0, 35, 35));
    auto wide = ZEWeatherSymbolView::make(platform::Rect(0, 0, 36, 36));
    EXPECT_EQ(narrow->imageNameForSymbol("03d"), "small_03d.png");
    EXPECT_EQ(wide->imageNameForSymbol("03d"), "large_03d.png");
    narrow->setSymbolNumber("03d");
    wide->setSymbolNumber("03d");
    // The sizes below are read through the images, so both must exist before the test goes on.
    ASSERT_TRUE(narrow->image());
    ASSERT_TRUE(wide->image());
    EXPECT_LT(narrow->image()->size().width, wide->image()->size().width);

    // Made after the symbols above were found, so that only the lines of the two codes below are
    // counted.
    platform::ScopedLogCapture log;
    // The view shows an image when the loop starts, so a code without one must also clear it. The
    // second code holds a path and counts as missing in the same way, with one log line for each.
    for (const char* code : {"77x", "../images/small_03d"}) {
        wide->setSymbolNumber(code);
        EXPECT_FALSE(wide->image()) << code;
    }
    EXPECT_TRUE(log.contains("ZEWeatherSymbolView: Missing symbol named large_77x.png"));
    EXPECT_EQ(log.lines().size(), 2u);
    // No code: what is shown stays.
    narrow->setSymbolNumber(std::nullopt);
    EXPECT_TRUE(narrow->image());
}

} // namespace
