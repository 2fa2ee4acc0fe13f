// Tour files: the steps each line gives, the lines refused and why, and the default tour.

#include "tools/app/WeatherTour.h"

#include <gtest/gtest.h>

namespace weather {
namespace {

using Kind = TourStep::Kind;

TEST(WeatherTour, EachKindOfLineGivesItsStep)
{
    const auto steps = parseTour("# the tour\nlist\n\n  detail 2  \nback\r\nrotate landscape-left\ntap-label Settings\n"
                                 "search  Nordre Land \npick 3\nmove 2  1\nmap-type\npage 4\n");
    ASSERT_TRUE(steps.ok()) << steps.error().localizedDescription();
    const std::vector<TourStep> expected{
        {Kind::List, 0, {}, 2},
        {Kind::Detail, 1, {}, 4},
        {Kind::Back, 0, {}, 5},
        {Kind::DriverCommand, 0, "rotate landscape-left", 6},
        {Kind::DriverCommand, 0, "tap-label Settings", 7},
        {Kind::Screen, 0, "search", 8, "Nordre Land"},
        {Kind::Screen, 2, "pick", 9},
        {Kind::Screen, 1, "move", 10, {}, 0},
        {Kind::Screen, 0, "map-type", 11},
        {Kind::Screen, 3, "page", 12},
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
        {"search", "tour line 1: \"search\" takes the text to type"},
        {"pick", "tour line 1: \"pick\" takes a number, from 1"},
        {"page 0", "tour line 1: \"page\" takes a number, from 1"},
        {"move 1", "tour line 1: \"move\" takes two numbers, from 1"},
        {"move 1 x", "tour line 1: \"move\" takes two numbers, from 1"},
        {"settings now", "tour line 1: \"settings\" takes nothing after it"},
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

// The screens each default tour reaches, in order, by the names of their pictures.
TEST(WeatherTour, TheDefaultToursShowEveryScreenAndScreensAreNumbered)
{
    const auto names = [](const std::vector<TourStep>& steps) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < steps.size(); ++i)
            out.push_back(screenFileName(i, steps[i]));
        return out;
    };
    EXPECT_EQ(names(defaultTour(2)),
        (std::vector<std::string>{"01-list.png", "02-search.png", "03-pick-1.png", "04-favourite.png", "05-warnings.png",
            "06-list.png", "07-detail-1.png", "08-favourite.png", "09-detail-2.png", "10-back.png", "11-delete-1.png",
            "12-detail-1.png", "13-texts.png", "14-list.png", "15-detail-1.png", "16-meteogram.png", "17-rotate.png",
            "18-list.png", "19-settings.png", "20-list.png"}));
    EXPECT_EQ(names(defaultTour(1, true)),
        (std::vector<std::string>{"01-list.png", "02-search.png", "03-pick-1.png", "04-search.png", "05-pick-1.png",
            "06-warnings.png", "07-list.png", "08-edit.png", "09-move-1-2.png", "10-delete-2.png", "11-done.png",
            "12-detail-1.png", "13-page-1.png", "14-page-2.png", "15-page-3.png", "16-map.png", "17-map-type.png",
            "18-hide-master.png", "19-list.png", "20-settings.png", "21-time-zones.png", "22-list.png"}));
    // Without places of its own the tour still searches and picks one.
    EXPECT_EQ(defaultTour(0).at(2), (TourStep{Kind::Screen, 0, "pick", 0}));
    EXPECT_EQ(screenFileName(11, {Kind::DriverCommand, 0, "type ../../x", 1}), "12-type.png");
}

} // namespace
} // namespace weather
