#include "Libraries/RoruDev/AIShapeView.h"

#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using platform::Color;

const Color kNormal(1, 0, 0);
const Color kHighlighted(0, 0, 1);

// A narrow upward triangle with its tip at the top of the unit shape: in a 40 x 60 view it spans
// y 14 (tip) to 46 (base) around x 20.
std::shared_ptr<APShape> arrow()
{
    auto shape = std::make_shared<APShape>();
    shape->addVertex({0, 0.4});
    shape->addVertex({0.1, -0.4});
    shape->addVertex({-0.1, -0.4});
    shape->setColor(kNormal);
    return shape;
}

bool sameColor(const Color& a, const Color& b)
{
    return std::abs(a.red - b.red) < 0.05 && std::abs(a.green - b.green) < 0.05 && std::abs(a.blue - b.blue) < 0.05
        && std::abs(a.alpha - b.alpha) < 0.05;
}

TEST(AIShapeViewTest, DrawsTheShapeScaledToTheFrameAndTurned)
{
    auto view = AIShapeView::make(platform::Rect(0, 0, 40, 60));
    view->setShape(arrow());

    struct Probe {
        float rotation;
        int x, y;
        bool filled;
    } probes[] = {
        {0, 20, 24, true},   // towards the tip, at the top
        {0, 20, 44, true},   // the wide base, at the bottom
        {0, 5, 44, false},   // beside the base
        {0, 20, 10, false},  // above the tip
        {static_cast<float>(std::numbers::pi), 20, 36, true},  // turned: the tip at the bottom
        {static_cast<float>(std::numbers::pi), 20, 50, false}, // below the turned tip
        {static_cast<float>(std::numbers::pi), 20, 16, true},  // turned: the base at the top
    };
    for (const Probe& p : probes) {
        view->shape()->setRotation(p.rotation);
        view->setNeedsDisplay();
        platform::Image image = platform::snapshotView(*view, 1.0);
        EXPECT_EQ(sameColor(image.pixel(p.x, p.y), kNormal), p.filled)
            << "rotation " << p.rotation << " at " << p.x << "," << p.y;
    }
}

TEST(AIShapeViewTest, HighlightFillsWithTheHighlightedColourOnlyWhenTheShapeHasOne)
{
    auto view = AIShapeView::make(platform::Rect(0, 0, 40, 60));
    view->setShape(arrow());
    platform::snapshotView(*view, 1.0);

    // Without a highlighted colour nothing drawn changes, so nothing is redrawn.
    view->setHighlighted(true);
    EXPECT_FALSE(view->layer()->needsDisplay());
    EXPECT_TRUE(sameColor(platform::snapshotView(*view, 1.0).pixel(20, 30), kNormal));

    view->setHighlighted(false);
    view->shape()->setHighlightedColor(kHighlighted);
    view->setHighlighted(true);
    EXPECT_TRUE(view->layer()->needsDisplay());
    EXPECT_TRUE(sameColor(platform::snapshotView(*view, 1.0).pixel(20, 30), kHighlighted));

    view->setHighlighted(false);
    EXPECT_TRUE(sameColor(platform::snapshotView(*view, 1.0).pixel(20, 30), kNormal));
}

TEST(AIShapeViewTest, NoShapeOrNoVerticesDrawsNothing)
{
    auto view = AIShapeView::make(platform::Rect(0, 0, 40, 60));
    view->setBackgroundColor(std::nullopt);
    EXPECT_TRUE(platform::snapshotView(*view, 1.0).pixel(20, 30).isClear());

    view->setShape(std::make_shared<APShape>());
    EXPECT_TRUE(view->layer()->needsDisplay());
    EXPECT_TRUE(platform::snapshotView(*view, 1.0).pixel(20, 30).isClear());
}

} // namespace
