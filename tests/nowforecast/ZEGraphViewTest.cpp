/*
 * Checks the graph from its pure layout up to the view that shows a forecast. layoutGraph() is
 * called with made-up text metrics, so its frames, tick bars and label rectangles can be worked
 * out by hand. The view tests then follow property writes, some of which request a redraw; the
 * drawing pass runs the layout and stores the frames in the axis records and the content view. The
 * forecast view derives tick counts, intervals and labels from a forecast and hands that forecast
 * to its curve.
 */
#include "nowforecast/ZEGraphView.h"
#include "nowforecast/ZENowGraphView.h"

#include "platform/core/Clock.h"
#include "platform/graphics/GraphicsContext.h"

#include <gtest/gtest.h>

#include <map>

using namespace nowforecast;
using platform::Color;
using platform::Date;
using platform::EdgeInsets;
using platform::Font;
using platform::Rect;
using platform::Size;

namespace {

// Text measured as 6 points per byte and 14.32 high, with widths for named texts.
GraphTextMetrics fixedMetrics(std::map<std::string, double, std::less<>> widths = {})
{
    // The layout gets line height and text size through these two functions, so no real font can
    // shift the expected numbers. An unlisted text such as "30" is 2 * 6 = 12 wide.
    return {
        [](const Font&) { return 14.32; },
        [widths = std::move(widths)](std::string_view text, const Font&) {
            // The map's std::less<> comparator allows this lookup by string_view without building
            // a std::string.
            auto found = widths.find(text);
            return Size{found != widths.end() ? found->second : 6.0 * static_cast<double>(text.size()), 14.32};
        },
    };
}

std::vector<Rect> barRects(const GraphLayout& layout)
{
    std::vector<Rect> rects;
    for (const auto& bar : layout.bars)
        rects.push_back(bar.rect);
    return rects;
}

const GraphLayout::Text* textNamed(const GraphLayout& layout, std::string_view text)
{
    // Gives the first match, or null when the text was not laid out. The pointer leads into the
    // layout, which must therefore outlive it.
    for (const auto& t : layout.texts)
        if (t.text == text)
            return &t;
    return nullptr;
}

TEST(GraphLayoutTest, WorkedExampleRectangleForRectangle)
{
    ZEGraphAxis x;
    x.labelSpacing = 2;
    x.majorTickLength = 4;
    x.majorTickWidth = 1;
    x.insets = {0, 0, 10, 0};
    x.numberOfTicks = 19;
    x.majorInterval = 3;
    x.majorTickLabels = {{0, "now"}, {6, "30"}, {12, "60"}, {18, "90"}};
    x.descriptionText = "min";
    ZEGraphAxis y;
    y.labelSpacing = 4;
    y.majorTickLength = 4;
    y.majorTickWidth = 1;
    y.insets = {0, 0, 0, 10};
    y.numberOfTicks = 4;
    y.majorInterval = 1;
    y.majorTickLabels = {{3, "heavy rain"}};

    // The strip below needs 14.32 + 2 + 4 + 10 = 30.32 and the label column 60.4 + 4 + 4 + 10 =
    // 78.4. With the content insets taken off as well, the content is 300 - 78.4 - 26 = 195.6 wide
    // and 150 - 30.32 - 26 = 93.68 high. Rounding outwards to whole points gives 196 by 94.
    GraphLayout layout = layoutGraph(Rect(0, 0, 300, 150), x, y, EdgeInsets{20, 20, 6, 6},
                                     fixedMetrics({{"heavy rain", 60.4}}));
    EXPECT_EQ(layout.xAxisFrame, Rect(20, 119, 196, 31));
    EXPECT_EQ(layout.yAxisFrame, Rect(221, 20, 79, 94));
    EXPECT_EQ(layout.contentFrame, Rect(20, 20, 196, 94));
    std::vector<Rect> bars = barRects(layout);
    // The x axis bars come first: ticks 0, 3, up to 18 make seven. The four y axis bars follow,
    // starting at index 7.
    ASSERT_EQ(bars.size(), 7u + 4u);
    EXPECT_EQ(bars[0], Rect(20, 119, 1, 4));
    // Nineteen ticks leave 18 steps across the rounded width, so tick 3 is centred at 20 + 3 * 196
    // / 18 = 52.67.
    EXPECT_EQ(bars[1], Rect(52, 119, 1, 4));
    EXPECT_EQ(bars[6], Rect(216, 119, 1, 4));
    // The y axis counts upwards: tick 0 sits at the bottom edge, 20 + 94 = 114, and tick 3 at the
    // top, 20.
    EXPECT_EQ(bars[7], Rect(221, 114, 4, 1));
    EXPECT_EQ(bars[8], Rect(221, 82, 4, 1));
    EXPECT_EQ(bars[10], Rect(221, 20, 4, 1));
    for (const char* label : {"now", "30", "60", "90", "min"}) {
        const GraphLayout::Text* t = textNamed(layout, label);
        ASSERT_TRUE(t) << label;
        // Labels start below the tick and its spacing: 119 + 4 + 2 = 125.
        EXPECT_EQ(t->rect.minY(), 125) << label;
    }
    // The caption lines up with the y axis labels, at 221 + 4 + 4 = 229.
    EXPECT_EQ(textNamed(layout, "min")->rect.minX(), 229);
    // "30" is 12 wide, centred under tick 6 (cx 85.33): integral of x 79.33 to 91.33.
    EXPECT_EQ(textNamed(layout, "30")->rect, Rect(79, 125, 13, 15));
    const GraphLayout::Text* heavy = textNamed(layout, "heavy rain");
    ASSERT_TRUE(heavy);
    EXPECT_EQ(heavy->rect.minX(), 229);
    // The height of 14.32 around 20 runs from 12.84 to 27.16, which rounds outwards to 12 and 28,
    // hence 16 high.
    EXPECT_EQ(heavy->rect, Rect(229, 12, 61, 16)) << "centred on tick 3 (cy 20)";
}

TEST(GraphLayoutTest, TickPlacementTable)
{
    struct Case {
        const char* name;
        long numberOfTicks;
        long majorInterval;
        std::vector<double> barXs;
    };
    // A 100-wide strip from x 0 (no insets, no label column beyond the 10-point tick).
    const Case cases[] = {
        {"no ticks", 0, 5, {}},
        {"one tick at the start", 1, 5, {0}},
        {"two ticks at both ends", 2, 1, {0, 100}},
        {"every fifth of eleven", 11, 5, {0, 50, 100}},
        {"interval 0 draws no tick", 11, 0, {}},
        {"negative interval draws no tick", 11, -2, {}},
        {"negative count draws no tick", -4, 1, {}},
    };
    // Eleven ticks across 100 points lie 10 apart, so every fifth falls on 0, 50 and 100. A single
    // tick has no step to divide by and stays at the start.
    for (const Case& c : cases) {
        ZEGraphAxis x;
        x.numberOfTicks = c.numberOfTicks;
        x.majorInterval = c.majorInterval;
        x.majorTickWidth = 2;
        x.majorTickLabels = {{3, "three"}};
        GraphLayout layout = layoutGraph(Rect(0, 0, 110, 80), x, ZEGraphAxis{}, {}, fixedMetrics());
        std::vector<double> xs;
        // A bar is centred on its tick, so the middle of the 2-wide bar gives back the tick
        // position.
        for (const auto& bar : layout.bars)
            xs.push_back(bar.rect.midX());
        EXPECT_EQ(xs, c.barXs) << c.name;
        EXPECT_FALSE(textNamed(layout, "three")) << c.name << ": no bar at 3, so no label";
    }
}

TEST(GraphLayoutTest, DefaultsAndLabelColumn)
{
    ZEGraphAxis x;
    ZEGraphAxis y;
    GraphLayout plain = layoutGraph(Rect(0, 0, 200, 100), x, y, {}, fixedMetrics());
    EXPECT_EQ(plain.xAxisFrame, Rect(0, 75, 190, 25)) << "strip = 14.32 + 10, integral";
    EXPECT_EQ(plain.yAxisFrame, Rect(190, 0, 10, 76)) << "column = the tick length";
    EXPECT_TRUE(plain.bars.empty());
    ASSERT_EQ(plain.texts.size(), 1u) << "the empty caption only";
    EXPECT_EQ(plain.texts[0].rect.minY(), 0) << "no tick: the caption hangs from the top";

    // A key beyond the ticks still widens the column; of equally long labels the first in map
    // order is measured even when another is wider.
    y.majorTickLabels = {{1, "iiii"}, {2, "WWWW"}, {9, "abcdefgh"}};
    y.numberOfTicks = 3;
    y.majorInterval = 1;
    GraphLayout widened = layoutGraph(Rect(0, 0, 200, 100), x, y, {}, fixedMetrics({{"iiii", 5}, {"WWWW", 50}}));
    // "abcdefgh" is the longest label at 8 * 6 = 48, plus the default tick length of 10. Its key 9
    // lies past the three ticks, so it counts for the width but is not laid out.
    EXPECT_EQ(widened.yAxisFrame.width(), 48 + 10);
    EXPECT_FALSE(textNamed(widened, "abcdefgh"));
    // This leaves two labels of four bytes. Key 1, "iiii", is the one measured, so the width is 5
    // + 10 and not 50 + 10.
    y.majorTickLabels.erase(9);
    GraphLayout sameLength = layoutGraph(Rect(0, 0, 200, 100), x, y, {}, fixedMetrics({{"iiii", 5}, {"WWWW", 50}}));
    EXPECT_EQ(sameLength.yAxisFrame.width(), 5 + 10);
}

TEST(GraphLayoutTest, TooSmallBoundsGiveMagnitudes)
{
    // The default column takes 10 of the 5 points of width and the strip 24.32 of the 10 points of
    // height, which leaves -5 and -14.32.
    GraphLayout layout = layoutGraph(Rect(0, 0, 5, 10), ZEGraphAxis{}, ZEGraphAxis{}, {}, fixedMetrics());
    // R = (0, 0, -5, -14.32): frames take magnitudes, the content the integral of the flipped rectangle.
    EXPECT_EQ(layout.xAxisFrame, Rect(0, -15, 5, 25));
    EXPECT_EQ(layout.yAxisFrame, Rect(-5, 0, 10, 15));
    EXPECT_EQ(layout.contentFrame, Rect(-5, -15, 5, 15));
}

class GraphViewTest : public ::testing::Test {
protected:
    // Runs a drawing pass, so the view no longer asks for one.
    static void draw(platform::View& view) { view.layer()->displayIfNeeded(); }
};

TEST_F(GraphViewTest, PropertyWritesAndRedrawRequests)
{
    auto graph = ZEGraphView::make(Rect(0, 0, 200, 100));
    // Clears any redraw still pending from creation, so the flag read in the loop stems from the
    // write under test.
    draw(*graph);
    struct Case {
        const char* name;
        std::function<void(ZEGraphView&)> write;
        bool redraws;
    };
    // The rows run in order on one view and their effects add up. Rejected fonts and sizes request
    // no redraw, and neither do insets or writes to a whole axis record, while assigning the same
    // content view does.
    const Case cases[] = {
        {"tick colour", [](ZEGraphView& g) { g.setXAxisMajorTickColor(Color(1, 0, 0)); }, true},
        {"label colour", [](ZEGraphView& g) { g.setYAxisMajorTickFontColor(Color(0, 1, 0)); }, true},
        {"font by name", [](ZEGraphView& g) { g.setXAxisMajorTickFont("HelveticaNeue-Bold"); }, true},
        {"unknown font", [](ZEGraphView& g) { g.setXAxisMajorTickFont("NoSuchFace"); }, false},
        {"font size", [](ZEGraphView& g) { g.setYAxisMajorTickFontSize(20); }, true},
        {"impossible size", [](ZEGraphView& g) { g.setYAxisMajorTickFontSize(-1); }, false},
        {"content insets", [](ZEGraphView& g) { g.setContentInsets({1, 2, 3, 4}); }, false},
        {"whole record", [](ZEGraphView& g) { g.setYAxis(g.yAxis()); }, false},
        {"record in place", [](ZEGraphView& g) { g.modifyYAxis([](ZEGraphAxis& a) { a.numberOfTicks = 3; }); }, false},
        {"same content view", [](ZEGraphView& g) { g.setContentView(g.contentView()); }, true},
    };
    for (const Case& c : cases) {
        c.write(*graph);
        EXPECT_EQ(graph->layer()->needsDisplay(), c.redraws) << c.name;
        draw(*graph);
    }
    // These values show that the rejected writes changed nothing: "NoSuchFace" did not replace the
    // bold font, nor -1 the size 20.
    EXPECT_EQ(graph->xAxisMajorTickFont(), "HelveticaNeue-Bold");
    EXPECT_EQ(graph->xAxisMajorTickFontSize(), 12) << "a new name keeps the size";
    EXPECT_EQ(graph->yAxisMajorTickFont(), "System") << "a new size keeps the name";
    EXPECT_EQ(graph->yAxisMajorTickFontSize(), 20);
    EXPECT_EQ(graph->xAxisMajorTickFontColor(), Color::black()) << "the other axis is untouched";
}

TEST_F(GraphViewTest, ContentViewIsShownOnlyOnceAssigned)
{
    auto graph = ZEGraphView::make(Rect(0, 0, 200, 100));
    EXPECT_TRUE(graph->subviews().empty()) << "the default content view is not shown";
    auto other = platform::makeView();
    auto content = platform::makeView();
    graph->setContentView(content);
    graph->addSubview(other);
    // Assigning the same view again is not a no-op: it moves the content above the subview added
    // in between.
    graph->setContentView(content);
    ASSERT_EQ(graph->subviews().size(), 2u);
    EXPECT_EQ(graph->subviews().back(), content) << "put back in front";
    auto replacement = platform::makeView();
    graph->setContentView(replacement);
    EXPECT_FALSE(content->superview());
    draw(*graph);
    graph->setTextMetrics(fixedMetrics());
    // displayIfNeeded() does nothing without a pending request, so one is made here for the new
    // metrics to take effect.
    graph->layer()->setNeedsDisplay();
    draw(*graph);
    // The default axes take 10 points of width and 24.32 of height: 200 - 10 = 190, and 100 -
    // 24.32 = 75.68 rounds up to 76.
    EXPECT_EQ(replacement->frame(), Rect(0, 0, 190, 76)) << "framed by the drawing pass";
    EXPECT_EQ(graph->xAxis().frame, Rect(0, 75, 190, 25));
}

TEST_F(GraphViewTest, HiddenViewWritesNoFrames)
{
    auto graph = ZEGraphView::make(Rect(0, 0, 200, 100));
    graph->setTextMetrics(fixedMetrics());
    graph->setHidden(true);
    platform::ImageRenderer renderer(Size{200, 100});
    // Called directly, so the drawing code itself must notice that the view is hidden. The axis
    // frames then keep their empty default.
    graph->drawRect(graph->bounds());
    EXPECT_EQ(graph->xAxis().frame, Rect());
    EXPECT_EQ(graph->yAxis().frame, Rect());
}

class NowGraphViewTest : public ::testing::Test {
protected:
    NowGraphViewTest()
    {
        graph_ = ZENowGraphView::make(Rect(0, 0, 300, 150));
        // The callback reads nowText_ at each lookup, so a test can change the text after set-up
        // and see it at the next forecast.
        graph_->setLocalizationManager([this](std::string_view key) { return key == "ZECommonNow" ? nowText_ : ""; });
        // Wrapping the key in angle brackets lets the expected texts show which key was looked up
        // and that it came from this table.
        graph_->setMainStringTable([](std::string_view key) { return "<" + std::string(key) + ">"; });
    }
    std::shared_ptr<const NowForecast> forecast(std::size_t count, double step)
    {
        // The points start at the clock's now and lie step seconds apart, with one constant value,
        // since the axes depend on count and spacing.
        Date now = clock_->now();
        std::vector<NowForecastDataPoint> points;
        for (std::size_t i = 0; i < count; ++i)
            points.emplace_back(now.dateByAddingTimeInterval(step * static_cast<double>(i)), 0.5f);
        return std::make_shared<NowForecast>(now, now, std::move(points), now.dateByAddingTimeInterval(1800));
    }

    platform::ScopedManualClock clock_;
    std::string nowText_ = "Now";
    // Declared last and so released first, while the nowText_ that its callback reads still
    // exists.
    std::shared_ptr<ZENowGraphView> graph_;
};

TEST_F(NowGraphViewTest, TickAndLabelTable)
{
    struct Case {
        std::size_t points;
        double step;
        long majorInterval;
        std::map<long, std::string> labels;
    };
    // Labels fall on every second major tick and give whole minutes: with 300 s steps and interval
    // 3, tick 6 is 1800 s, or "30". Tick 2 at 100 s steps is 200 s, and 3.33 is cut to "3". The
    // interval grows from 1 to 2 between seven and eight points.
    const Case cases[] = {
        {2, 600, 1, {{0, "Now"}}},
        {7, 450, 1, {{0, "Now"}, {2, "15"}, {4, "30"}, {6, "45"}}},
        {8, 450, 2, {{0, "Now"}, {4, "30"}}},
        {19, 300, 3, {{0, "Now"}, {6, "30"}, {12, "60"}, {18, "90"}}},
        {3, 100, 1, {{0, "Now"}, {2, "3"}}},
    };
    for (const Case& c : cases) {
        // One view serves all the rows, so labels must be replaced and not merged: the "15" of the
        // seven-point row has to be gone in the next.
        graph_->setNowForecast(forecast(c.points, c.step));
        ZEGraphAxis x = graph_->xAxis();
        EXPECT_EQ(x.numberOfTicks, static_cast<long>(c.points)) << c.points;
        EXPECT_EQ(x.majorInterval, c.majorInterval) << c.points;
        EXPECT_EQ(x.majorTickLabels, c.labels) << c.points;
        EXPECT_EQ(x.majorTickLength, 4.0);
        EXPECT_EQ(x.insets, (EdgeInsets{0, 0, 10, 0}));
        EXPECT_EQ(x.labelSpacing, 2.0);
        EXPECT_EQ(x.descriptionText, "<ZeCommonMinutesShortForm>");
        // The y axis is the same for every forecast: four ticks, with a label on the topmost one,
        // tick 3.
        ZEGraphAxis y = graph_->yAxis();
        EXPECT_EQ(y.numberOfTicks, 4);
        EXPECT_EQ(y.majorInterval, 1);
        EXPECT_EQ(y.insets, (EdgeInsets{0, 0, 0, 10}));
        EXPECT_EQ(y.labelSpacing, 4.0);
        EXPECT_EQ(y.majorTickLabels, (std::map<long, std::string>{{3, "<ZENowForecastHeavyRain>"}}));
    }
    EXPECT_EQ(graph_->contentInsets(), (EdgeInsets{20, 20, 6, 6}));
}

TEST_F(NowGraphViewTest, ForecastReachesTheCurveAndShortForecastsKeepTheAxes)
{
    auto nineteen = forecast(19, 300);
    graph_->setNowForecast(nineteen);
    // Compares pointers: the curve holds the very forecast object that was set, not a copy.
    EXPECT_EQ(graph_->graphContentView()->nowForecast(), nineteen);
    EXPECT_TRUE(graph_->layer()->needsDisplay());

    graph_->setNowForecast(forecast(1, 300));
    EXPECT_EQ(graph_->xAxis().numberOfTicks, 19) << "one point: the axes stay";
    // Null leaves the axes as they were but still reaches the curve, so the two are updated
    // independently.
    graph_->setNowForecast(nullptr);
    EXPECT_EQ(graph_->xAxis().numberOfTicks, 19);
    EXPECT_FALSE(graph_->graphContentView()->nowForecast()) << "the curve loses its forecast";

    nowText_ = "";
    graph_->setNowForecast(forecast(7, 450));
    // An empty text drops the entry from the map instead of storing an empty label.
    EXPECT_EQ(graph_->xAxis().majorTickLabels.count(0), 0u) << "no text for now: no label";
}

TEST_F(NowGraphViewTest, BackgroundReachesTheCurve)
{
    graph_->setBackgroundColor(Color(0.9, 0.9, 1));
    EXPECT_EQ(graph_->graphContentView()->backgroundColor(), Color(0.9, 0.9, 1));
    EXPECT_TRUE(graph_->graphContentView()->clipsToBounds());
    // Unlike the base view, whose default content stays hidden until assigned, this one shows its
    // curve from the start.
    EXPECT_EQ(graph_->subviews().size(), 1u);
}

} // namespace
