/*
 * Runs a table over a data source whose rows the tests edit by hand, and checks that cells,
 * counts, selection and swipe-to-delete follow. ScriptedSource is both data source and delegate: a
 * test changes its sections first and then announces the change to the table, which compares the
 * new counts with the announcement. Taps go in through the window and come back as entries in the
 * source's log. Positions build on headers of 22 points and rows of 44 in a table of 320 by 480.
 */
#include "platform/ui/TableView.h"

#include "platform/core/Log.h"
#include "platform/ui/Window.h"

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
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath path) override
    {
        // Takes a used cell from the pool first and makes one when there is none, so made counts
        // the cells created, not the rows shown.
        std::shared_ptr<TableViewCell> cell = table.dequeueReusableCell("Row");
        if (!cell) {
            cell = TableViewCell::make(TableViewCellStyle::Value1, "Row");
            ++made;
        }
        // Set for reused cells too, which still carry the title of the row they showed before.
        cell->textLabel()->setText(sections[static_cast<size_t>(path.section)][static_cast<size_t>(path.row)]);
        return cell;
    }
    std::string titleForHeaderInSection(TableView&, int section) override { return strCat("Section ", section); }
    bool canEditRowAtIndexPath(TableView&, IndexPath path) override { return path.section == 0; }
    void commitEditingStyle(TableView& table, TableViewCellEditingStyle style, IndexPath path) override
    {
        if (style != TableViewCellEditingStyle::Delete)
            return;
        auto& rows = sections[static_cast<size_t>(path.section)];
        // The row leaves the data before the table hears of it: the table checks the source's new
        // count against the old one minus the announced deletions.
        rows.erase(rows.begin() + path.row);
        table.deleteRowsAtIndexPaths({path});
    }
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

    std::vector<std::vector<std::string>> sections;
    int made = 0;
    std::vector<std::string> log;
};

std::vector<std::string> rows(const std::vector<std::string>& prefix, int count)
{
    std::vector<std::string> result = prefix;
    for (int i = 0; i < count; ++i)
        result.push_back(strCat("Row ", i));
    return result;
}

class TableViewTest : public ::testing::Test {
protected:
    TableViewTest()
    {
        window->makeKeyAndVisible();
        // The rows are in place before the source is attached, and layout runs last, so a test
        // starts with the first cells already made.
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
    // Two headers and 23 rows: 44 + 1012 = 1056 points.
    EXPECT_EQ(table->contentSize().height, 22 * 2 + 23 * 44);
    // 480 points minus the 22-point header: rows 0 to 10.
    EXPECT_EQ(table->visibleCells().size(), 11u);
    // Row 10 starts at 462 and ends at 506, so it is cut off by the bottom edge at 480 but still
    // counts as visible. Row 11 would start at 506 and has no cell.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 10})->frame(), Rect(0, 22 + 440, 320, 44));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 11}), nullptr);
    ASSERT_NE(table->headerViewForSection(0), nullptr);

    const int madeAtFirst = source->made;
    table->scrollToRowAtIndexPath({1, 2}, TableViewScrollPosition::Bottom);
    EXPECT_EQ(table->contentOffset().y, table->contentSize().height - 480);
    EXPECT_NE(table->cellForRowAtIndexPath({1, 2}), nullptr);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
    // The end of the content shows 11 cells again, rows 12 to 19 and the three of section 1, so a
    // working pool needs hardly any new ones; two are allowed.
    EXPECT_LE(source->made, madeAtFirst + 2); // scrolled-away cells came back from the pool

    // Dragging with a finger scrolls too, and stops at the top.
    const int touch = window->touchDown({160, 200});
    // The drag is 1800 points against an offset of 576, so the offset has to be held at exactly 0.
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

    // Inside a batch, deletions use the numbering before it and insertions the numbering after it.
    // So {0, 0} means Oslo in the old section 0, though that section ends up as section 1 behind
    // the inserted one.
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
    EXPECT_EQ(table->numberOfRowsInSection(0), 20);
    source->sections[0].clear();
    // A reloaded section may change its count without row announcements, here from 20 to 0.
    table->reloadSections({0});
    EXPECT_EQ(table->numberOfRowsInSection(0), 0);
    EXPECT_FALSE(logs.contains("Invalid update"));
}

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
             // Two rows more but one announced: 3 + 1 = 4, while the source now says 5.
             s.sections[1].push_back("Extra");
             s.sections[1].push_back("Extra 2");
             t.insertRowsAtIndexPaths({{1, 3}});
         },
         "Invalid update: invalid number of rows in section 1.  The number of rows contained in an existing "
         "section after the update (5) must be equal to the number of rows contained in that section before the "
         "update (3), plus or minus the number of rows inserted or deleted from that section (1 inserted, 0 deleted)"},
        {"deleted row past the end",
         [](ScriptedSource& s, TableView& t) {
             // The counts agree, 3 - 1 = 2; it is the row number that does not exist.
             s.sections[1].pop_back();
             t.deleteRowsAtIndexPaths({{1, 7}});
         },
         "Invalid update: attempt to delete row 7 from section 1 which only contains 3 rows before the update"},
        {"section removed but not announced",
         [](ScriptedSource& s, TableView& t) {
             s.sections.pop_back();
             // Even an empty list of rows makes the table compare its counts, which brings out the
             // missing section.
             t.deleteRowsAtIndexPaths({});
         },
         "Invalid update: invalid number of sections."},
    };
    for (const Case& c : cases) {
        source->sections = {rows({}, 20), rows({}, 3)};
        // reloadData takes the source's counts without comparing, so a case starts from 20 and 3
        // rows whatever the last one left.
        table->reloadData();
        c.change(*source, *table);
        EXPECT_TRUE(logs.contains(c.report)) << c.name;
        EXPECT_EQ(table->numberOfSections(), static_cast<int>(source->sections.size())) << c.name;
        // The last case leaves one section, and reading sections[1] would then run past the end.
        if (table->numberOfSections() > 1) {
            EXPECT_EQ(table->numberOfRowsInSection(1), static_cast<int>(source->sections[1].size())) << c.name;
        }
    }
}

TEST_F(TableViewTest, TapsSelectThroughTheDelegateInPlatformOrder)
{
    window->tap({160, 22 + 44 + 20}); // row 1
    window->tap({160, 22 + 20});      // row 0
    table->scrollToRowAtIndexPath({1, 0}, TableViewScrollPosition::Top);
    // Section 1 is 154 points tall, too short to fill the 480, so the row need not reach the top
    // edge; its place on screen is worked out from its rect and the offset.
    const double y = table->rectForRowAtIndexPath({1, 0}).minY() - table->contentOffset().y;
    window->tap({160, y + 20}); // refused by willSelect
    // The second tap asks about the new row first, then deselects the old one and selects the new.
    // The refused tap stops after willSelect, without a deselect, so row 0 stays selected.
    EXPECT_EQ(source->log, (std::vector<std::string>{"willSelect [0, 1]", "didSelect [0, 1]", "willSelect [0, 0]",
                                                     "didDeselect [0, 1]", "didSelect [0, 0]", "willSelect [1, 0]"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 0}));

    // Code selects without telling the delegate, and only rows the table has.
    source->log.clear();
    table->selectRowAtIndexPath(IndexPath{1, 1});
    EXPECT_TRUE(table->cellForRowAtIndexPath({1, 1})->isSelected());
    // A path outside the table selects nothing and also drops the selection of {1, 1}.
    table->selectRowAtIndexPath(IndexPath{9, 9});
    EXPECT_EQ(table->indexPathForSelectedRow(), std::nullopt);
    EXPECT_TRUE(source->log.empty());
}

TEST_F(TableViewTest, SwipeShowsDeleteWhichCommitsTheRow)
{
    auto swipe = [&](double y) {
        const int touch = window->touchDown({280, y});
        // The finger goes 80 points left and 2 down, then on to 130 left, so the gesture is
        // sideways and not a scroll.
        window->touchMove(touch, {200, y + 2});
        window->touchUp(touch, {150, y + 2});
    };
    swipe(22 + 44 * 2 + 20); // row 2 of section 0
    ASSERT_EQ(table->rowShowingDeleteConfirmation(), (IndexPath{0, 2}));
    // x = 300 lies in the Delete button at the right end of the row. The tap commits the deletion
    // through commitEditingStyle instead of selecting the row.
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

TEST(TableViewCellTest, StylesPlaceTheirLabels)
{
    auto value1 = TableViewCell::make(TableViewCellStyle::Value1, "A");
    value1->setFrame(Rect(0, 0, 320, 44));
    value1->textLabel()->setText("Time zone");
    value1->detailTextLabel()->setText("Oslo");
    value1->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
    value1->layoutIfNeeded();
    EXPECT_LT(value1->textLabel()->frame().maxX(), value1->detailTextLabel()->frame().minX());
    // The disclosure indicator claims the right end, so the detail text has to stop at 290 or
    // before.
    EXPECT_LE(value1->detailTextLabel()->frame().maxX(), 320 - 30);

    auto subtitle = TableViewCell::make(TableViewCellStyle::Subtitle, "B");
    subtitle->setFrame(Rect(0, 0, 320, 60));
    subtitle->textLabel()->setText("Oslo");
    subtitle->detailTextLabel()->setText("Norway");
    subtitle->layoutIfNeeded();
    EXPECT_LT(subtitle->textLabel()->frame().minY(), subtitle->detailTextLabel()->frame().minY());

    auto plain = TableViewCell::make(TableViewCellStyle::Default, "C");
    EXPECT_EQ(plain->detailTextLabel(), nullptr);
    auto accessory = makeView(Rect(0, 0, 51, 31));
    plain->setAccessoryView(accessory);
    plain->layoutIfNeeded();
    // This cell gets no frame, so the expected right edge, 320 - 15 = 305, counts on a new cell
    // being 320 points wide.
    EXPECT_EQ(accessory->frame().maxX(), 320 - 15);
    plain->setSelected(true);
    plain->prepareForReuse();
    EXPECT_FALSE(plain->isSelected());
}

} // namespace
} // namespace platform
