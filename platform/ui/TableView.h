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
// Updates: insertRows/deleteRows/insertSections/deleteSections (alone, or batched between
// beginUpdates and endUpdates) check that the data source's new counts match the old counts plus
// the insertions minus the deletions. A mismatch is reported as the platform words it ("Invalid
// update: invalid number of rows in section ...") on the error log, and the table then reloads from
// the data source, so what it shows always agrees with the data.
//
// Selection: a tap on a row asks willSelectRowAtIndexPath (which may redirect or refuse), deselects
// the previous row (didDeselect), selects and tells didSelect. The select and deselect methods called
// by code tell the delegate nothing. Structural updates clear the selection.
//
// Editing: a leftward swipe across an editable row shows its "Delete" button; tapping it hands the
// row to the data source's commitEditingStyle. Reordering is not offered.
//
// Data source and delegate are held weakly. Thread: main thread.

#include "platform/ui/ScrollView.h"
#include "platform/ui/TableViewCell.h"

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

struct IndexPath {
    int section = 0;
    int row = 0;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};
std::string toString(const IndexPath& path);

enum class TableViewStyle { Plain, Grouped };
enum class TableViewScrollPosition { None, Top, Middle, Bottom };
enum class TableViewCellEditingStyle { None, Delete, Insert };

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
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    // nullopt: the table's rowHeight (or its section header/footer height).
    virtual std::optional<double> heightForRowAtIndexPath(TableView& /*table*/, IndexPath /*path*/) { return {}; }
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
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double height);
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double height);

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
    void reloadSections(const std::vector<int>& sections);
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths);

    // Structural updates (see the header comment).
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths);
    void insertSections(const std::vector<int>& sections);
    void deleteSections(const std::vector<int>& sections);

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
        double height = 0;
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
    // Makes cells for the visible rows and recycles the rest.
    void tile();
    std::shared_ptr<View> makeHeaderView(int section);
    // Checks the data source's counts against `updates`; the first inconsistency, if any.
    std::optional<std::string> checkUpdates(const PendingUpdates& updates, const std::vector<int>& newCounts) const;
    void applyUpdates();
    void tapRow(IndexPath path);
    void showDeleteConfirmation(std::optional<IndexPath> path);

    TableViewStyle style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    double rowHeight_ = 44;
    double sectionHeaderHeight_;
    double sectionFooterHeight_;

    std::vector<Section> sections_;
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
};

} // namespace platform
