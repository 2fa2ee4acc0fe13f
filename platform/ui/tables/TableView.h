#pragma once
// TableView: rows of cells in sections, one column, scrolling vertically.
//
//   table->setDataSource(source);               // counts, cells, header and footer titles
//   table->setDelegate(delegate);               // heights, header views, selection, editing
//   table->registerCell("Place", [] { return TableViewCell::make(TableViewCellStyle::Subtitle, "Place"); });
//   // in cellForRowAtIndexPath: auto cell = table.dequeueReusableCell("Place");
//
// Only the rows within the visible bounds have cells; a cell whose row scrolls away or is reloaded
// returns to the pool of its reuse identifier. Heights come from the delegate, or rowHeight.
//
// Estimated heights: with an estimatedRowHeight above 0, a delegate that answers
// estimatedHeightForRowAtIndexPath, or rowHeight set to kTableViewAutomaticDimension, a row's real
// height is asked for only once the row comes into view (from the delegate, else from the cell's
// sizeThatFits under the automatic dimension, else rowHeight). Until then the row counts at its
// estimate, so the content size is an estimate that settles as rows are measured. A reload
// forgets the measurements.
//
// Updates: insertRows/deleteRows/insertSections/deleteSections (alone, or batched between
// beginUpdates and endUpdates) check that the data source's new counts match the old counts plus
// the insertions minus the deletions. A mismatch is reported as the platform words it ("Invalid
// update: invalid number of rows in section ...") on the error log, and the table then reloads from
// the data source, so what it shows always agrees with the data.
//
// Selection: a tap on a row asks willSelectRowAtIndexPath (which may redirect or refuse), deselects
// the previous row (didDeselect), selects and tells didSelect. The select and deselect methods called
// by code tell the delegate nothing. Structural updates and reloadData clear the selection; reloading
// sections or rows clears it when the selected row is among them.
//
// Editing: a leftward swipe across an editable row shows its "Delete" button; tapping it hands the
// row to the data source's commitEditingStyle. In editing mode each editable row shows the editing
// control of its style (a tap on a delete control shows the "Delete" button, one on an insert control
// commits the insertion) and each row the data source can move shows a reorder control.
//
// Reordering: a finger that comes down on a reorder control lifts the row, which follows the finger
// while the other rows make room where it would land. The landing place is proposed from the row's
// centre and passed through the delegate's targetIndexPathForMoveFromRowAtIndexPath, which may
// redirect it. On lifting the finger, a row that landed elsewhere is handed to the data source's
// moveRowAtIndexPath (the data source updates its own rows), and the table keeps the cells it shows,
// renumbered. A cancelled touch puts the row back.
//
// Data source and delegate are held weakly. Thread: main thread.

#include "platform/foundation/IndexPath.h"
#include "platform/ui/controls/ScrollView.h"
#include "platform/ui/tables/TableViewCell.h"

#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class Button;
class TableView;

enum class TableViewStyle { Plain, Grouped };
enum class TableViewCellSeparatorStyle { None, SingleLine };
// How rows come and go in an update; recorded for the caller's sake only, as updates show at once.
enum class TableViewRowAnimation { Fade, Right, Left, Top, Bottom, None, Middle, Automatic };

// rowHeight meaning "as tall as the cell's content" (see the header comment).
inline constexpr double kTableViewAutomaticDimension = -1;
enum class TableViewScrollPosition { None, Top, Middle, Bottom };

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView& /*table*/) { return 1; }
    virtual int numberOfRowsInSection(TableView& table, int section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath path) = 0;
    virtual std::string titleForHeaderInSection(TableView& /*table*/, int /*section*/) { return {}; }
    virtual std::string titleForFooterInSection(TableView& /*table*/, int /*section*/) { return {}; }
    virtual bool canEditRowAtIndexPath(TableView& /*table*/, IndexPath /*path*/) { return false; }
    virtual void commitEditingStyle(TableView& /*table*/, TableViewCellEditingStyle /*style*/, IndexPath /*path*/) {}
    // Rows that may be dragged to another place in editing mode (a data source that moves rows
    // answers true here and implements moveRowAtIndexPath).
    virtual bool canMoveRowAtIndexPath(TableView& /*table*/, IndexPath /*path*/) { return false; }
    // The user moved the row at `from` to `to` (`to` counts rows as they stand after the move).
    virtual void moveRowAtIndexPath(TableView& /*table*/, IndexPath /*from*/, IndexPath /*to*/) {}
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    // nullopt: the table's rowHeight (or its section header/footer height).
    virtual std::optional<double> heightForRowAtIndexPath(TableView& /*table*/, IndexPath /*path*/) { return {}; }
    // nullopt: the table's estimatedRowHeight.
    virtual std::optional<double> estimatedHeightForRowAtIndexPath(TableView& /*table*/, IndexPath /*path*/)
    {
        return {};
    }
    virtual std::optional<double> heightForHeaderInSection(TableView& /*table*/, int /*section*/) { return {}; }
    virtual std::optional<double> heightForFooterInSection(TableView& /*table*/, int /*section*/) { return {}; }
    // Null: a label with the data source's title, when there is one.
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView& /*table*/, int /*section*/) { return nullptr; }
    virtual std::shared_ptr<View> viewForFooterInSection(TableView& /*table*/, int /*section*/) { return nullptr; }
    virtual void willDisplayCell(TableView& /*table*/, TableViewCell& /*cell*/, IndexPath /*path*/) {}
    // The row to select instead, or nullopt to select none.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView& /*table*/, IndexPath path) { return path; }
    virtual void didSelectRowAtIndexPath(TableView& /*table*/, IndexPath /*path*/) {}
    virtual void didDeselectRowAtIndexPath(TableView& /*table*/, IndexPath /*path*/) {}
    virtual TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView& /*table*/, IndexPath /*path*/)
    {
        return TableViewCellEditingStyle::Delete;
    }
    // nullopt: the cell's own shouldIndentWhileEditing.
    virtual std::optional<bool> shouldIndentWhileEditingRowAtIndexPath(TableView& /*table*/, IndexPath /*path*/)
    {
        return {};
    }
    // Where a row being dragged from `source` lands when the finger proposes `proposed`.
    virtual IndexPath targetIndexPathForMoveFromRowAtIndexPath(TableView& /*table*/, IndexPath /*source*/,
                                                               IndexPath proposed)
    {
        return proposed;
    }
};

class TableView : public ScrollView {
public:
    TableView(const Rect& frame, TableViewStyle style);
    static std::shared_ptr<TableView> make(const Rect& frame, TableViewStyle style = TableViewStyle::Plain)
    {
        return View::make<TableView>(frame, style);
    }
    ~TableView() override;

    TableViewStyle style() const { return style_; }
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDataSource(std::weak_ptr<TableViewDataSource> source);
    std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::shared_ptr<TableViewDelegate>& delegate);
    // kTableViewAutomaticDimension sizes rows to their cells.
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);
    // 0: no estimates (every height is asked for up front).
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double height);
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double height);
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double height);

    // The line under each row: from separatorInset.left to the width less separatorInset.right.
    const EdgeInsets& separatorInset() const { return separatorInset_; }
    void setSeparatorInset(const EdgeInsets& insets);
    TableViewCellSeparatorStyle separatorStyle() const { return separatorStyle_; }
    void setSeparatorStyle(TableViewCellSeparatorStyle style);

    // Views above the first section and below the last: as tall as their frames, as wide as the
    // table. Setting one replaces (and takes out) the one before; null removes it.
    const std::shared_ptr<View>& tableHeaderView() const { return tableHeaderView_; }
    void setTableHeaderView(std::shared_ptr<View> view);
    const std::shared_ptr<View>& tableFooterView() const { return tableFooterView_; }
    void setTableFooterView(std::shared_ptr<View> view);

    // Reuse.
    using CellFactory = std::function<std::shared_ptr<TableViewCell>()>;
    void registerCell(const std::string& identifier, CellFactory factory);
    // A pooled cell (after prepareForReuse), else a new one from the registered factory, else null.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);

    // Counts and geometry, as of the last reload or update.
    int numberOfSections() const { return static_cast<int>(sections_.size()); }
    int numberOfRowsInSection(int section) const;
    // Empty for a row the table does not have.
    Rect rectForRowAtIndexPath(IndexPath path) const;
    Rect rectForSection(int section) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point point) const;
    // The cell of a visible row; null otherwise.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath path) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    // The header view shown for `section`, null when it has none or it is not visible.
    std::shared_ptr<View> headerViewForSection(int section) const;

    // Reloading.
    void reloadData();
    void reloadSections(const std::vector<int>& sections, TableViewRowAnimation animation = TableViewRowAnimation::Automatic);
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation = TableViewRowAnimation::Automatic);

    // Structural updates (see the header comment).
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation = TableViewRowAnimation::Automatic);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation animation = TableViewRowAnimation::Automatic);
    void insertSections(const std::vector<int>& sections, TableViewRowAnimation animation = TableViewRowAnimation::Automatic);
    void deleteSections(const std::vector<int>& sections, TableViewRowAnimation animation = TableViewRowAnimation::Automatic);

    // Selection (no delegate calls).
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(std::optional<IndexPath> path, bool animated = false,
                              TableViewScrollPosition position = TableViewScrollPosition::None);
    void deselectRowAtIndexPath(IndexPath path, bool animated = false);
    void scrollToRowAtIndexPath(IndexPath path, TableViewScrollPosition position, bool animated = false);

    // Editing.
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated = false);
    // The row whose "Delete" button shows after a swipe, if any.
    std::optional<IndexPath> rowShowingDeleteConfirmation() const { return swiped_; }
    // The row being dragged by its reorder control, if any.
    std::optional<IndexPath> rowBeingMoved() const;

    // View.
    void layoutSubviews() override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    std::vector<std::string> debugAttributes() const override;

private:
    struct Section {
        double top = 0;
        double headerHeight = 0;
        double footerHeight = 0;
        std::vector<double> rowTops;
        std::vector<double> rowHeights;
        // False while a row's height is still its estimate.
        std::vector<bool> rowMeasured;
        double height = 0;
    };
    // A row being dragged by its reorder control.
    struct Move {
        IndexPath source;
        IndexPath destination;
        std::shared_ptr<TableViewCell> cell;
        // The finger's distance below the row's top when it came down.
        double grab = 0;
    };
    struct PendingUpdates {
        std::vector<IndexPath> insertedRows;
        std::vector<IndexPath> deletedRows;
        std::vector<int> insertedSections;
        std::vector<int> deletedSections;
    };

    bool hasRow(IndexPath path) const;
    // Asks the data source and delegate for counts and heights and lays the sections out.
    void rebuildModel();
    // Gives back every visible cell and header, so the next tiling asks for them afresh.
    void recycleAll();
    void recycle(const std::shared_ptr<TableViewCell>& cell);
    // Makes cells for the visible rows and recycles the rest, measuring rows that come into view
    // at their estimate until the heights settle.
    void tile();
    // One pass of tile(); returns whether a measured height differed from its estimate.
    bool tileOnce();
    // The row's real height (for rows kept at an estimate until shown).
    double measureRow(IndexPath path, const TableViewCell& cell);
    // Places the table header, rows and sections one after another from their heights, then the
    // table footer, and sets the content size.
    void stackSections();
    // The line each cell draws under its row: the separator inset, none while the style is None.
    std::optional<EdgeInsets> cellSeparatorInset() const;
    // Puts `view` in place of the table header or footer view held in `slot`.
    void replaceTableEndView(std::shared_ptr<View>& slot, std::shared_ptr<View> view);
    // Shows the editing and reorder controls `path` has in the current editing mode.
    void configureEditing(TableViewCell& cell, IndexPath path);
    // Where `path` is drawn: its place, moved to make room for a row being dragged.
    Rect displayedRectForRow(IndexPath path) const;
    double displayedTopOfSection(int section) const;
    // Where the row being dragged lands if dropped with its centre at `y`, before the delegate's say.
    IndexPath proposedDestination(double y) const;
    bool isValidDestination(IndexPath path) const;
    void beginMove(IndexPath path, const std::shared_ptr<TableViewCell>& cell, Point location);
    void continueMove(Point location);
    void endMove(bool cancelled);
    std::shared_ptr<View> makeHeaderView(int section);
    // Checks the data source's counts against `updates`; the first inconsistency, if any.
    std::optional<std::string> checkUpdates(const PendingUpdates& updates, const std::vector<int>& newCounts) const;
    void applyUpdates();
    // Adds `changes` to the pending updates in `list`, applied at once outside beginUpdates/endUpdates.
    template <typename T>
    void queueUpdate(std::vector<T>& list, const std::vector<T>& changes)
    {
        list.insert(list.end(), changes.begin(), changes.end());
        if (updateDepth_ == 0)
            applyUpdates();
    }
    void tapRow(IndexPath path);
    // A tap on a row's editing control: the delete confirmation, or the insertion committed.
    void tapEditingControl(IndexPath path, TableViewCellEditingStyle style);
    void showDeleteConfirmation(std::optional<IndexPath> path);

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    double rowHeight_ = 44;
    double estimatedRowHeight_ = 0;
    double sectionHeaderHeight_;
    double sectionFooterHeight_;

    std::vector<Section> sections_;
    EdgeInsets separatorInset_{0, 15, 0, 0};
    TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
    std::shared_ptr<View> tableHeaderView_;
    std::shared_ptr<View> tableFooterView_;
    bool needsReload_ = true;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::map<int, std::shared_ptr<View>> headers_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
    std::map<std::string, CellFactory> factories_;

    int updateDepth_ = 0;
    PendingUpdates pending_;

    std::optional<IndexPath> selected_;
    std::optional<IndexPath> touchedRow_;
    std::optional<Point> touchStart_;
    bool editing_ = false;
    std::optional<IndexPath> swiped_;
    std::shared_ptr<Button> deleteButton_;
    std::optional<Move> move_;
};

} // namespace platform
