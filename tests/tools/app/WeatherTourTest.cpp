// Tour files: the steps each line gives, the lines refused and why, and the default tour.

#include "tools/app/WeatherTour.h"

#include <gtest/gtest.h>

namespace weather {
namespace {

using Kind = TourStep::Kind;

TEST(WeatherTour, EachKindOfLineGivesItsStep)
{
    const auto steps = parseTour("# the tour\nlist\n\n  detail 2  \nback\r\nrotate landscape-left\ntap-label Settings\n");
    ASSERT_TRUE(steps.ok()) << steps.error().localizedDescription();
    const std::vector<TourStep> expected{
        {Kind::List, 0, {}, 2},
        {Kind::Detail, 1, {}, 4},
        {Kind::Back, 0, {}, 5},
        {Kind::DriverCommand, 0, "rotate landscape-left", 6},
        {Kind::DriverCommand, 0, "tap-label Settings", 7},
    };
    EXPECT_EQ(*steps, expected);
}

TEST(WeatherTour, BadLinesAreRefusedWithTheirLineNumber)
{
    struct Case {
        std::string text;
        std::string error;
    };
    const Case cases[] = {
        {"list\ndetail", "tour line 2: \"detail\" takes the number of a place, from 1"},
        {"detail 0", "tour line 1: \"detail\" takes the number of a place, from 1"},
        {"detail -1", "tour line 1: \"detail\" takes the number of a place, from 1"},
        {"detail 2x", "tour line 1: \"detail\" takes the number of a place, from 1"},
        {"detail 99999999999999999999999", "tour line 1: \"detail\" takes the number of a place, from 1"},
        {"back now", "tour line 1: \"back\" takes nothing after it"},
        {"terminate", "tour line 1: unknown step \"terminate\""},
        {"png /etc/passwd", "tour line 1: unknown step \"png\""},
        {"\x1b[2Jlist", "tour line 1: unknown step \"\\x1B[2Jlist\""},
        {std::string("list\0", 5), "tour line 1: holds a NUL character"},
        {std::string(5000, 'x'), "tour line 1: longer than 4096 characters"},
    };
    for (const Case& c : cases) {
        const auto steps = parseTour(c.text);
        ASSERT_FALSE(steps.ok()) << c.error;
        EXPECT_EQ(steps.error().localizedDescription(), c.error);
    }
}

TEST(WeatherTour, TheDefaultTourVisitsEachPlaceFromTheListAndScreensAreNumbered)
{
    const std::vector<TourStep> steps = defaultTour(2);
    const std::vector<TourStep> expected{
        {Kind::List, 0, {}, 0}, {Kind::Detail, 0, {}, 0}, {Kind::Back, 0, {}, 0},
        {Kind::Detail, 1, {}, 0}, {Kind::Back, 0, {}, 0},
    };
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(defaultTour(0), std::vector<TourStep>{expected.front()});
    // Beside the list there is nothing to go back from.
    EXPECT_EQ(defaultTour(2, true), (std::vector<TourStep>{expected[0], expected[1], expected[3]}));

    std::vector<std::string> names;
    for (std::size_t i = 0; i < steps.size(); ++i)
        names.push_back(screenFileName(i, steps[i]));
    EXPECT_EQ(names, (std::vector<std::string>{"01-list.png", "02-detail-1.png", "03-back.png", "04-detail-2.png", "05-back.png"}));
    EXPECT_EQ(screenFileName(11, {Kind::DriverCommand, 0, "type ../../x", 1}), "12-type.png");
}

} // namespace
} // namespace weather
