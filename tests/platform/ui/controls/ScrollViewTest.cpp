#include "platform/ui/controls/ScrollView.h"

#include "platform/core/Log.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

class ScrollJournal : public ScrollViewDelegate {
public:
    void scrollViewDidScroll(ScrollView& s) override
    {
        log.push_back(strCat("scroll ", s.contentOffset().x, ",", s.contentOffset().y));
    }
    void scrollViewWillBeginDragging(ScrollView&) override { log.push_back("begin"); }
    void scrollViewDidEndDragging(ScrollView&, bool) override { log.push_back("end"); }
    std::vector<std::string> log;
};

class ScrollViewTest : public ::testing::Test {
protected:
    ScrollViewTest()
    {
        window->makeKeyAndVisible();
        window->addSubview(scroll);
        scroll->setContentSize({300, 1000});
        scroll->setScrollDelegate(journal);
    }
    // A finger from `from` through `to` in window coordinates, lifted there.
    void drag(Point from, Point to)
    {
        const int touch = window->touchDown(from);
        window->touchMove(touch, to);
        window->touchUp(touch, to);
    }

    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::shared_ptr<ScrollView> scroll = ScrollView::make(Rect(10, 40, 300, 400));
    std::shared_ptr<ScrollJournal> journal = std::make_shared<ScrollJournal>();
};

TEST_F(ScrollViewTest, AFingerDragsTheContentWithinItsEdgesAndInsets)
{
    // Too short a move is a tap, not a drag.
    drag({100, 300}, {100, 295});
    EXPECT_TRUE(journal->log.empty());

    drag({100, 300}, {100, 150});
    EXPECT_EQ(journal->log, (std::vector<std::string>{"begin", "scroll 0,150", "end"}));
    EXPECT_FALSE(scroll->isDragging());

    // Past the bottom: kept at content height less the view's height.
    journal->log.clear();
    drag({100, 400}, {100, 50});
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 500}));
    drag({100, 400}, {100, 50});
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 600}));
    // Insets widen the range the finger may reach.
    scroll->setContentInset({20, 0, 30, 0});
    drag({100, 100}, {100, 430});
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 270}));
    drag({100, 100}, {100, 430});
    EXPECT_EQ(scroll->contentOffset(), (Point{0, -20}));
    drag({100, 430}, {100, 50});
    drag({100, 430}, {100, 50});
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 630}));
    // Content narrower than the view does not move sideways.
    drag({200, 200}, {50, 200});
    EXPECT_EQ(scroll->contentOffset().x, 0);

    // Switched off, the finger moves nothing; code still places the offset anywhere.
    scroll->setScrollEnabled(false);
    journal->log.clear();
    drag({100, 400}, {100, 100});
    EXPECT_TRUE(journal->log.empty());
    scroll->setContentOffset({0, 5000});
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 5000}));
}

TEST_F(ScrollViewTest, PagingSettlesOnTheNearestWholePage)
{
    scroll->setContentSize({900, 400}); // three pages side by side
    scroll->setPagingEnabled(true);
    struct Case {
        double fingerMove; // leftwards, in points
        double page;       // where it settles, in pages
    };
    const Case cases[] = {{100, 0}, {160, 1}, {-160, 0}, {280, 1}, {280, 2}, {280, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fingerMove);
        drag({160 + c.fingerMove / 2, 200}, {160 - c.fingerMove / 2, 200});
        EXPECT_EQ(scroll->contentOffset(), (Point{c.page * 300, 0}));
    }
}

TEST_F(ScrollViewTest, ScrollRectToVisibleMovesTheLeastDistance)
{
    scroll->scrollRectToVisible(Rect(0, 500, 10, 50));
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 150}));
    scroll->scrollRectToVisible(Rect(0, 200, 10, 50)); // already shown
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 150}));
    scroll->scrollRectToVisible(Rect(0, 100, 10, 50));
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 100}));
    scroll->scrollRectToVisible(Rect(0, 2000, 10, 50)); // beyond the content: kept inside
    EXPECT_EQ(scroll->contentOffset(), (Point{0, 600}));
}

} // namespace
} // namespace platform
