// Tour files: the steps each line gives, the lines refused and why, and the default tour.

#include "tools/app/WeatherTour.h"

#include <gtest/gtest.h>

namespace weather {
namespace {

using Kind = TourStep::Kind;

TEST(WeatherTour, EachKindOfLineGivesItsStep)
{
    const auto steps = parseTour("# the tour\nlist\n\n  detail 2  \nback\r\nrotate landscape-left\ntap-label Settings\n"
                                 "search  Nordre Land \npick 3\nmove 2  1\nmap-type\npage 4\nposition\nlocate\n");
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
        {Kind::Screen, 0, "position", 13},
        {Kind::Screen, 0, "locate", 14},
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
        // The driver's commands, read as the driver reads them, before any step runs.
        {"list\ntap 10", "tour line 2: Command \"tap 10\": takes two numbers"},
        {"tap 10 south", "tour line 1: Command \"tap 10 south\": takes two numbers"},
        {"tap 10 inf", "tour line 1: Command \"tap 10 inf\": takes two numbers"},
        {"tap\t10 20", "tour line 1: Command \"tap\\t10 20\": unknown command"},
        {"list\n\nrotate sideways",
         "tour line 3: Command \"rotate sideways\": takes portrait, upside-down, landscape-left, landscape-right, face-up or face-down"},
        {"rotate portrait now",
         "tour line 1: Command \"rotate portrait now\": takes portrait, upside-down, landscape-left, landscape-right, face-up or face-down"},
        {"open", "tour line 1: Command \"open\": needs an argument"},
        {"type", "tour line 1: Command \"type\": needs an argument"},
        {"tap-label", "tour line 1: Command \"tap-label\": needs an argument"},
        {"background now", "tour line 1: Command \"background now\": takes no argument"},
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
    EXPECT_EQ(names(defaultTour({"Oslo", "Bergen"})),
        (std::vector<std::string>{"01-list.png", "02-search.png", "03-pick-1.png", "04-favourite.png", "05-warnings.png",
            "06-list.png", "07-detail-1.png", "08-favourite.png", "09-detail-2.png", "10-back.png", "11-delete-1.png",
            "12-detail-1.png", "13-texts.png", "14-list.png", "15-detail-1.png", "16-meteogram.png", "17-rotate.png",
            "18-list.png", "19-settings.png", "20-list.png"}));
    EXPECT_EQ(names(defaultTour({"Oslo", "Bergen"}, true)),
        (std::vector<std::string>{"01-list.png", "02-search.png", "03-pick-1.png", "04-warnings.png", "05-list.png",
            "06-edit.png", "07-move-1-2.png", "08-delete-2.png", "09-done.png", "10-search.png", "11-pick-1.png",
            "12-detail-1.png", "13-detail-2.png", "14-page-1.png", "15-page-2.png", "16-page-3.png", "17-map.png",
            "18-map-type.png", "19-hide-master.png", "20-list.png", "21-settings.png", "22-time-zones.png", "23-list.png"}));
    // A pad run of one place has no second row to move: its place is removed and searched again.
    EXPECT_EQ(names(defaultTour({"Tromsø"}, true)).at(6), "07-delete-1.png");
    // Without places there is nothing to search for, pick, open or remove.
    EXPECT_EQ(names(defaultTour({})),
        (std::vector<std::string>{"01-list.png", "02-warnings.png", "03-list.png", "04-list.png", "05-settings.png", "06-list.png"}));
    EXPECT_EQ(names(defaultTour({}, true)),
        (std::vector<std::string>{"01-list.png", "02-warnings.png", "03-list.png", "04-list.png", "05-settings.png",
            "06-time-zones.png", "07-list.png"}));
    EXPECT_EQ(screenFileName(11, {Kind::DriverCommand, 0, "type ../../x", 1}), "12-type.png");
    // A device with a position: the phone's settings turn the position forecast on before the last
    // list, and the pad locates its map.
    const std::vector<std::string> phone = names(defaultTour({"Oslo", "Bergen"}, false, true));
    EXPECT_EQ(std::vector<std::string>(phone.end() - 3, phone.end()),
        (std::vector<std::string>{"19-settings.png", "20-position.png", "21-list.png"}));
    const std::vector<std::string> pad = names(defaultTour({"Oslo", "Bergen"}, true, true));
    EXPECT_EQ(std::vector<std::string>(pad.begin() + 16, pad.begin() + 19),
        (std::vector<std::string>{"17-map.png", "18-locate.png", "19-map-type.png"}));
    EXPECT_EQ(pad.size(), 24u);
    // Without places no favourite was chosen to switch the position forecast off.
    EXPECT_EQ(names(defaultTour({}, false, true)), names(defaultTour({})));
}

// What is said of a step names where it was written; the default tour's steps, written nowhere,
// were all "tour line 0". They are numbered, and named as their pictures are.
TEST(WeatherTour, EachStepSaysWhereItComesFrom)
{
    const auto steps = parseTour("list\n\n# a comment\nrotate landscape-left\npage 2\n");
    ASSERT_TRUE(steps.ok());
    EXPECT_EQ(whereStepIs(steps->at(0)), "tour line 1");
    EXPECT_EQ(whereStepIs(steps->at(1)), "tour line 4");
    EXPECT_EQ(whereStepIs(steps->at(2)), "tour line 5");
    const std::vector<TourStep> phone = defaultTour({"Oslo"});
    EXPECT_EQ(whereStepIs(phone.at(0)), "default tour step 1 (list)");
    EXPECT_EQ(whereStepIs(phone.at(2)), "default tour step 3 (pick-1)");
    EXPECT_EQ(whereStepIs(phone.at(4)), "default tour step 5 (warnings)");
    const std::vector<TourStep> pad = defaultTour({"Oslo", "Bergen"}, true);
    EXPECT_EQ(whereStepIs(pad.at(6)), "default tour step 7 (move-1-2)");
    for (std::size_t i = 0; i < pad.size(); ++i)
        EXPECT_EQ(pad[i].step, static_cast<int>(i + 1));
}

// The default tour searched for "Bergen" whatever the run's places were, which a forecast server
// that knows no Bergen never finds: it searches for the run's own places, by their names.
TEST(WeatherTour, TheDefaultToursSearchForTheRunsOwnPlaces)
{
    const auto searched = [](const std::vector<TourStep>& steps) {
        std::vector<std::string> texts;
        for (const TourStep& step : steps) {
            if (step.kind == Kind::Screen && step.command == "search")
                texts.push_back(step.text);
        }
        return texts;
    };
    EXPECT_EQ(searched(defaultTour({"Tromsø"})), std::vector<std::string>{"Tromsø"});
    EXPECT_EQ(searched(defaultTour({"Oslo", "Lillehammer"})), std::vector<std::string>{"Lillehammer"});
    // The pad picks the last place, then puts back the first, which its editing removed.
    EXPECT_EQ(searched(defaultTour({"Oslo", "Lillehammer"}, true)), (std::vector<std::string>{"Lillehammer", "Oslo"}));
    EXPECT_EQ(searched(defaultTour({"Tromsø"}, true)), (std::vector<std::string>{"Tromsø", "Tromsø"}));
    EXPECT_TRUE(searched(defaultTour({})).empty());
}

// The default tour counted the places shown: with the first place of a run not found, its
// "detail-1" was the run's second place. A place not shown is left out, and the others keep their
// number in the run.
TEST(WeatherTour, TheDefaultTourLeavesOutAPlaceNotShownAndKeepsTheRunsNumbers)
{
    const auto details = [](const std::vector<TourStep>& steps) {
        std::vector<std::string> names;
        for (const TourStep& step : steps)
            if (step.kind == Kind::Detail || (step.kind == Kind::Screen && step.command == "search"))
                names.push_back(step.kind == Kind::Detail ? stepName(step) : "search " + step.text);
        return names;
    };
    EXPECT_EQ(details(defaultTour({std::nullopt, "Bergen", std::nullopt, "Narvik"})),
        (std::vector<std::string>{"search Narvik", "detail-2", "detail-4", "detail-2", "detail-2"}));
    EXPECT_EQ(details(defaultTour({std::nullopt, "Bergen", "Narvik"}, true)),
        (std::vector<std::string>{"search Narvik", "search Bergen", "detail-2", "detail-3"}));
    // With no place shown there is nothing to search for, pick, open or remove.
    EXPECT_EQ(defaultTour({std::nullopt}), defaultTour({}));
}

} // namespace
} // namespace weather
