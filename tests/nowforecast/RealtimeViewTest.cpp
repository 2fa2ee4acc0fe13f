/*
 * Tests the rain graph from colour parsing to finished pixels. The service turns samples into
 * normalized heights, a gradient with one colour per sample and a closed curve, and the view uses
 * the curve as the gradient's mask. Setting a forecast merely marks the layer for display, so
 * tests must display or snapshot the view before looking at its sublayers. Vertical positions run
 * downward: a smaller y means heavier rain below 1.0, while from 1.0 up a repeating table gives a
 * jagged top.
 */
#include "nowforecast/Color+Ze_no.h"
#include "nowforecast/RealtimeView.h"

#include "platform/core/Clock.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace nowforecast;
using platform::BezierPath;
using platform::Color;
using platform::Date;
using platform::GradientLayer;
using platform::Rect;
using platform::ShapeLayer;

namespace {

// Dates count from the clock in force at the call, so the fixture's manual clock must already be
// installed. A negative staleIn gives a forecast that is already stale.
std::shared_ptr<const NowForecast> forecastOf(const std::vector<float>& values, double staleIn = 1800)
{
    Date now = platform::Clock::current().now();
    std::vector<NowForecastDataPoint> points;
    for (std::size_t i = 0; i < values.size(); ++i)
        points.emplace_back(now.dateByAddingTimeInterval(450.0 * static_cast<double>(i)), values[i]);
    return std::make_shared<NowForecast>(now, now, std::move(points), now.dateByAddingTimeInterval(staleIn));
}

// Here x is the sample index and y the raw amount of rain. Scaling to the view happens later, in
// the service.
std::vector<Point> graphPoints(const std::vector<double>& values)
{
    std::vector<Point> points;
    for (std::size_t i = 0; i < values.size(); ++i)
        points.push_back({static_cast<double>(i), values[i]});
    return points;
}

// The end points of the path's line and curve elements, in order.
std::vector<Point> endPoints(const BezierPath& path)
{
    std::vector<Point> ends;
    // The opening move counts too, while the closing element has no points and is passed over.
    for (const auto& e : path.elements())
        if (!e.points.empty())
            ends.push_back(e.points.back());
    return ends;
}

TEST(ColorWithHexStringTest, ReadsLikeTheNumberScanner)
{
    struct Case {
        const char* text;
        Color expected;
    };
    // The colour is the low three bytes of the number read, which is why "fff" has no red and 15
    // for green. Nine digits do not fit in 32 bits, and the saturated number has those bytes all
    // set, giving white.
    const Case cases[] = {
        {"#007ecc", Color(0, 126 / 255.0, 204 / 255.0)},
        {"007ecc", Color(0, 126 / 255.0, 204 / 255.0)},
        {"##007ecc", Color(0, 126 / 255.0, 204 / 255.0)},
        {" #007ecc", Color::black()},              // blanks are not skipped
        {"fff", Color(0, 15 / 255.0, 1)},          // no three-digit shorthand
        {"80ff0000", Color(1, 0, 0)},              // the top byte is not alpha
        {"0000ffzz", Color(0, 0, 1)},              // reading stops at the first non-digit
        {"0x00ff00", Color(0, 1, 0)},              // the scanner's prefix
        {"123456789", Color::white()},             // overflow saturates
        {"ffffffffffffffffffffff", Color::white()},
        {"", Color::black()},
        {"#", Color::black()},
        {"xyz", Color::black()},
        {"2270bb", Color(0x22 / 255.0, 0x70 / 255.0, 0xbb / 255.0)},
    };
    for (const Case& c : cases) {
        Color color = colorWithHexString(c.text);
        EXPECT_NEAR(color.red, c.expected.red, 1e-12) << c.text;
        EXPECT_NEAR(color.green, c.expected.green, 1e-12) << c.text;
        EXPECT_NEAR(color.blue, c.expected.blue, 1e-12) << c.text;
        EXPECT_EQ(color.alpha, 1.0) << c.text;
    }
}

TEST(RealtimeWeatherServiceTest, NormalizedHeights)
{
    RealtimeWeatherService service;
    const double jagged[] = {8, 3, 5, 10, 14, 2, 3, 5, 10, 2, 3, 6, 2};
    // Values start at 1.0, so each height comes from the table. Going through 26 indices shows
    // that it repeats after 13 samples.
    for (int i = 0; i < 26; ++i) {
        Point p = service.normalizedPoint({static_cast<double>(i), 1.0 + i});
        EXPECT_DOUBLE_EQ(p.x, i);
        EXPECT_DOUBLE_EQ(p.y, jagged[i % 13] / 100.0) << "sample " << i;
    }
    // Below 1.0 the height is one minus the value, measured from the top: a dry sample lies at
    // 1.0, the bottom, and 0.25 lies at 0.75.
    EXPECT_DOUBLE_EQ(service.normalizedPoint({4, 0.0}).y, 1.0);
    EXPECT_DOUBLE_EQ(service.normalizedPoint({4, 0.25}).y, 0.75);
    EXPECT_NEAR(service.normalizedPoint({4, 0.99}).y, 0.01, 1e-12);
    // Indices no drawing produces still give a height from the table.
    for (double odd : {-3.0, std::numeric_limits<double>::quiet_NaN(), 1e300}) {
        double y = service.normalizedPoint({odd, 2.0}).y;
        // These limits are the table's smallest and largest entries divided by 100.
        EXPECT_GE(y, 0.02);
        EXPECT_LE(y, 0.14);
    }
}

TEST(RealtimeWeatherServiceTest, ColourStopPerSampleByLevel)
{
    RealtimeWeatherService service;
    // The values sit on and just below the level borders at 0.4 and 1.0. A negative amount gets
    // the lightest colour, as does a trace.
    const std::vector<double> values{0.05, -1.0, 0.1, 0.39, 0.4, 0.99, 1.0, 7.0};
    const char* app[] = {"#007ecc", "#007ecc", "#007ecc", "#007ecc", "#0062bf", "#0062bf", "#004ab3", "#004ab3"};
    const char* widget[] = {"#8fc5ff", "#8fc5ff", "#8fc5ff", "#8fc5ff", "#6bb3ff", "#6bb3ff", "#4696eb", "#4696eb"};
    for (auto [appearance, palette] : {std::pair{PrecipitationAppearance::App, app},
                                       std::pair{PrecipitationAppearance::Widget, widget}}) {
        auto layer = service.gradientLayer(graphPoints(values), appearance);
        // A default size, which the view replaces with its own bounds.
        EXPECT_EQ(layer->frame(), Rect(0, 0, 200, 50));
        EXPECT_EQ(layer->startPoint(), (Point{0, 0}));
        // The gradient runs from left to right, in the direction of time.
        EXPECT_EQ(layer->endPoint(), (Point{1, 0}));
        ASSERT_EQ(layer->colors().size(), values.size());
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(layer->colors()[i], colorWithHexString(palette[i])) << "value " << values[i];
    }
}

TEST(RealtimeWeatherServiceTest, PathThroughDrawingPoints)
{
    RealtimeWeatherService service;
    // Five points across 120 lie 30 apart, and a height of 100 turns the normalized values
    // straight into percent. The 0.01 would land at 99 and is lifted to 97, and the 0.999 would
    // land at 0.1 and is lowered to 3.
    const Rect rect(0, 0, 120, 100);
    // Dry, a trace, moderate, heavy (sample 3: 10 % below the top), a value at the top clamp.
    BezierPath path = service.path(rect, graphPoints({0.0, 0.01, 0.5, 3.0, 0.999}));
    std::vector<Point> ends = endPoints(path);
    ASSERT_EQ(ends.size(), 7u) << "move, line to the first point, four curves, line down";
    EXPECT_EQ(ends[0], (Point{0, 100}));
    EXPECT_EQ(ends[1], (Point{0, 103})) << "a dry sample lies below the bottom edge";
    EXPECT_EQ(ends[2], (Point{30, 97})) << "a trace stays 3 points inside the bottom";
    EXPECT_EQ(ends[3], (Point{60, 50}));
    EXPECT_EQ(ends[4], (Point{90, 10}));
    EXPECT_EQ(ends[5], (Point{120, 3})) << "raised to 3 points below the top";
    EXPECT_EQ(ends[6], (Point{120, 100}));
    EXPECT_EQ(path.elements().back().type, BezierPath::Element::Type::Close);
    // The first curve's handles are the Catmull-Rom ones: a + (b - prev)/6 and b - (next - a)/6.
    const auto& first = path.elements()[2];
    ASSERT_EQ(first.type, BezierPath::Element::Type::CurveTo);
    // There is no point before the first, so the first point also serves as prev and the handle is
    // a sixth of the way to the second.
    EXPECT_NEAR(first.points[0].x, 0 + (30 - 0) / 6.0, 1e-9);
    EXPECT_NEAR(first.points[0].y, 103 + (97 - 103) / 6.0, 1e-9);
    EXPECT_NEAR(first.points[1].x, 30 - (60 - 0) / 6.0, 1e-9);
    EXPECT_NEAR(first.points[1].y, 97 - (50 - 103) / 6.0, 1e-9);
}

TEST(RealtimeWeatherServiceTest, DegenerateInputGivesAnEmptyPath)
{
    RealtimeWeatherService service;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(service.path(Rect(0, 0, 100, 50), {}).isEmpty());
    EXPECT_TRUE(service.path(Rect(0, 0, 100, 50), graphPoints({0.5})).isEmpty());
    // Two points are still too few: a curve needs at least three. In the next case a single NaN
    // empties the whole path instead of leaving a gap.
    EXPECT_TRUE(service.path(Rect(0, 0, 100, 50), graphPoints({0.5, 0.7})).isEmpty());
    EXPECT_TRUE(service.path(Rect(0, 0, 100, 50), graphPoints({0.5, nan, 0.7})).isEmpty());
    // A zero-size rectangle still makes a finite path.
    BezierPath flat = service.path(Rect(0, 0, 0, 0), graphPoints({0.5, 0.5, 0.5}));
    for (const Point& p : endPoints(flat)) {
        EXPECT_TRUE(std::isfinite(p.x));
        EXPECT_TRUE(std::isfinite(p.y));
    }
}

class RealtimeViewTest : public ::testing::Test {
protected:
    std::shared_ptr<RealtimeView> drawn(const std::vector<float>& values)
    {
        auto view = RealtimeView::make(Rect(0, 0, 120, 60));
        view->setNowForecast(forecastOf(values));
        // Display is forced here because the gradient is made while drawing, not when the forecast
        // is set.
        view->layer()->displayIfNeeded();
        return view;
    }
    std::vector<std::shared_ptr<GradientLayer>> gradients(const RealtimeView& view)
    {
        std::vector<std::shared_ptr<GradientLayer>> found;
        // Goes through the actual sublayers instead of asking the view, so a leftover gradient
        // from an earlier drawing would be found.
        for (const auto& sub : view.layer()->sublayers())
            if (auto g = std::dynamic_pointer_cast<GradientLayer>(sub))
                found.push_back(g);
        return found;
    }

    static const RealtimeWeatherService& view_service()
    {
        static const RealtimeWeatherService service;
        return service;
    }

    platform::ScopedManualClock clock_;
};

TEST_F(RealtimeViewTest, OneMaskedGradientReplacedOnEachRedraw)
{
    auto view = drawn(std::vector<float>(13, 0.5f));
    auto first = view->gradientLayer();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frame(), view->bounds());
    // One colour for each of the thirteen samples.
    EXPECT_EQ(first->colors().size(), 13u);
    auto mask = std::dynamic_pointer_cast<ShapeLayer>(first->mask());
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->frame(), view->bounds());
    // A mask works by its alpha, so an opaque fill lets the gradient through wherever the path
    // covers it.
    EXPECT_EQ(mask->fillColor(), Color::black());
    ASSERT_TRUE(mask->path());
    EXPECT_FALSE(mask->path()->isEmpty());

    view->setNowForecast(view->nowForecast());
    EXPECT_TRUE(view->layer()->needsDisplay()) << "the same forecast again is drawn again";
    view->layer()->displayIfNeeded();
    auto layers = gradients(*view);
    ASSERT_EQ(layers.size(), 1u);
    // Holding on to the first layer keeps it alive, so its address cannot be reused and the
    // comparison proves that a new layer was made.
    EXPECT_NE(layers[0], first);
    EXPECT_EQ(view->gradientLayer(), layers[0]);
}

TEST_F(RealtimeViewTest, NothingValidToDrawRemovesTheCurve)
{
    struct Case {
        const char* name;
        std::shared_ptr<const NowForecast> forecast;
    };
    const Case cases[] = {
        {"no forecast", nullptr},
        {"stale forecast", forecastOf({0.5f, 0.5f, 0.5f}, -1)},
        {"no samples", forecastOf({})},
    };
    for (const Case& c : cases) {
        // A curve is drawn first in each case, so the empty result shows that it was removed and
        // not merely never made.
        auto view = drawn({0.5f, 0.8f, 0.5f});
        ASSERT_EQ(gradients(*view).size(), 1u);
        view->setNowForecast(c.forecast);
        view->layer()->displayIfNeeded();
        EXPECT_TRUE(gradients(*view).empty()) << c.name;
        EXPECT_FALSE(view->gradientLayer()) << c.name;
    }
}

TEST_F(RealtimeViewTest, AppearanceChangeRedrawsWithTheOtherPalette)
{
    auto view = drawn({0.5f, 0.5f, 0.5f});
    view->setPrecipitationAppearance(PrecipitationAppearance::Widget);
    EXPECT_TRUE(view->layer()->needsDisplay());
    view->layer()->displayIfNeeded();
    ASSERT_TRUE(view->gradientLayer());
    // An amount of 0.5 is in the middle level, so this is the widget palette's middle colour.
    EXPECT_EQ(view->gradientLayer()->colors().front(), colorWithHexString("#6bb3ff"));
}

TEST_F(RealtimeViewTest, JaggedTopIsFittedBackIntoTheView)
{
    // From moderate straight to heavy: the curve's handles swing above the top edge.
    const std::vector<float> values{0.0f, 0.5f, 5.0f, 5.0f, 5.0f, 5.0f};
    std::vector<double> raw(values.begin(), values.end());
    // In a height of 60 the samples at index 1, 2 and 3 lie at y = 30, 3 and 6. The handle leaving
    // index 2 is then at 3 + (6 - 30) / 6 = -1, above the top edge, and the bounds include
    // handles.
    const double rawTop = view_service().path(Rect(0, 0, 120, 60), graphPoints(raw)).bounds().minY();
    // Makes sure the input really overshoots; otherwise the checks on the fitted path would prove
    // nothing.
    ASSERT_LT(rawTop, -0.5);
    auto view = drawn(values);
    auto mask = std::dynamic_pointer_cast<ShapeLayer>(view->gradientLayer()->mask());
    ASSERT_TRUE(mask && mask->path());
    Rect box = mask->path()->bounds();
    EXPECT_GT(box.minY(), rawTop);
    EXPECT_GT(box.minY(), -1.0) << "less than a point reaches above the view";
    EXPECT_NEAR(box.midX(), 60, 1e-9) << "centred across the view";
}

TEST_F(RealtimeViewTest, PixelsShowTheGradientOnlyUnderTheCurve)
{
    // Light at the left, heavy at the right: the colour changes across, and the area above the
    // curve stays clear.
    auto view = RealtimeView::make(Rect(0, 0, 120, 60));
    view->setNowForecast(forecastOf({0.2f, 0.2f, 0.2f, 0.5f, 0.5f, 0.5f}));
    // The snapshot draws the view itself, so no separate display call is needed.
    platform::Image image = platform::snapshotView(*view, 1.0);
    // Row 58 is close to the bottom and under the curve at both ends. The columns stay near the
    // edges, away from the colour change between the third and fourth samples at x = 48 and x =
    // 72.
    Color left = image.pixel(2, 58);
    Color right = image.pixel(117, 58);
    Color levelLight = colorWithHexString("#007ecc");
    Color levelModerate = colorWithHexString("#0062bf");
    // Red is left out because it is zero in both colours.
    EXPECT_NEAR(left.green, levelLight.green, 0.02);
    EXPECT_NEAR(left.blue, levelLight.blue, 0.02);
    EXPECT_NEAR(right.green, levelModerate.green, 0.02);
    EXPECT_NEAR(right.blue, levelModerate.blue, 0.02);
    EXPECT_GT(left.alpha, 0.99);
    // Row 40 tells the two halves apart: an amount of 0.2 puts the curve at 0.8 * 60 = 48, below
    // this row, and 0.5 puts it at 30, above it.
    EXPECT_LT(image.pixel(2, 40).alpha, 0.01) << "above the light part of the curve (y = 48)";
    EXPECT_GT(image.pixel(117, 40).alpha, 0.99) << "under the moderate part (y = 30)";
    EXPECT_LT(image.pixel(117, 20).alpha, 0.01) << "above it";
}

TEST_F(RealtimeViewTest, DryForecastShowsNothing)
{
    auto view = RealtimeView::make(Rect(0, 0, 120, 60));
    view->setNowForecast(forecastOf(std::vector<float>(13, 0.0f)));
    platform::Image image = platform::snapshotView(*view, 1.0);
    // A dry forecast is still valid, so the gradient exists with all its colours. Nothing shows
    // because the curve runs 3 points below the bottom edge, at y = 63.
    ASSERT_TRUE(view->gradientLayer());
    EXPECT_EQ(view->gradientLayer()->colors().size(), 13u);
    // Samples a coarse grid over the view instead of testing every pixel.
    for (int x = 0; x < 120; x += 7)
        for (int y = 0; y < 60; y += 5)
            ASSERT_LT(image.pixel(x, y).alpha, 0.01) << x << "," << y;
}

} // namespace
