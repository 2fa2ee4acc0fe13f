#include "ui/pad/ZELegendBar.h"
#include "ui/pad/ZEMapLegendDocument.h"

#include "Libraries/RoruDev/Color+ZE.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace platform;

namespace {

Data bytes(const std::string& text)
{
    return Data(text.begin(), text.end());
}

// A legend reply for `mapType` with `count` hourly time stamps from 2026-06-01 00:00 UTC.
std::string reply(const std::string& mapType, int count, const std::string& unit = "mm/h")
{
    std::string timestamps;
    for (int i = 0; i < count; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "\"2026-06-%02dT%02d:00:00Z\"", 1 + i / 24, i % 24);
        timestamps += (i ? "," : "") + std::string(text);
    }
    return "{\"" + mapType + "\":{\"legend\":[{\"color\":\"#0000ff\",\"text\":\"0.1\"},"
           "{\"color\":\"#00ff00\",\"text\":\"1\"},{\"color\":\"#ff0000\",\"text\":\"5\"}],"
           "\"timestamps\":[" + timestamps + "],\"unit\":\"" + unit + "\"}}";
}

std::string stamp(int hour)
{
    char text[32];
    std::snprintf(text, sizeof text, "2026-06-%02dT%02d:00:00Z", 1 + hour / 24, hour % 24);
    return text;
}

TEST(ZEMapLegendDocument, KeepsAWindowOfTwentyFourStepsFromTheStartOrForRadarTheEnd)
{
    struct Case {
        std::string mapType;
        int count;
        int firstHour;
        int kept;
        bool selectsLast;
    } const cases[] = {
        {"clouds_precipitation_regional", 30, 0, 24, false},
        {"radar_precipitation_intensity", 30, 6, 24, true},
        {"clouds_precipitation_regional", 24, 0, 24, false},
        {"radar_precipitation_intensity", 24, 0, 24, true},
        {"radar_precipitation_intensity", 25, 1, 24, true},
        {"precipitation_3h_global", 3, 0, 3, false},
        {"precipitation_3h_global", 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        auto document = ZEMapLegendDocument::documentByParsingData(bytes(reply(c.mapType, c.count)), c.mapType);
        ASSERT_TRUE(document.ok()) << c.mapType;
        ASSERT_EQ(document->timestamps.size(), static_cast<std::size_t>(c.kept)) << c.mapType << " " << c.count;
        if (c.kept) {
            EXPECT_EQ(document->timestamps.front(), stamp(c.firstHour)) << c.mapType << " " << c.count;
            EXPECT_EQ(document->timestamps.back(), stamp(c.firstHour + c.kept - 1)) << c.mapType << " " << c.count;
        }
        EXPECT_EQ(document->selectsLastTimestamp, c.selectsLast) << c.mapType;
    }
}

TEST(ZEMapLegendDocument, ReversesTheLegendAndKeepsTheUnit)
{
    auto document = ZEMapLegendDocument::documentByParsingData(bytes(reply("radar_precipitation_intensity", 2)), "radar_precipitation_intensity");
    ASSERT_TRUE(document.ok());
    const std::vector<ZEMapLegendEntry> expected = {{"#ff0000", "5"}, {"#00ff00", "1"}, {"#0000ff", "0.1"}};
    EXPECT_EQ(document->legend, expected);
    EXPECT_EQ(document->unit, "mm/h");
}

TEST(ZEMapLegendDocument, OnlyABodyThatIsNotJSONIsAnError)
{
    EXPECT_FALSE(ZEMapLegendDocument::documentByParsingData(bytes("<html>busy</html>"), "radar_precipitation_intensity").ok());
    EXPECT_FALSE(ZEMapLegendDocument::documentByParsingData(Data(), "radar_precipitation_intensity").ok());

    // JSON without a member for the type, or with members of the wrong kinds, is an empty document.
    for (const std::string& body : {
             std::string(reply("clouds_precipitation_regional", 5)),
             std::string("[1,2,3]"),
             std::string("{\"radar_precipitation_intensity\":{\"legend\":{},\"timestamps\":[1,null,{}],\"unit\":7}}"),
             std::string("{\"radar_precipitation_intensity\":\"none\"}"),
         }) {
        auto document = ZEMapLegendDocument::documentByParsingData(bytes(body), "radar_precipitation_intensity");
        ASSERT_TRUE(document.ok()) << body;
        EXPECT_TRUE(document->legend.empty()) << body;
        EXPECT_TRUE(document->timestamps.empty()) << body;
        EXPECT_EQ(document->unit, "") << body;
    }

    // Entries that lack a colour or a text still take their column; time stamps that are not text are left out.
    auto partial = ZEMapLegendDocument::documentByParsingData(
        bytes("{\"t\":{\"legend\":[{\"text\":\"a\"},{\"color\":\"#fff\"},5],\"timestamps\":[\"x\",2,\"y\"]}}"), "t");
    ASSERT_TRUE(partial.ok());
    const std::vector<ZEMapLegendEntry> expected = {{"", ""}, {"#fff", ""}, {"", "a"}};
    EXPECT_EQ(partial->legend, expected);
    EXPECT_EQ(partial->timestamps, (std::vector<std::string>{"x", "y"}));
}

TEST(ZEMapLegendDocument, LabelTextSplitsABracketedPartOrAppendsTheUnit)
{
    struct Case {
        std::string text;
        std::string unit;
        std::string shown;
    } const cases[] = {
        {"Snow (heavy)", "mm", "Snow \n(heavy)"},
        {"ab(c)(d)", "", "ab\n(c)\n(d)"},
        {"a(b)", "mm", "a(b) mm"},           // a bracket at the second character is not split
        {"(heavy)", "mm", "(heavy) mm"},     // nor one at the first: the unit is appended
        {"5", "mm/h", "5 mm/h"},
        {"5", "", "5"},
        {"", "mm/h", ""},
        {"Sn\xc3\xb8(x)", "", "Sn\xc3\xb8\n(x)"},
        {"\xc3\xb8(x)", "mm", "\xc3\xb8(x) mm"}, // one character, two bytes, before the bracket
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZEMapLegendDocument::labelText(c.text, c.unit), c.shown) << c.text;
}


TEST(ZELegendBar, LaysOutColumnsWithStripsReachingPastBothEnds)
{
    auto bar = View::make<ZELegendBar>(Rect(0, 0, 400, 44));
    const std::vector<ZEMapLegendEntry> three = {{"#ff0000", "5"}, {"#00ff00", "Snow (wet)"}, {"#0000ff", "0.1"}};
    bar->setLegends(three, "mm");

    const auto& subviews = bar->scrollView()->subviews();
    ASSERT_EQ(subviews.size(), 6u);
    std::vector<Rect> strips;
    std::vector<std::string> texts;
    for (const auto& subview : subviews) {
        if (auto label = std::dynamic_pointer_cast<Label>(subview)) {
            texts.push_back(label->text());
            EXPECT_EQ(label->frame().size.height, 34);
            EXPECT_EQ(label->numberOfLines(), 2);
        } else {
            strips.push_back(subview->frame());
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"5 mm", "Snow \n(wet)", "0.1 mm"}));
    ASSERT_EQ(strips.size(), 3u);
    EXPECT_EQ(strips[0], Rect(-600, 34, 686, 10));
    EXPECT_EQ(strips[1], Rect(86, 34, 86, 10));
    EXPECT_EQ(strips[2], Rect(172, 34, 686, 10));
    EXPECT_EQ(subviews[1]->backgroundColor(), colorWithHex("#ff0000"));
    EXPECT_EQ(bar->scrollView()->contentSize(), (Size{258, 44}));
    EXPECT_EQ(bar->scrollView()->contentOffset(), (Point{0, 0}));

    // A single entry's strip reaches only to the left; a new legend replaces the old one.
    bar->setLegends({{"#123456", "1"}}, "");
    ASSERT_EQ(bar->scrollView()->subviews().size(), 2u);
    EXPECT_EQ(bar->scrollView()->subviews()[1]->frame(), Rect(-600, 34, 686, 10));
    EXPECT_EQ(bar->scrollView()->contentSize(), (Size{86, 44}));

    bar->setLegends({}, "mm");
    EXPECT_TRUE(bar->scrollView()->subviews().empty());
    EXPECT_EQ(bar->scrollView()->contentSize(), (Size{0, 44}));
}

// The pad's map bar leaves its legend the detail's width less the two buttons (88 points): upright
// with the list beside the map 359.5 points (447.5 on systems before 9: 359), upright without it
// 680, across with it 615.5, across without it 936. Upright with the list, six 86-point columns
// showed four whole, the fifth a sliver and the sixth not at all. In a narrow window the columns
// shared 120 points as 20 each and the labels ran into each other ("0 m5 mr2 mr1 m"): columns are
// never narrower than the widest label, and the strip scrolls instead.
TEST(ZELegendBar, EveryEntryShowsWholeAtEveryPadWidth)
{
    const std::vector<ZEMapLegendEntry> six = {{"#DC0000", "10"}, {"#FF8C00", "5"}, {"#FFDC00", "2"}, {"#28A028", "1"},
        {"#78D278", "0.5"}, {"#C8F0C8", "0.1"}};
    double widestText = 0;
    for (const ZEMapLegendEntry& entry : six)
        widestText = std::max(widestText, measureText(ZEMapLegendDocument::labelText(entry.text, "mm/h"), {ZELegendBar::labelFont()}).width);
    struct Case {
        double width;
        double column; // 0: as wide as the widest label needs, the strip scrolling
    } const cases[] = {{359.5, 59}, {359, 59}, {615.5, 86}, {680, 86}, {936, 86}, {516, 86}, {515, 85}, {120, 0}, {98.5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        auto bar = View::make<ZELegendBar>(Rect(0, 0, c.width, 44));
        bar->setLegends(six, "mm/h");
        std::vector<Rect> labels;
        for (const auto& subview : bar->scrollView()->subviews())
            if (auto label = std::dynamic_pointer_cast<Label>(subview))
                labels.push_back(label->frame());
        ASSERT_EQ(labels.size(), six.size());
        const double column = labels[0].size.width;
        if (c.column > 0) {
            EXPECT_EQ(column, c.column);
        } else {
            EXPECT_LT(column, ZELegendBar::entryWidth);
            EXPECT_GT(6 * column, c.width) << "the strip scrolls";
        }
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(labels[i].size.width, column) << i;
            EXPECT_GE(labels[i].size.width, widestText) << i;
            EXPECT_GE(labels[i].origin.x, 0) << i;
            EXPECT_LE(labels[i].maxX(), std::max(c.width, bar->scrollView()->contentSize().width)) << i;
            if (i > 0) {
                EXPECT_EQ(labels[i].origin.x, labels[i - 1].maxX()) << i;
            }
        }
        EXPECT_EQ(bar->scrollView()->contentSize().width, 6 * column);
    }

    // Laid out again when the bar's width changes: turned upright with the list shown, and back.
    auto bar = View::make<ZELegendBar>(Rect(0, 0, 615.5, 44));
    bar->setLegends(six, "mm/h");
    const auto lastLabel = [&] {
        std::shared_ptr<Label> last;
        for (const auto& subview : bar->scrollView()->subviews())
            if (auto label = std::dynamic_pointer_cast<Label>(subview))
                last = label;
        return last;
    };
    bar->setFrame(Rect(0, 0, 359.5, 44));
    ASSERT_TRUE(lastLabel());
    EXPECT_EQ(lastLabel()->frame(), Rect(295, 0, 59, 34));
    EXPECT_EQ(lastLabel()->text(), "0.1 mm/h");
    bar->setFrame(Rect(0, 0, 615.5, 44));
    EXPECT_EQ(lastLabel()->frame(), Rect(430, 0, 86, 34));
    EXPECT_EQ(bar->scrollView()->subviews().size(), 12u);
}

} // namespace
