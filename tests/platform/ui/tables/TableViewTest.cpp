/*
 * Drives a table view through a window with synthetic touches and direct calls, then compares what
 * it shows with what its source holds. Tests usually edit the source first and announce the change
 * to the table second; the table then asks the source for counts, cells and permissions. The
 * source doubles as delegate and records callbacks in a log, so a test can check both the
 * resulting rows and the order of the calls. Positions are worked out from 22-point headers and
 * 44-point rows unless a test supplies other heights. Later fixtures add reordering in editing
 * mode and rows whose heights are estimated or derived from their cells.
 */
#include "platform/ui/tables/TableView.h"

#include "platform/core/Log.h"
#include "platform/ui/view/Window.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Sections of row titles that tests edit directly; counts every cell it had to make.
class ScriptedSource : public TableViewDataSource, public TableViewDelegate {
public:
    int numberOfSections(TableView&) override { return static_cast<int>(sections.size()); }
    int numberOfRowsInSection(TableView&, int section) override
    {
        return static_cast<int>(sections.at(static_cast<size_t>(section)).size());
    }
    // Asks the table's pool first and makes a cell only when the pool has none, so `made` grows
    // with new cells and not with rows shown. Both calls must use the same identifier, or no cell
    // made here would be found again.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath path) override
    {
        std::shared_ptr<TableViewCell> cell = table.dequeueReusableCell("Row");
        if (!cell) {
            cell = TableViewCell::make(TableViewCellStyle::Value1, "Row");
            ++made;
        }
        // Set for reused cells as well as new ones, since a pooled cell may still carry the title
        // of the row it showed before.
        cell->textLabel()->setText(sections[static_cast<size_t>(path.section)][static_cast<size_t>(path.row)]);
        return cell;
    }
    std::string titleForHeaderInSection(TableView&, int section) override { return strCat("Section ", section); }
    bool canEditRowAtIndexPath(TableView&, IndexPath path) override { return path.section == 0; }
    // Changes the data before telling the table, because the table checks its announced deletions
    // against the source's new row count. With 20 rows, one erase leaves 19, which matches 20
    // minus the one deleted path; without the erase the counts would disagree.
    void commitEditingStyle(TableView& table, TableViewCellEditingStyle style, IndexPath path) override
    {
        if (style != TableViewCellEditingStyle::Delete)
            return;
        auto& rows = sections[static_cast<size_t>(path.section)];
        rows.erase(rows.begin() + path.row);
        table.deleteRowsAtIndexPaths({path});
    }
    // Logs before deciding, so a refused tap leaves a "willSelect" entry with no "didSelect" after
    // it. An empty answer is the refusal, and row [1, 0] is the one that gets it.
    std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, IndexPath path) override
    {
        log.push_back("willSelect " + toString(path));
        if (path.section == 1 && path.row == 0)
            return std::nullopt;
        return path;
    }
    void didSelectRowAtIndexPath(TableView&, IndexPath path) override { log.push_back("didSelect " + toString(path)); }
    void didDeselectRowAtIndexPath(TableView&, IndexPath path) override
    {
        log.push_back("didDeselect " + toString(path));
    }
    // Section 0 holds a fixed row: it neither moves nor takes a dropped row.
    bool canMoveRowAtIndexPath(TableView&, IndexPath path) override { return path.section == 1; }
    // The target row counts places after the moved row has been taken out. Moving [1, 0] to [1, 2]
    // in A, B, C, D first leaves B, C, D and then inserts at 2, giving B, C, A, D. The title is
    // copied before the erase, which would otherwise destroy it. Source and target may be the same
    // vector; that works because the erase finishes before the insert position is computed.
    void moveRowAtIndexPath(TableView&, IndexPath from, IndexPath to) override
    {
        log.push_back("move " + toString(from) + " -> " + toString(to));
        auto& source = sections[static_cast<size_t>(from.section)];
        std::string title = source[static_cast<size_t>(from.row)];
        source.erase(source.begin() + from.row);
        auto& target = sections[static_cast<size_t>(to.section)];
        target.insert(target.begin() + to.row, std::move(title));
    }
    // By default a drop proposed in section 0 becomes the first place of section 1, which keeps
    // the fixed row alone in its section. A set `redirect` wins over this rule and is returned
    // unchecked, so a test can hand the table a place that does not exist.
    IndexPath targetIndexPathForMoveFromRowAtIndexPath(TableView&, IndexPath, IndexPath proposed) override
    {
        if (redirect)
            return *redirect;
        return proposed.section == 0 ? IndexPath{1, 0} : proposed;
    }

    // Editing this does not change the table by itself; it goes on answering from the counts it
    // last took until an update or reload is announced.
    std::vector<std::vector<std::string>> sections;
    int made = 0;
    std::vector<std::string> log;
    // What targetIndexPathForMove answers instead of its rule, when set.
    std::optional<IndexPath> redirect;
};

// Numbering starts at 0 after the prefix, whatever the prefix's length: `rows({}, 3)` gives Row 0,
// Row 1 and Row 2.
std::vector<std::string> rows(const std::vector<std::string>& prefix, int count)
{
    std::vector<std::string> result = prefix;
    for (int i = 0; i < count; ++i)
        result.push_back(strCat("Row ", i));
    return result;
}

// Puts a table the size of its window over sections of 20 and 3 rows, with one object as both data
// source and delegate. The constructor ends with a layout pass so that visible cells exist before
// a test body starts looking them up or tapping them.
class TableViewTest : public ::testing::Test {
protected:
    TableViewTest()
    {
        window->makeKeyAndVisible();
        source->sections = {rows({}, 20), rows({}, 3)};
        table->setDataSource(source);
        table->setDelegate(source);
        window->addSubview(table);
        window->layoutIfNeeded();
    }
    std::vector<std::string> shownTitles() const
    {
        std::vector<std::string> titles;
        for (const auto& cell : table->visibleCells())
            titles.push_back(cell->textLabel()->text());
        return titles;
    }
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::shared_ptr<TableView> table = TableView::make(Rect(0, 0, 320, 480));
    ScopedLogCapture logs;
};

TEST_F(TableViewTest, MakesCellsForVisibleRowsOnlyAndReusesThem)
{
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 20);
    // Two headers and 20 + 3 rows: 44 + 1012 = 1056 points.
    EXPECT_EQ(table->contentSize().height, 22 * 2 + 23 * 44);
    // 480 points minus the 22-point header: rows 0 to 10.
    EXPECT_EQ(table->visibleCells().size(), 11u);
    // Row 10 starts at 462, so only its top 18 points are in view, yet it has a cell. Row 11 would
    // start at 506, below the 480-point edge, and has none.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 10})->frame(), Rect(0, 22 + 440, 320, 44));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 11}), nullptr);
    ASSERT_NE(table->headerViewForSection(0), nullptr);

    const int madeAtFirst = source->made;
    table->scrollToRowAtIndexPath({1, 2}, TableViewScrollPosition::Bottom);
    // The last row ends where the content ends, so the offset is 1056 - 480 = 576. Row [0, 0] is
    // then far above the visible part and has given up its cell.
    EXPECT_EQ(table->contentOffset().y, table->contentSize().height - 480);
    EXPECT_NE(table->cellForRowAtIndexPath({1, 2}), nullptr);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
    EXPECT_LE(source->made, madeAtFirst + 2); // scrolled-away cells came back from the pool

    // Dragging with a finger scrolls too, and stops at the top.
    const int touch = window->touchDown({160, 200});
    // The finger travels 1800 points down, much more than the 576 there are to scroll back, so the
    // offset has to be held at 0.
    window->touchMove(touch, {160, 2000});
    window->touchUp(touch, {160, 2000});
    window->layoutIfNeeded();
    EXPECT_EQ(table->contentOffset().y, 0);
    EXPECT_NE(table->cellForRowAtIndexPath({0, 0}), nullptr);
}

TEST_F(TableViewTest, ShowsTheDataAfterReloadsInsertsAndDeletes)
{
    source->sections[0][0] = "Oslo";
    table->reloadRowsAtIndexPaths({{0, 0}});
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel()->text(), "Oslo");

    source->sections[0].insert(source->sections[0].begin() + 1, "Bergen");
    table->insertRowsAtIndexPaths({{0, 1}});
    EXPECT_EQ(table->numberOfRowsInSection(0), 21);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->textLabel()->text(), "Bergen");

    // Within a batch the source may change in several steps, since counts are compared only at
    // `endUpdates`. The deleted path uses the numbering from before the batch: Oslo is [0, 0]
    // there, although the inserted section makes its old section number 1 afterwards. Bergen then
    // leads section 1.
    table->beginUpdates();
    source->sections[0].erase(source->sections[0].begin());
    table->deleteRowsAtIndexPaths({{0, 0}});
    source->sections.insert(source->sections.begin(), std::vector<std::string>{"Tromsø"});
    table->insertSections({0});
    EXPECT_EQ(table->numberOfSections(), 2); // nothing applied before endUpdates
    table->endUpdates();
    EXPECT_EQ(table->numberOfSections(), 3);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->textLabel()->text(), "Tromsø");
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 0})->textLabel()->text(), "Bergen");
    EXPECT_FALSE(logs.contains("Invalid update"));

    source->sections.erase(source->sections.begin());
    table->deleteSections({0});
    // The original 20 rows, plus Bergen, minus Oslo.
    EXPECT_EQ(table->numberOfRowsInSection(0), 20);
    // A reloaded section may change its row count freely: it goes from 20 to 0 with no row
    // deletions announced and no report logged.
    source->sections[0].clear();
    table->reloadSections({0});
    EXPECT_EQ(table->numberOfRowsInSection(0), 0);
    EXPECT_FALSE(logs.contains("Invalid update"));
}

// Each case changes the source in a way that its announcement does not explain. The table must log
// the mismatch and still end up with the source's counts, so a bad update does not leave it
// showing rows that no longer exist.
TEST_F(TableViewTest, ReportsAnInconsistentUpdateAndShowsTheDataSourcesRows)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedSource&, TableView&)> change;
        const char* report;
    };
    const Case cases[] = {
        {"row added but not announced",
         [](ScriptedSource& s, TableView& t) {
             // Two rows are added but one is announced: 3 + 1 makes 4, while the source now
             // answers 5.
             s.sections[1].push_back("Extra");
             s.sections[1].push_back("Extra 2");
             t.insertRowsAtIndexPaths({{1, 3}});
         },
         "Invalid update: invalid number of rows in section 1.  The number of rows contained in an existing "
         "section after the update (5) must be equal to the number of rows contained in that section before the "
         "update (3), plus or minus the number of rows inserted or deleted from that section (1 inserted, 0 deleted)"},
        {"deleted row past the end",
         [](ScriptedSource& s, TableView& t) {
             s.sections[1].pop_back();
             t.deleteRowsAtIndexPaths({{1, 7}});
         },
         "Invalid update: attempt to delete row 7 from section 1 which only contains 3 rows before the update"},
        {"section removed but not announced",
         [](ScriptedSource& s, TableView& t) {
             s.sections.pop_back();
             // An empty list still starts an update, and that is enough for the missing section to
             // be noticed.
             t.deleteRowsAtIndexPaths({});
         },
         "Invalid update: invalid number of sections."},
    };
    for (const Case& c : cases) {
        // Each case starts from the same data with a full reload, because the one before left the
        // source altered. The captured log is not cleared between cases, so each expected report
        // must have its own text.
        source->sections = {rows({}, 20), rows({}, 3)};
        table->reloadData();
        c.change(*source, *table);
        EXPECT_TRUE(logs.contains(c.report)) << c.name;
        EXPECT_EQ(table->numberOfSections(), static_cast<int>(source->sections.size())) << c.name;
        // The last case leaves a single section, and reading `sections[1]` would then go out of
        // range.
        if (table->numberOfSections() > 1) {
            EXPECT_EQ(table->numberOfRowsInSection(1), static_cast<int>(source->sections[1].size())) << c.name;
        }
    }
}

TEST_F(TableViewTest, TableHeaderAndFooterViewsFrameTheSections)
{
    source->sections = {rows({}, 2)}; // header 22 + 2 rows of 44
    table->reloadData();
    // 22 + 2 * 44 = 110 points, the base for the positions below.
    const double sectionsHeight = table->contentSize().height;
    auto header = makeView(Rect(0, 0, 100, 30));
    auto footer = makeView(Rect(0, 0, 100, 50));
    table->setTableHeaderView(header);
    table->setTableFooterView(footer);
    window->layoutIfNeeded();
    // The table stretches the view to its own width but keeps the height the view came with: 100
    // by 30 becomes 320 by 30.
    EXPECT_EQ(header->frame(), Rect(0, 0, 320, 30));
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).minY(), 30 + 22);
    // The footer starts at 30 + 110 = 140, directly after the last row, and the whole content is
    // 190 points high.
    EXPECT_EQ(footer->frame(), Rect(0, 30 + sectionsHeight, 320, 50));
    EXPECT_EQ(table->contentSize().height, 30 + sectionsHeight + 50);
    // A tap on the header selects no row.
    window->tap({160, 15});
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);

    // Rows deleted: the footer moves up with the content.
    source->sections[0].pop_back();
    table->deleteRowsAtIndexPaths({{0, 1}});
    // One 44-point row fewer puts the footer at 96, without a layout call from the test.
    EXPECT_EQ(footer->frame().minY(), 30 + sectionsHeight - 44);

    // Replacing a footer takes the old one out; the table's width is followed.
    auto empty = makeView(Rect(0, 0, 10, 80));
    table->setTableFooterView(empty);
    EXPECT_EQ(footer->superview(), nullptr);
    table->setFrame(Rect(0, 0, 480, 320));
    window->layoutIfNeeded();
    EXPECT_EQ(empty->frame().width(), 480);
    EXPECT_EQ(header->frame().width(), 480);
    table->setTableHeaderView(nullptr);
    EXPECT_EQ(header->superview(), nullptr);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).minY(), 22);
}

TEST_F(TableViewTest, SelectionShowsTheSelectedBackgroundAndKeepsTheCellsOwnColour)
{
    const Color pattern = Color::fromRGB(0x336699);
    std::shared_ptr<TableViewCell> cell = table->cellForRowAtIndexPath({0, 2});
    ASSERT_NE(cell, nullptr);
    cell->setBackgroundColor(pattern);
    auto background = makeView();
    cell->setBackgroundView(background);
    // Row 2 spans 110 to 154, so a tap at 130 lands inside it.
    window->tap({160, 22 + 2 * 44 + 20}); // row 2
    ASSERT_TRUE(cell->isSelected());
    const std::shared_ptr<View> selected = cell->selectedBackgroundView();
    ASSERT_EQ(selected->superview(), cell);
    // Behind the content, above the background view; as large as the cell.
    EXPECT_EQ(cell->subviews().front(), background);
    EXPECT_EQ(cell->subviews().at(1), selected);
    EXPECT_EQ(selected->frame(), cell->bounds());
    // The highlight is a view of its own, so the cell's colour is left alone and needs no
    // restoring after deselection.
    EXPECT_EQ(cell->backgroundColor(), pattern);

    // A selected background of the cell's own (an image of its own on a pad) replaces the default.
    auto image = makeView();
    // Set while the cell is selected, so the swap has to happen at once: the default view leaves
    // the cell and the new one takes its place.
    cell->setSelectedBackgroundView(image);
    EXPECT_EQ(selected->superview(), nullptr);
    EXPECT_EQ(image->superview(), cell);
    table->deselectRowAtIndexPath({0, 2});
    EXPECT_EQ(image->superview(), nullptr);
    EXPECT_EQ(cell->backgroundColor(), pattern);
    // With this style a selected cell shows no selected background, not even one that was set
    // explicitly.
    cell->setSelectionStyle(TableViewCellSelectionStyle::None);
    cell->setSelected(true);
    EXPECT_EQ(image->superview(), nullptr);

    // Separators follow the table's inset and style.
    EXPECT_EQ(cell->separatorInset(), (EdgeInsets{0, 15, 0, 0}));
    table->setSeparatorInset({0, 60, 0, 0});
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->separatorInset(), (EdgeInsets{0, 60, 0, 0}));
    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    // No inset at all, as opposed to a zero inset, is how a cell is told to draw no separator.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->separatorInset(), std::nullopt);
}

TEST_F(TableViewTest, TapsSelectThroughTheDelegateInPlatformOrder)
{
    window->tap({160, 22 + 44 + 20}); // row 1
    window->tap({160, 22 + 20});      // row 0
    table->scrollToRowAtIndexPath({1, 0}, TableViewScrollPosition::Top);
    // Taps use window coordinates while row rectangles use content coordinates, so the scroll
    // offset is subtracted. The position is computed because a row near the end of the content
    // need not reach the top edge.
    const double y = table->rectForRowAtIndexPath({1, 0}).minY() - table->contentOffset().y;
    window->tap({160, y + 20}); // refused by willSelect
    // When a selection moves, the new row is asked first, then the old row is reported deselected,
    // then the new one selected. The refused tap stops after the question, so [0, 0] stays
    // selected.
    EXPECT_EQ(source->log, (std::vector<std::string>{"willSelect [0, 1]", "didSelect [0, 1]", "willSelect [0, 0]",
                                                     "didDeselect [0, 1]", "didSelect [0, 0]", "willSelect [1, 0]"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 0}));

    // Code selects without telling the delegate, and only rows the table has.
    source->log.clear();
    table->selectRowAtIndexPath(IndexPath{1, 1});
    EXPECT_TRUE(table->cellForRowAtIndexPath({1, 1})->isSelected());
    // A path the table lacks clears the current selection instead of leaving [1, 1] selected.
    table->selectRowAtIndexPath(IndexPath{9, 9});
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
    EXPECT_TRUE(source->log.empty());

    // Reloads drop the selection of the rows they reload (screens select again after a reload).
    table->selectRowAtIndexPath(IndexPath{0, 2});
    // Reloading a neighbouring row or another section leaves row 2 selected; reloading row 2
    // itself or the whole table does not.
    table->reloadRowsAtIndexPaths({{0, 3}});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
    table->reloadSections({1});
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 2}));
    table->reloadRowsAtIndexPaths({{0, 2}});
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
    table->selectRowAtIndexPath(IndexPath{0, 2});
    table->reloadData();
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
    for (const auto& cell : table->visibleCells())
        EXPECT_FALSE(cell->isSelected());
}

TEST_F(TableViewTest, SwipeShowsDeleteWhichCommitsTheRow)
{
    // Moves 80 points left but only 2 down before lifting, so the gesture reads as a horizontal
    // swipe and not as a scroll or a tap.
    auto swipe = [&](double y) {
        const int touch = window->touchDown({280, y});
        window->touchMove(touch, {200, y + 2});
        window->touchUp(touch, {150, y + 2});
    };
    swipe(22 + 44 * 2 + 20); // row 2 of section 0
    ASSERT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath{0, 2}));
    // Taps the right end of the row, where the delete button now is. This reaches
    // `commitEditingStyle`, which erases Row 2 and announces it, so Row 3 moves up to index 2.
    window->tap({300, 22 + 44 * 2 + 20});
    EXPECT_EQ(source->sections[0].size(), 19u);
    EXPECT_EQ(table->numberOfRowsInSection(0), 19);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->textLabel()->text(), "Row 3");
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), std::nullopt);
    EXPECT_TRUE(source->log.empty()); // the swipe selected nothing

    // Section 1 is not editable.
    table->scrollToRowAtIndexPath({1, 0}, TableViewScrollPosition::Top);
    swipe(table->rectForRowAtIndexPath({1, 0}).minY() - table->contentOffset().y + 20);
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), std::nullopt);
}

// Section 0: a header (22) and "Home" (22-66); section 1: a header (66-88) and rows at 88, 132, 176, 220.
class TableViewReorderTest : public TableViewTest {
protected:
    // Replaces the base fixture's data, then turns editing on and lays out, so the controls have
    // their rectangles before a test touches them.
    TableViewReorderTest()
    {
        source->sections = {{"Home"}, {"A", "B", "C", "D"}};
        table->reloadData();
        table->setEditing(true);
        window->layoutIfNeeded();
    }
    // Drags the row whose middle is at `fromY` by its reorder control to `toY`, lifting at the end
    // unless `lift` is false.
    int drag(double fromY, double toY, bool lift = true)
    {
        // An x of 300 falls on the reorder control at the right end of a 320-point row. A touch
        // further left would not lift the row.
        const int touch = window->touchDown({300, fromY});
        window->touchMove(touch, {300, (fromY + toY) / 2});
        window->touchMove(touch, {300, toY});
        if (lift)
            window->touchUp(touch, {300, toY});
        // Callers that kept the finger down need this to lift it later.
        return touch;
    }
    std::string titleAt(IndexPath path) const { return table->cellForRowAtIndexPath(path)->textLabel()->text(); }
};

TEST_F(TableViewReorderTest, EditingShowsReorderControlsOnMovableRowsOnly)
{
    EXPECT_TRUE(table->cellForRowAtIndexPath({1, 0})->showsReorderControl());
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0})->showsReorderControl());
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->reorderControlRect().isEmpty());
    EXPECT_FALSE(table->cellForRowAtIndexPath({1, 0})->reorderControlRect().isEmpty());
    // A finger on the fixed row's right end does not lift it, nor one on a movable row's text.
    for (const Point start : {Point{300, 44}, Point{100, 110}}) {
        const int touch = window->touchDown(start);
        window->touchMove(touch, {start.x, 200});
        EXPECT_EQ(table->rowBeingMoved(), std::nullopt);
        window->touchUp(touch, {start.x, 200});
    }
    EXPECT_EQ(source->sections, (std::vector<std::vector<std::string>>{{"Home"}, {"A", "B", "C", "D"}}));

    table->setEditing(false);
    EXPECT_FALSE(table->cellForRowAtIndexPath({1, 0})->isEditing());
    EXPECT_TRUE(table->cellForRowAtIndexPath({1, 0})->reorderControlRect().isEmpty());
}

TEST_F(TableViewReorderTest, DraggingMakesRoomAndTheDropMovesTheRow)
{
    table->selectRowAtIndexPath(IndexPath{1, 3}); // "D"
    const int made = source->made;
    // "C" spans 176 to 220 with its middle at 198. The finger goes to 203, just past it, so B and
    // C make room while D stays put.
    const int touch = drag(110, 110 + 2 * 44 + 5, false); // "A" over the middle of "C"
    EXPECT_EQ(table->rowBeingMoved(), (IndexPath{1, 0}));
    // Until the drop, paths keep their old numbering: [1, 1] is still B, although B is drawn in
    // the first place.
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 1})->frame().minY(), 88) << "B moved up into A's place";
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 2})->frame().minY(), 132) << "C moved up too";
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 3})->frame().minY(), 220) << "D stays below the gap";
    window->touchUp(touch, {300, 110 + 2 * 44 + 5});

    EXPECT_EQ(table->rowBeingMoved(), std::nullopt);
    EXPECT_EQ(source->log, std::vector<std::string>{"move [1, 0] -> [1, 2]"});
    EXPECT_EQ(source->sections[1], (std::vector<std::string>{"B", "C", "A", "D"}));
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(titleAt({1, row}), source->sections[1][static_cast<size_t>(row)]);
        EXPECT_EQ(table->cellForRowAtIndexPath({1, row})->frame().minY(), 88 + 44 * row);
    }
    // The drop rearranges existing cells, so the source is not asked to make new ones.
    EXPECT_EQ(source->made, made) << "the table kept its cells";
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{1, 3})) << "the selection stays on D";
}

TEST_F(TableViewReorderTest, TheDelegateRedirectsDropsAndBadTargetsAreIgnored)
{
    struct Case {
        const char* name;
        double fromY, toY;
        std::optional<IndexPath> redirect;
        std::vector<std::string> section1;
        const char* logged;
    } cases[] = {
        {"into the fixed section: first of section 1", 242, 30, std::nullopt, {"D", "A", "B", "C"}, nullptr},
        {"a target the table lacks: the proposal stands", 110, 200, IndexPath{5, 0}, {"B", "C", "A", "D"},
         "The delegate's target [5, 0] for moving row [1, 0] is not a place in the table"},
        {"back where it began: no move", 154, 160, std::nullopt, {"A", "B", "C", "D"}, nullptr},
    };
    for (const Case& c : cases) {
        source->sections = {{"Home"}, {"A", "B", "C", "D"}};
        source->redirect = c.redirect;
        source->log.clear();
        // Editing mode outlasts the reload, so the drag finds reorder controls without another
        // `setEditing` call.
        table->reloadData();
        drag(c.fromY, c.toY);
        EXPECT_EQ(source->sections[1], c.section1) << c.name;
        EXPECT_EQ(source->sections[0], std::vector<std::string>{"Home"}) << c.name;
        if (c.logged) {
            EXPECT_TRUE(logs.contains(c.logged)) << c.name;
        }
    }

    // A cancelled drag puts the row back.
    source->redirect.reset();
    source->log.clear();
    // The finger is still down here, so cancelling ends the drag before any drop: the source hears
    // of no move and A returns to 88.
    drag(110, 250, false);
    window->cancelAllTouches();
    EXPECT_TRUE(source->log.empty());
    EXPECT_EQ(table->rowBeingMoved(), std::nullopt);
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 0})->frame().minY(), 88);
}

TEST_F(TableViewReorderTest, EditingControlTapShowsTheDeleteButton)
{
    // Section 0 rows are editable in this source and draw the delete control at their left.
    const auto cell = table->cellForRowAtIndexPath({0, 0});
    EXPECT_EQ(cell->editingStyle(), TableViewCellEditingStyle::Delete);
    EXPECT_EQ(cell->editingControlRect().width(), 38);
    EXPECT_EQ(cell->contentView()->frame().minX(), 38) << "the content moves right while editing";
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 0})->editingStyle(), TableViewCellEditingStyle::None);
    // x = 15 lies within the 38-point control and y = 44 is the middle of Home's row. The tap only
    // brings up the delete button; nothing is removed yet.
    window->tap({15, 44});
    EXPECT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath{0, 0}));
    EXPECT_TRUE(source->log.empty()) << "the tap selected nothing";
}

// Rows of given heights that the table must ask for lazily; counts the asks.
class SizedSource : public TableViewDataSource, public TableViewDelegate {
public:
    // The heights also set the row count, so a row without an answer still needs an entry, written
    // as -1.
    int numberOfRowsInSection(TableView&, int) override { return static_cast<int>(heights.size()); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath path) override
    {
        // The identifier must match the one the factory gives its cells, otherwise they would not
        // be found for reuse.
        std::shared_ptr<TableViewCell> cell = table.dequeueReusableCell(identifier);
        if (!cell)
            cell = factory ? factory() : TableViewCell::make(TableViewCellStyle::Default, identifier);
        // Zero means no limit on lines, which lets a long text wrap and make its row taller.
        cell->textLabel()->setNumberOfLines(0);
        cell->textLabel()->setText(texts.empty() ? strCat("Row ", path.row) : texts[static_cast<size_t>(path.row)]);
        return cell;
    }
    std::optional<double> heightForRowAtIndexPath(TableView&, IndexPath path) override
    {
        ++heightAsks;
        return heights.empty() || heights[static_cast<size_t>(path.row)] < 0
                   ? std::nullopt
                   : std::optional(heights[static_cast<size_t>(path.row)]);
    }

    std::vector<double> heights; // negative: no answer
    // Either empty, which gives numbered titles, or at least one text per row, as it is indexed by
    // row.
    std::vector<std::string> texts;
    std::string identifier = "Sized";
    TableView::CellFactory factory;
    int heightAsks = 0;
};

class TableViewEstimatedHeightTest : public ::testing::Test {
protected:
    // Does no layout here, so a test can set heights and the estimate before rows are first
    // measured.
    TableViewEstimatedHeightTest()
    {
        table->setDataSource(sized);
        table->setDelegate(sized);
        window->addSubview(table);
    }
    std::shared_ptr<Window> window = Window::make(Rect(0, 0, 320, 480));
    std::shared_ptr<SizedSource> sized = std::make_shared<SizedSource>();
    std::shared_ptr<TableView> table = TableView::make(Rect(0, 0, 320, 480));
};

TEST_F(TableViewEstimatedHeightTest, RowsCountAtTheirEstimateUntilShown)
{
    sized->heights.assign(100, 30);
    table->setEstimatedRowHeight(50);
    window->layoutIfNeeded();
    // 480 points of 30-point rows: rows 0 to 15 are shown and measured, the other 84 estimated.
    EXPECT_EQ(table->visibleCells().size(), 16u);
    EXPECT_EQ(sized->heightAsks, 16);
    // 480 measured points plus 4200 estimated ones make 4680. Row 20 lies behind 16 measured and 4
    // estimated rows, at 680.
    EXPECT_EQ(table->contentSize().height, 16 * 30 + 84 * 50);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 20}).minY(), 16 * 30 + 4 * 50);

    // Scrolling measures the rows it shows; the estimate shrinks as it goes.
    table->setContentOffset({0, 16 * 30});
    window->layoutIfNeeded();
    // Rows 16 to 31 are now measured too. Each replaces a 50-point estimate with 30, so the
    // content shrinks by 16 * 20 = 320 points to 4360.
    EXPECT_EQ(table->contentSize().height, 32 * 30 + 68 * 50);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 16})->frame().minY(), 16 * 30);

    // Without estimates every height is asked for up front.
    sized->heightAsks = 0;
    table->setEstimatedRowHeight(0);
    window->layoutIfNeeded();
    EXPECT_EQ(sized->heightAsks, 100);
    EXPECT_EQ(table->contentSize().height, 100 * 30);
}

TEST_F(TableViewEstimatedHeightTest, AutomaticDimensionSizesRowsToTheirCells)
{
    sized->heights.assign(3, -1);
    sized->texts = {"Oslo", std::string(400, 'x') + " wraps onto several lines of the row's label", "Bergen"};
    table->setRowHeight(kTableViewAutomaticDimension);
    window->layoutIfNeeded();
    const double tall = table->rectForRowAtIndexPath({0, 1}).height();
    // A one-line row stays at 44 points; only the wrapping text makes its row grow, and the row
    // after it moves down to match.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).height(), 44);
    EXPECT_GT(tall, 44);
    EXPECT_EQ(table->contentSize().height, 44 + tall + 44);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 2})->frame().minY(), 44 + tall);

    // A cell whose content view has constraints is as tall as they make it; a delegate answer wins.
    sized->texts.clear();
    sized->factory = [] {
        auto cell = TableViewCell::make(TableViewCellStyle::Default, "Boxed");
        auto box = makeView();
        // Without this the box's autoresizing would add constraints of its own that compete with
        // the ones below.
        box->setTranslatesAutoresizingMaskIntoConstraints(false);
        const std::shared_ptr<View>& content = cell->contentView();
        content->addSubview(box);
        // Ties one edge or size of the box to another view's, plus a constant. With no other view
        // the constant alone is the value, as for the height.
        auto pin = [&](LayoutAttribute a, const std::shared_ptr<View>& other, LayoutAttribute b, double constant) {
            content->addConstraint(LayoutConstraint::make(box, a, LayoutRelation::Equal, other, b, 1, constant));
        };
        pin(LayoutAttribute::Top, content, LayoutAttribute::Top, 10);
        // Negative because the box's bottom must lie 10 points above the content's bottom.
        pin(LayoutAttribute::Bottom, content, LayoutAttribute::Bottom, -10);
        pin(LayoutAttribute::Leading, content, LayoutAttribute::Leading, 0);
        pin(LayoutAttribute::Trailing, content, LayoutAttribute::Trailing, 0);
        pin(LayoutAttribute::Height, nullptr, LayoutAttribute::NotAnAttribute, 80);
        return cell;
    };
    // A new identifier keeps the pooled "Sized" cells, which lack the box, from being handed out
    // for these rows.
    sized->identifier = "Boxed";
    sized->heights = {-1, 25, -1};
    table->reloadData();
    // 10 above, 80 for the box and 10 below make 100. Row 1 has the same constraints, but the
    // delegate's 25 overrides them.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 0}).height(), 100);
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}).height(), 25);
}

TEST(TableViewCellTest, StylesPlaceTheirLabels)
{
    auto value1 = TableViewCell::make(TableViewCellStyle::Value1, "A");
    value1->setFrame(Rect(0, 0, 320, 44));
    value1->textLabel()->setText("Time zone");
    value1->detailTextLabel()->setText("Oslo");
    value1->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    value1->layoutIfNeeded();
    EXPECT_LT(value1->textLabel()->frame().maxX(), value1->detailTextLabel()->frame().minX());
    // The disclosure indicator takes room at the right end, so the detail label must stop at 290
    // or earlier.
    EXPECT_LE(value1->detailTextLabel()->frame().maxX(), 320 - 30);

    auto subtitle = TableViewCell::make(TableViewCellStyle::Subtitle, "B");
    subtitle->setFrame(Rect(0, 0, 320, 60));
    subtitle->textLabel()->setText("Oslo");
    subtitle->detailTextLabel()->setText("Norway");
    subtitle->layoutIfNeeded();
    EXPECT_LT(subtitle->textLabel()->frame().minY(), subtitle->detailTextLabel()->frame().minY());

    auto plain = TableViewCell::make(TableViewCellStyle::Default, "C");
    // The default style has no detail label, so callers must check for null before using it.
    EXPECT_EQ(plain->detailTextLabel(), nullptr);
    auto accessory = makeView(Rect(0, 0, 51, 31));
    plain->setAccessoryView(accessory);
    plain->layoutIfNeeded();
    // No frame was set on this cell, so it has its initial width of 320. The accessory keeps its
    // 51 points and spans 254 to 305.
    EXPECT_EQ(accessory->frame().maxX(), 320 - 15);
    plain->setSelected(true);
    // Clears the selection, so a cell taken from the pool does not show its former row's
    // highlight.
    plain->prepareForReuse();
    EXPECT_FALSE(plain->isSelected());
}

} // namespace
} // namespace platform
