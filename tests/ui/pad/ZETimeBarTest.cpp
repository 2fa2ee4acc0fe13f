#include "ui/pad/ZETimeBar.h"

#include "platform/graphics/Image.h"
#include "platform/ui/view/Event.h"
#include "platform/ui/view/Window.h"
#include "tests/app/SettingsFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

    // The bar, 820 × 60, alone in a window, showing 24 hours from 10:00 UTC on Monday 1 June.
    std::shared_ptr<Window> showInWindow()
    {
        auto window = Window::make(Rect(0, 0, 820, 60));
        bar_->setFrame(Rect(0, 0, 820, 60));
        window->addSubview(bar_);
        bar_->setTimes(hourly(10, 24));
        window->layoutIfNeeded();
        return window;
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

// In a narrow window the steps were too narrow for their hours and every label read a dash. Where
// an hour does not fit its step, every second (or third) hour is named, whole and centred on its
// step, and the others are left unnamed; the finger still picks each step.
TEST_F(ZETimeBarTest, StepsTooNarrowForTheirHoursNameEveryFewHoursWhole)
{
    const auto stamps = hourly(0, 24);
    bar_->setTimes(stamps);
    const double hourWidth = measureText("00", TextAttributes{.font = bar_->timeLabels()[0]->font()}).width;
    struct Case {
        double width;
        std::size_t stride;
    } const cases[] = {{820, 1}, {580, 1}, {436, 1}, {340, 2}, {244, 3}, {196, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        bar_->setFrame(Rect(0, 0, c.width, 44));
        const double step = std::trunc((c.width - ZETimeBar::margin) / 24);
        ASSERT_EQ(static_cast<std::size_t>(std::ceil((hourWidth + 2) / step)), c.stride) << "the case's premise";
        for (std::size_t i = 0; i < 24; ++i) {
            const auto& label = bar_->timeLabels()[i];
            EXPECT_EQ(label->isHidden(), i % c.stride != 0) << i;
            if (label->isHidden())
                continue;
            EXPECT_GE(label->frame().size.width, hourWidth) << i;
            EXPECT_DOUBLE_EQ(label->frame().midX(), step * (static_cast<double>(i) + 0.5)) << i;
        }
        // A step left unnamed is picked as any other.
        bar_->setTimestamp(stamps[5]);
        EXPECT_EQ(bar_->selectedTimestamp(), stamps[5]);
    }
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

// The headers split the steps into days in the chosen zone but named each day in GMT: in Oslo the
// day from midnight on read "Monday" over Tuesday's hours, and east of Oslo every day but the first
// was named for the day before; west of GMT a line starting in the evening named the evening's day
// for the next. Each header now names the day of the hours under it, the first of which, after the
// first header, is midnight.
TEST_F(ZETimeBarTest, EachHeaderNamesTheDayOfTheHoursUnderItInTheChosenZone)
{
    struct Header {
        const char* name;
        std::size_t steps;
    };
    struct Case {
        const char* zone;
        const char* language;
        const char* locale;
        bool nynorsk;  // the application's language chosen in its settings
        int firstHour; // of hourly(…, 24), from 2026-06-01 00:00 UTC, a Monday
        std::vector<Header> headers;
    } const cases[] = {
        {"Europe/Oslo", "en-GB", "en_GB", false, 12, {{"Monday", 10}, {"Tuesday", 14}}},   // 14:00 Monday, midnight at 22:00 UTC
        {"Europe/Oslo", "nb-NO", "nb_NO", false, 12, {{"Mandag", 10}, {"Tirsdag", 14}}},
        {"America/New_York", "en-GB", "en_GB", false, 25, {{"Monday", 3}, {"Tuesday", 21}}}, // 21:00 Monday, 01:00 Tuesday in UTC
        {"America/New_York", "nb-NO", "nb_NO", false, 20, {{"Mandag", 8}, {"Tirsdag", 16}}}, // midnight at 04:00 UTC
        {"Asia/Tokyo", "en-GB", "en_GB", false, 12, {{"Monday", 3}, {"Tuesday", 21}}},        // midnight at 15:00 UTC on Monday
        {"Asia/Tokyo", "nb-NO", "nb_NO", true, 12, {{"Måndag", 3}, {"Tysdag", 21}}},
        {"Pacific/Auckland", "en-GB", "en_GB", false, 0, {{"Monday", 12}, {"Tuesday", 12}}},  // midnight at 12:00 UTC on Monday
        {"UTC", "en-GB", "en_GB", false, 12, {{"Monday", 12}, {"Tuesday", 12}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.language);
        settings_ = c.nynorsk ? launch(c.language, ZESelectedLanguageNynorsk) : launch(c.language);
        setDeviceLocale(c.locale);
        settings_->setTimeZoneName(c.zone);
        bar_ = View::make<ZETimeBar>(Rect(0, 0, 820, 44));
        bar_->setTimes(hourly(c.firstHour, 24));

        // The headers from left to right, each over its own run of hour labels.
        std::vector<std::shared_ptr<Label>> headers = bar_->timeHeaderLabels();
        std::sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a->frame().minX() < b->frame().minX(); });
        ASSERT_EQ(headers.size(), c.headers.size());
        std::size_t first = 0;
        for (std::size_t h = 0; h < headers.size(); ++h) {
            const Rect frame = headers[h]->frame();
            EXPECT_EQ(headers[h]->text(), c.headers[h].name);
            EXPECT_FALSE(headers[h]->isHidden()) << headers[h]->text();
            EXPECT_EQ(frame, Rect(30.0 * static_cast<double>(first), 0, 30.0 * static_cast<double>(c.headers[h].steps), 18));
            // The hours under the header are its day's: after the first day they start at midnight.
            const Rect firstHour = bar_->timeLabels().at(first)->frame();
            EXPECT_EQ(firstHour.minX(), frame.minX());
            if (h > 0) {
                EXPECT_EQ(bar_->timeLabels().at(first)->text(), "00");
            }
            first += c.headers[h].steps;
            EXPECT_EQ(bar_->timeLabels().at(first - 1)->frame().maxX(), frame.maxX());
        }
        EXPECT_EQ(first, 24u);
    }
}

// The dragger stood over the whole bar, on top of its labels: at the first step it covered the
// first day's name and the hour it marked, both tinted blue. It marks the hour from behind, in the
// line's row: the name is drawn as without it, the hour's figures in their own grey.
TEST_F(ZETimeBarTest, TheDraggerLeavesTheFirstDayNameAndItsHourReadable)
{
    auto window = showInWindow();
    ASSERT_EQ(bar_->selectedTimestamp(), hourly(10, 1).front());
    const auto& hour = bar_->timeLabels().front();
    const auto header = bar_->headerDates().at("2026-06-01");
    const Rect dragger = bar_->timeDraggerImageView()->convertRectToView(bar_->timeDraggerImageView()->bounds(), nullptr);
    const Rect name = header->convertRectToView(header->bounds(), nullptr);
    const Rect figures = hour->convertRectToView(hour->bounds(), nullptr);
    ASSERT_TRUE(dragger.intersects(figures));
    // Pixels of the labels' grey in `area`, drawn with the dragger on the first step and on the last.
    const auto grey = [&](const Rect& area) {
        const Image image = window->snapshot(2);
        int count = 0;
        for (int y = static_cast<int>(area.minY() * 2); y < static_cast<int>(area.maxY() * 2); ++y)
            for (int x = static_cast<int>(area.minX() * 2); x < static_cast<int>(area.maxX() * 2); ++x) {
                const Color pixel = image.pixel(x, y);
                count += std::abs(pixel.red - 0.659) < 0.06 && std::abs(pixel.green - 0.663) < 0.06 && std::abs(pixel.blue - 0.659) < 0.06;
            }
        return count;
    };
    const int nameOnFirst = grey(name);
    const int figuresOnFirst = grey(figures);
    bar_->setTimestampToEnd();
    window->layoutIfNeeded();
    const int nameElsewhere = grey(name);
    const int figuresElsewhere = grey(figures);
    ASSERT_GT(nameElsewhere, 20);
    ASSERT_GT(figuresElsewhere, 10);
    EXPECT_EQ(nameOnFirst, nameElsewhere) << "the dragger covers the first day's name";
    EXPECT_GE(figuresOnFirst, figuresElsewhere * 8 / 10) << "the dragger covers the hour it marks";
}

// The day names' light shadow stood a point below them on the dark bar and read as a second copy
// of each name: drawn right under the text, no light pixel shows around the grey letters.
TEST_F(ZETimeBarTest, DayNamesAreDrawnOnceOnTheDarkBar)
{
    auto window = showInWindow();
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
