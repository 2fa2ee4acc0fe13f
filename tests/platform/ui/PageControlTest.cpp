/*
 * Drives a page control through real window taps, then reads its page, its events and its drawn
 * dots. The fixture places it near the bottom of a window and records the current page at each
 * value-changed event, so user changes can be told from silent ones.
 */
#include "platform/ui/PageControl.h"

#include "platform/ui/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

class PageControlTest : public ::testing::Test {
protected:
    PageControlTest()
    {
        window->makeKeyAndVisible();
        // Black behind the control lets the green channel alone tell whether a dot is drawn.
        window->setBackgroundColor(Color::black());
        window->addSubview(pages);
        pages->addAction([this](Control&) { seen.push_back(pages->currentPage()); }, ControlEventValueChanged);
    }

    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::shared_ptr<PageControl> pages = PageControl::make(Rect(0, 400, 320, 37));
    std::vector<int> seen;
};

TEST_F(PageControlTest, TapsEitherSideMoveOnePageWithinTheRange)
{
    pages->setNumberOfPages(3);
    struct Step {
        double x;
        // The control's middle is x = 160: taps right of it go forward, taps left go back, and
        // both stop at the ends.
        int page;
    } steps[] = {{100, 0}, {250, 1}, {250, 2}, {250, 2}, {20, 1}};
    for (const Step& step : steps) {
        window->tap({step.x, 418});
        EXPECT_EQ(pages->currentPage(), step.page) << step.x;
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1})) << "taps that change nothing send nothing";

    pages->setCurrentPage(9);
    EXPECT_EQ(pages->currentPage(), 2);
    // Removing pages pulls the current page back to the new last index, 1.
    pages->setNumberOfPages(2);
    EXPECT_EQ(pages->currentPage(), 1);
}

TEST_F(PageControlTest, SinglePageHidesOnlyWhenAsked)
{
    pages->setNumberOfPages(1);
    pages->setCurrentPageIndicatorTintColor(Color::fromRGB(0x00FF00));
    // The current page's dot (page 0), wherever the dots are centred.
    const auto probe = [&] {
        // A null target converts to window coordinates, which match snapshot pixels at scale 1.
        const Rect dot = pages->convertRectToView(pages->rectForPage(0), nullptr);
        return window->snapshot(1).pixel(static_cast<int>(dot.midX()), static_cast<int>(dot.midY()));
    };
    EXPECT_GT(probe().green, 0.9);
    EXPECT_NE(window->hitTest({160, 418}, nullptr), window);

    pages->setHidesForSinglePage(true);
    EXPECT_LT(probe().green, 0.1);
    // The hidden control also stops taking touches, so they fall through to the window.
    EXPECT_EQ(window->hitTest({160, 418}, nullptr), window);
    pages->setNumberOfPages(2);
    EXPECT_GT(probe().green, 0.9);
    EXPECT_EQ(PageControl::sizeForNumberOfPages(3), (Size{3 * 7 + 2 * 9, 37}));
}

} // namespace
} // namespace platform
