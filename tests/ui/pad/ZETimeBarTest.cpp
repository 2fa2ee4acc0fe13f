#include "ui/pad/ZETimeBar.h"

#include "platform/graphics/Image.h"
#include "platform/ui/view/Event.h"
#include "platform/ui/view/Window.h"
#include "tests/app/SettingsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace platform;

namespace {

// `count` hourly time stamps from 2026-06-01 `firstHour`:00 UTC (a Monday).
std::vector<std::string> hourly(int firstHour, int count)
{
    std::vector<std::string> stamps;
    for (int hour = firstHour; hour < firstHour + count; ++hour) {
        char text[32];
        std::snprintf(text, sizeof text, "2026-06-%02dT%02d:00:00Z", 1 + hour / 24, hour % 24);
        stamps.push_back(text);
    }
    return stamps;
}

class ZETimeBarTest : public SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        settings_ = launch("en-GB");
        settings_->setTimeZoneName("UTC");
        // 24 steps of 30 points once the 100-point margin is left out.
        bar_ = View::make<ZETimeBar>(Rect(0, 0, 820, 44));
    }

    std::vector<std::string> hourTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& label : bar_->timeLabels())
            texts.push_back(label->text());
        return texts;
    }

    // A finger on the bar at x (the bar is its own window's root, so window and bar points agree).
    void touch(double x, bool began)
    {
        auto finger = std::make_shared<Touch>(nullptr, bar_, Point{x, 30}, 1, 0.0);
        if (began)
            bar_->touchesBegan({finger}, Event({finger}, 0.0));
        else
            bar_->touchesMoved({finger}, Event({finger}, 0.0));
    }

    std::shared_ptr<ZESettingsManager> settings_;
    std::shared_ptr<ZETimeBar> bar_;
};

TEST_F(ZETimeBarTest, StepsAcrossMidnightSplitTheHeadersByDay)
{
    bar_->setTimes(hourly(12, 24));

    ASSERT_EQ(bar_->timeLabels().size(), 24u);
    EXPECT_EQ(hourTexts().front(), "12");
    EXPECT_EQ(hourTexts()[12], "00");
    for (std::size_t i : {0u, 11u, 23u})
        EXPECT_EQ(bar_->timeLabels()[i]->frame(), Rect(30.0 * static_cast<double>(i), 26, 30, 18)) << i;
    EXPECT_EQ(bar_->timeLineContainerView()->frame(), Rect(50, 0, 720, 44));

    ASSERT_EQ(bar_->headerDates().size(), 2u);
    const auto& monday = bar_->headerDates().at("2026-06-01");
    const auto& tuesday = bar_->headerDates().at("2026-06-02");
    EXPECT_EQ(monday->text(), "Monday");
    EXPECT_EQ(monday->frame(), Rect(0, 0, 360, 18));
    EXPECT_EQ(tuesday->frame(), Rect(360, 0, 360, 18));
    EXPECT_EQ(monday->textAlignment(), TextAlignment::Left);
    EXPECT_EQ(tuesday->textAlignment(), TextAlignment::Center);
    EXPECT_FALSE(monday->isHidden());
    EXPECT_FALSE(tuesday->isHidden());
    EXPECT_EQ(bar_->selectedTimestamp(), hourly(12, 1).front());
}

TEST_F(ZETimeBarTest, AChangedTimeZoneMovesTheDayBoundaryAndKeepsTheDragger)
{
    bar_->setTimes(hourly(12, 24));
    bar_->setTimestamp(hourly(12, 24)[5]);

    settings_->setTimeZoneName("GMT+0200");

    EXPECT_EQ(hourTexts()[0], "14");
    EXPECT_EQ(hourTexts()[10], "00"); // 22:00 UTC
    EXPECT_EQ(hourTexts()[11], "01");
    EXPECT_EQ(bar_->headerDates().at("2026-06-01")->frame(), Rect(0, 0, 300, 18));
    EXPECT_EQ(bar_->headerDates().at("2026-06-02")->frame(), Rect(300, 0, 420, 18));
    EXPECT_EQ(bar_->selectedTimestamp(), hourly(12, 24)[5]);
}

TEST_F(ZETimeBarTest, AHeaderTooWideForItsStepsIsHidden)
{
    bar_->setTimes(hourly(23, 24)); // Monday has one step
    EXPECT_TRUE(bar_->headerDates().at("2026-06-01")->isHidden());
    EXPECT_FALSE(bar_->headerDates().at("2026-06-02")->isHidden());
    EXPECT_EQ(bar_->numberOfIntervalsForDateString("2026-06-01"), 1u);
    EXPECT_EQ(bar_->numberOfIntervalsForDateString("2026-06-02"), 24u);
    EXPECT_EQ(bar_->numberOfIntervalsForDateString("2026-05-31"), 0u);
}

TEST_F(ZETimeBarTest, DraggingReportsEachNewStepOnce)
{
    const auto stamps = hourly(0, 24);
    bar_->setTimes(stamps);
    std::vector<std::string> reported;
    bar_->setTimestampChanged([&](const std::string& stamp) { reported.push_back(stamp); });

    touch(50 + 30 * 3 + 5, true);   // step 3
    touch(50 + 30 * 3 + 25, false); // still step 3
    touch(20, false);               // left of the line: ignored
    touch(50 + 30 * 7 + 1, false);  // step 7
    EXPECT_EQ(reported, (std::vector<std::string>{stamps[3], stamps[7]}));
    EXPECT_EQ(bar_->selectedTimestamp(), stamps[7]);
    // The dragger stands centred over the step's label.
    EXPECT_DOUBLE_EQ(bar_->timeDraggerImageView()->center().x, 50 + 30 * 7 + 15);

    // Programmatic moves never report.
    bar_->setTimestampToEnd();
    bar_->setTimestamp(stamps[2]);
    bar_->setTimestamp("2030-01-01T00:00:00Z"); // not on the line: stays
    bar_->setTimes(stamps);
    EXPECT_EQ(reported.size(), 2u);
}

TEST_F(ZETimeBarTest, SelectionSurvivesAResizeAndAnEmptyLineSelectsNothing)
{
    const auto stamps = hourly(0, 24);
    bar_->setTimes(stamps);
    bar_->setTimestampToEnd();
    EXPECT_EQ(bar_->selectedTimestamp(), stamps.back());

    bar_->setFrame(Rect(0, 0, 580, 44)); // 20 points a step
    EXPECT_EQ(bar_->timeLabels()[1]->frame(), Rect(20, 26, 20, 18));
    EXPECT_EQ(bar_->selectedTimestamp(), stamps.back());

    // Unreadable stamps are left out, keeping steps and labels aligned.
    bar_->setTimes({"garbage", stamps[4], "2026-06-01 05:00"});
    EXPECT_EQ(bar_->timestamps(), (std::vector<std::string>{stamps[4]}));
    EXPECT_EQ(bar_->timeLabels().size(), 1u);
    EXPECT_EQ(bar_->selectedTimestamp(), stamps[4]);

    bar_->setTimes({});
    EXPECT_TRUE(bar_->timeLineContainerView()->isHidden());
    EXPECT_TRUE(bar_->timeLabels().empty());
    EXPECT_EQ(bar_->selectedTimestamp(), std::nullopt);
}

// The day names' light shadow stood a point below them on the dark bar and read as a second copy
// of each name: drawn right under the text, no light pixel shows around the grey letters.
TEST_F(ZETimeBarTest, DayNamesAreDrawnOnceOnTheDarkBar)
{
    auto window = Window::make(Rect(0, 0, 820, 60));
    bar_->setFrame(Rect(0, 0, 820, 60));
    window->addSubview(bar_);
    bar_->setTimes(hourly(10, 24));
    window->layoutIfNeeded();
    ASSERT_FALSE(bar_->timeHeaderLabels().empty());
    const Image image = window->snapshot(2);
    for (const auto& header : bar_->timeHeaderLabels()) {
        ASSERT_FALSE(header->text().empty());
        const Rect area = header->convertRectToView(header->bounds(), nullptr);
        int light = 0;
        for (int y = static_cast<int>(area.minY() * 2); y < static_cast<int>(area.maxY() * 2); ++y)
            for (int x = static_cast<int>(area.minX() * 2); x < static_cast<int>(std::min(area.maxX(), 820.0) * 2); ++x) {
                const Color pixel = image.pixel(x, y);
                light += pixel.red > 0.8 && pixel.green > 0.8 && pixel.blue > 0.8;
            }
        EXPECT_EQ(light, 0) << header->text();
    }
}

} // namespace
