/*
 * Tests a row of segments through taps, edits from code, measured widths and drawn pixels. The
 * fixture puts a 300-point control with four titles in a window and records the selected index
 * each time a value-changed action runs. Taps are aimed by asking the control for a segment's
 * rectangle and converting its centre to window coordinates. The drawing tests take one snapshot
 * of the whole window and sample it at positions derived from those same rectangles.
 */
#include "platform/ui/controls/SegmentedControl.h"

#include "platform/core/Log.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

class SegmentedControlTest : public ::testing::Test {
protected:
    SegmentedControlTest()
    {
        window->makeKeyAndVisible();
        control->setFrame(Rect(10, 10, 300, 29));
        window->addSubview(control);
        // Reads the index while the action is running. In momentary mode that is the one time the
        // tapped segment can be seen, as the selection is gone once the tap ends.
        control->addAction([this](Control&) { seen.push_back(control->selectedSegmentIndex()); },
                           ControlEventValueChanged);
    }
    // Taps the middle of `segment`.
    void tapSegment(int segment)
    {
        // The rectangle is in the control's own coordinates, so its centre must be converted
        // before the window can use it.
        const Rect area = control->rectForSegmentAtIndex(segment);
        window->tap(control->convertPointToView({area.midX(), area.midY()}, nullptr));
    }

    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::shared_ptr<SegmentedControl> control = SegmentedControl::make({"Overview", "Hour", "Long term", "Map"});
    std::vector<int> seen; // selectedSegmentIndex as each value-changed action saw it
    ScopedLogCapture logs;
};

TEST_F(SegmentedControlTest, TapsSelectAndSendValueChangedByMode)
{
    // `seen` lists what the actions read during the tap, and `selectedAfter` what remains once it
    // is over. In the momentary rows they differ: the action sees 1, yet no segment stays
    // selected, which is why a repeated tap on the same segment is reported again.
    struct Case {
        const char* name;
        bool momentary;
        int selectedBefore;
        int tapped;
        int selectedAfter;
        std::vector<int> seen;
    } cases[] = {
        {"new segment", false, 0, 2, 2, {2}},
        {"from none", false, kSegmentedControlNoSegment, 3, 3, {3}},
        {"same segment sends nothing", false, 1, 1, 1, {}},
        {"momentary", true, kSegmentedControlNoSegment, 1, kSegmentedControlNoSegment, {1}},
        {"momentary same segment again", true, kSegmentedControlNoSegment, 1, kSegmentedControlNoSegment, {1}},
    };
    for (const Case& c : cases) {
        control->setMomentary(c.momentary);
        control->setSelectedSegmentIndex(c.selectedBefore);
        // Cleared after the setup calls, so that the list holds just what the tap itself causes.
        seen.clear();
        tapSegment(c.tapped);
        EXPECT_EQ(control->selectedSegmentIndex(), c.selectedAfter) << c.name;
        EXPECT_EQ(seen, c.seen) << c.name;
    }

    // A disabled segment takes no tap; a finger that slides off to another segment picks that one.
    control->setMomentary(false);
    control->setSelectedSegmentIndex(0);
    control->setEnabledForSegment(false, 3);
    seen.clear();
    tapSegment(3);
    EXPECT_EQ(control->selectedSegmentIndex(), 0);
    const Rect first = control->rectForSegmentAtIndex(1), second = control->rectForSegmentAtIndex(2);
    const int touch = window->touchDown(control->convertPointToView({first.midX(), first.midY()}, nullptr));
    window->touchUp(touch, control->convertPointToView({second.midX(), second.midY()}, nullptr));
    // The single entry covers both steps: the tap on disabled segment 3 added nothing, and the
    // slide reported the segment where the finger lifted, not where it landed.
    EXPECT_EQ(seen, std::vector<int>{2});
}

TEST_F(SegmentedControlTest, EditingSegmentsKeepsTheSelectionOnItsSegment)
{
    control->setSelectedSegmentIndex(2); // "Long term"
    // Inserting before the selection pushes "Long term" from 2 to 3, and the selected index moves
    // with it.
    control->insertSegmentWithTitle("Radar", 0);
    EXPECT_EQ(control->selectedSegmentIndex(), 3);
    // An index past the end is brought back to the end: there are five segments at this point, so
    // "Last" lands at 5.
    control->insertSegmentWithTitle("Last", 99);
    EXPECT_EQ(control->titleForSegmentAtIndex(5), "Last");
    // Removes "Overview", which sits before the selection, so the index drops from 3 back to 2 on
    // the same title.
    control->removeSegmentAtIndex(1);
    EXPECT_EQ(control->selectedSegmentIndex(), 2);
    EXPECT_EQ(control->titleForSegmentAtIndex(2), "Long term");
    // Removing the selected segment leaves no selection; it does not pass to the neighbour that
    // takes over index 2.
    control->removeSegmentAtIndex(2);
    EXPECT_EQ(control->selectedSegmentIndex(), kSegmentedControlNoSegment);

    // Out of range: logged, nothing changes, getters answer empty.
    control->setSelectedSegmentIndex(1);
    // An out-of-range index is ignored, not clamped as it is for insertion, so segment 1 stays
    // selected.
    control->setSelectedSegmentIndex(17);
    control->setTitle("x", -2);
    EXPECT_EQ(control->selectedSegmentIndex(), 1);
    EXPECT_EQ(control->titleForSegmentAtIndex(17), "");
    EXPECT_FALSE(control->imageForSegmentAtIndex(-1));
    EXPECT_TRUE(logs.contains("segment 17 is out of range"));

    // An image replaces the title.
    ImageRenderer renderer({10, 10});
    control->setImage(renderer.image(), 0);
    EXPECT_EQ(control->titleForSegmentAtIndex(0), "");
    EXPECT_TRUE(control->imageForSegmentAtIndex(0));
    control->removeAllSegments();
    EXPECT_EQ(control->numberOfSegments(), 0);
    EXPECT_EQ(control->selectedSegmentIndex(), kSegmentedControlNoSegment);
}

TEST_F(SegmentedControlTest, FixedWidthsLeaveTheRestToTheOthers)
{
    // Segment 0 takes 120 of the 300 points and the other three share the remaining 180, 60 each.
    // The last one must still end exactly at 300.
    control->setWidth(120, 0);
    EXPECT_EQ(control->rectForSegmentAtIndex(0).width(), 120);
    EXPECT_EQ(control->rectForSegmentAtIndex(1).width(), 60);
    EXPECT_EQ(control->rectForSegmentAtIndex(3).maxX(), 300);
    // Points on either side of the edge at 120 fall in different segments, and 301 is past the
    // control's right end.
    EXPECT_EQ(control->segmentAtPoint({119, 10}), 0);
    EXPECT_EQ(control->segmentAtPoint({121, 10}), 1);
    EXPECT_EQ(control->segmentAtPoint({301, 10}), kSegmentedControlNoSegment);
    // The natural size gives every flexible segment the widest content.
    const Size natural = control->intrinsicContentSize();
    EXPECT_EQ(natural.height, 29);
    // The fixed segment adds its 120, and each of the three flexible ones must be wider than the
    // bare text of the longest title, leaving room for padding.
    EXPECT_GT(natural.width, 120 + 3 * measureText("Long term", {Font::systemFont(13)}).width);
}

TEST_F(SegmentedControlTest, SelectedSegmentIsFilledWithTheTint)
{
    control->setTintColor(Color::fromRGB(0xFF0000));
    control->setSelectedSegmentIndex(1);
    const Image shot = window->snapshot(1);
    // Near the bottom-left corner of each segment, clear of the titles.
    auto probe = [&](int segment) {
        // Four points in from the left and up from the bottom lands inside the segment but away
        // from its centred title, so the pixel shows the fill or its absence.
        const Rect area = control->convertRectToView(control->rectForSegmentAtIndex(segment), nullptr);
        return shot.pixel(static_cast<int>(area.minX()) + 4, static_cast<int>(area.maxY()) - 4);
    };
    EXPECT_GT(probe(1).red, 0.9);
    EXPECT_LT(probe(1).green, 0.1);
    // The window has no background colour in this test, so a clear segment shows up as low alpha.
    EXPECT_LT(probe(2).alpha, 0.1) << "unselected segments stay clear";
}

// A white control on a blue bar, as in the application's navigation bars: the selected title must
// show as the bar's blue through the white fill, not white on white.
TEST_F(SegmentedControlTest, TheSelectedTitleShowsWhatLiesBehind)
{
    window->setBackgroundColor(Color::fromRGB(0x0000FF));
    control->setTintColor(Color::white());
    control->setSelectedSegmentIndex(0);
    const Image shot = window->snapshot(1);
    // The inset keeps the control's outline and the neighbouring segment out of the count.
    const Rect area = control->convertRectToView(control->rectForSegmentAtIndex(0), nullptr).insetBy(3, 3);
    int blue = 0, white = 0;
    for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y) {
        for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x) {
            const Color c = shot.pixel(x, y);
            // White also has a high blue value, so low red is what marks a pixel as background.
            // Blended pixels at the edges of letters, with red between 0.3 and 0.9, count towards
            // neither total.
            blue += c.blue > 0.9 && c.red < 0.3;
            white += c.red > 0.9 && c.blue > 0.9;
        }
    }
    EXPECT_GT(blue, 20) << "the title is not cut out of the fill";
    // A title cut out of the fill covers less area than the fill around it. Without this check, a
    // segment that was not filled at all would pass on its blue pixels alone.
    EXPECT_GT(white, blue) << "the segment is filled white around the title";
}

} // namespace
} // namespace platform
