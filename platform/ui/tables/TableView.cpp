/*
 * Shows sectioned rows in a scroll view while keeping cells only for the rows near the visible
 * area. The data source and delegate are asked for counts and heights to build sections_,
 * stackSections turns those heights into positions, and tile then fetches, frames or recycles
 * cells to match the bounds. Changes to counts or heights must pass through those steps in that
 * order, because cells take their frames from the stacked positions. Settings only mark the model
 * stale until the next layout, while explicit reloads rebuild at once. Touches feed the same
 * state: a tap selects, a left swipe offers Delete, and a reorder drag shifts displayed frames and
 * changes the model only when it ends.
 */
#include "platform/ui/tables/TableView.h"

#include "platform/core/Log.h"
#include "platform/ui/controls/Button.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace platform {
namespace {

// Plain tables use this for titled footers as well as titled headers; the constructor picks the
// pair from the style.
constexpr double kPlainHeaderHeight = 22;
constexpr double kGroupedHeaderHeight = 38;
constexpr double kGroupedSpacing = 18;
// Compared with the horizontal travel in touchesEnded, and only for leftward swipes.
constexpr double kSwipeDistance = 40;
constexpr double kDeleteButtonWidth = 80;
constexpr double kHeaderInset = 15;

// Rows counted at no better estimate than this until measured, under the automatic dimension.
constexpr double kDefaultRowHeight = 44;

// Where the row at `path` ends up when the row at `from` moves to `to`.
IndexPath pathAfterMove(IndexPath path, IndexPath from, IndexPath to)
{
    if (path == from)
        return to;
    // The destination counts rows as if the moving row had already been taken out, so removal
    // comes first and insertion second. Moving row 1 to 3 in one section: row 3 becomes 2 and
    // stays there, while row 4 becomes 3 and is then pushed back to 4. Swapping the two steps
    // would send row 3 to 3, on top of the moved row.
    if (path.section == from.section && path.row > from.row)
        --path.row;
    if (path.section == to.section && path.row >= to.row)
        ++path.row;
    return path;
}

// Counts entries rather than distinct rows, so a path listed twice weighs twice in the row
// arithmetic of checkUpdates.
int count(const std::vector<IndexPath>& paths, int section)
{
    return static_cast<int>(std::count_if(paths.begin(), paths.end(), [section](const IndexPath& p) {
        return p.section == section;
    }));
}

} // namespace

// The header and footer heights chosen here apply to sections that have a title and for which the
// delegate gives no height of its own.
TableView::TableView(const Rect& frame, TableViewStyle style)
    : ScrollView(frame),
      style_(style),
      sectionHeaderHeight_(style == TableViewStyle::Plain ? kPlainHeaderHeight : kGroupedHeaderHeight),
      sectionFooterHeight_(style == TableViewStyle::Plain ? kPlainHeaderHeight : kGroupedSpacing)
{
    setBackgroundColor(style == TableViewStyle::Plain ? Color::white() : Color::fromRGB(0xEFEFF4));
    setClipsToBounds(true);
}

TableView::~TableView() = default;

// The source is held weakly, so its owner must keep it alive; each use locks it first. The rebuild
// waits for the next layout, which lets several settings change in a row at the cost of one
// rebuild.
void TableView::setDataSource(std::weak_ptr<TableViewDataSource> source)
{
    dataSource_ = std::move(source);
    needsReload_ = true;
    setNeedsLayout();
}

// The same object also becomes the scroll delegate of the base class. Row, header and footer
// heights can come from it, so a new delegate makes the whole model stale.
void TableView::setDelegate(const std::shared_ptr<TableViewDelegate>& delegate)
{
    delegate_ = delegate;
    setScrollDelegate(delegate);
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setRowHeight(double height)
{
    // The automatic dimension is a marker, not a height, so it is stored as given and only real
    // heights are clamped to zero or more.
    rowHeight_ = height == kTableViewAutomaticDimension ? height : std::max(0.0, height);
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setEstimatedRowHeight(double height)
{
    // Zero turns the table-wide estimate off: rebuildModel uses it only when it is above zero.
    estimatedRowHeight_ = std::max(0.0, height);
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setSectionHeaderHeight(double height)
{
    sectionHeaderHeight_ = std::max(0.0, height);
    needsReload_ = true;
    setNeedsLayout();
}

void TableView::setSectionFooterHeight(double height)
{
    sectionFooterHeight_ = std::max(0.0, height);
    needsReload_ = true;
    setNeedsLayout();
}

// Registering an identifier again replaces its factory, but cells already pooled under that
// identifier are still handed out before the new factory runs.
void TableView::registerCell(const std::string& identifier, CellFactory factory)
{
    factories_[identifier] = std::move(factory);
}

// The most recently recycled cell is reused first, and only pooled cells get prepareForReuse; a
// cell fresh from the factory does not. The result is null when nothing is pooled and no factory
// is registered for the identifier.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier)
{
    auto pooled = pool_.find(identifier);
    if (pooled != pool_.end() && !pooled->second.empty()) {
        std::shared_ptr<TableViewCell> cell = std::move(pooled->second.back());
        pooled->second.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto factory = factories_.find(identifier);
    return factory == factories_.end() ? nullptr : factory->second();
}

// Answers from the model built last, not from the data source. checkUpdates relies on this to
// learn the counts from before an update. An unknown section has zero rows.
int TableView::numberOfRowsInSection(int section) const
{
    if (section < 0 || section >= numberOfSections())
        return 0;
    return static_cast<int>(sections_[static_cast<size_t>(section)].rowHeights.size());
}

// A bad section needs no check of its own here, since it reports zero rows and so no row index can
// be below its count.
bool TableView::hasRow(IndexPath path) const
{
    return path.row >= 0 && path.row < numberOfRowsInSection(path.section);
}

// The position is in content coordinates and ignores a drag in progress; displayedRectForRow adds
// that shift. A path outside the model gives an empty rectangle, which tileOnce uses to spot cells
// whose row is gone.
Rect TableView::rectForRowAtIndexPath(IndexPath path) const
{
    if (!hasRow(path))
        return {};
    const Section& section = sections_[static_cast<size_t>(path.section)];
    const auto row = static_cast<size_t>(path.row);
    return {0, section.rowTops[row], bounds().width(), section.rowHeights[row]};
}

Rect TableView::rectForSection(int section) const
{
    if (section < 0 || section >= numberOfSections())
        return {};
    const Section& s = sections_[static_cast<size_t>(section)];
    return {0, s.top, bounds().width(), s.height};
}

// Only the vertical position matters. Rows include their top edge and exclude their bottom one, so
// with 44-point rows starting at 0, y = 44 belongs to row 1. Points over headers, footers or empty
// space give no path.
std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point point) const
{
    for (int s = 0; s < numberOfSections(); ++s) {
        const Section& section = sections_[static_cast<size_t>(s)];
        for (size_t r = 0; r < section.rowTops.size(); ++r) {
            if (point.y >= section.rowTops[r] && point.y < section.rowTops[r] + section.rowHeights[r])
                return IndexPath{s, static_cast<int>(r)};
        }
    }
    return std::nullopt;
}

// Null means that the row has no cell at the moment, which is normal for rows scrolled out of
// view, so callers must check. Nothing is created here; only tileOnce asks for new cells.
std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath path) const
{
    auto found = visible_.find(path);
    return found == visible_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const
{
    std::vector<std::shared_ptr<TableViewCell>> cells;
    for (const auto& [path, cell] : visible_)
        cells.push_back(cell);
    return cells;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const
{
    std::vector<IndexPath> paths;
    for (const auto& [path, cell] : visible_)
        paths.push_back(path);
    return paths;
}

// Compares addresses, so a cell that has been recycled is not found even if it still shows the
// content of its former row.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const
{
    for (const auto& [path, shown] : visible_) {
        if (shown.get() == &cell)
            return path;
    }
    return std::nullopt;
}

std::shared_ptr<View> TableView::headerViewForSection(int section) const
{
    auto found = headers_.find(section);
    return found == headers_.end() ? nullptr : found->second;
}

// Replaces the sections with fresh ones and leaves cells alone: callers recycle what they must and
// tile afterwards. While the data source and delegate are being asked, sections_ holds only the
// sections already finished.
void TableView::rebuildModel()
{
    needsReload_ = false;
    sections_.clear();
    std::shared_ptr<TableViewDataSource> source = dataSource_.lock();
    std::shared_ptr<TableViewDelegate> delegate = delegate_.lock();
    if (!source) {
        setContentSize({bounds().width(), 0});
        return;
    }
    const int sectionCount = std::max(0, source->numberOfSections(*this));
    for (int s = 0; s < sectionCount; ++s) {
        Section section;
        const bool hasHeaderTitle = !source->titleForHeaderInSection(*this, s).empty();
        const bool hasFooterTitle = !source->titleForFooterInSection(*this, s).empty();
        std::optional<double> header = delegate ? delegate->heightForHeaderInSection(*this, s) : std::nullopt;
        std::optional<double> footer = delegate ? delegate->heightForFooterInSection(*this, s) : std::nullopt;
        // Grouped sections keep a gap between them even without titles.
        const double untitled = style_ == TableViewStyle::Grouped ? kGroupedSpacing : 0;
        // The delegate's height wins, then the title decides. With the default heights a titled
        // header takes 22 in a plain table and 38 in a grouped one, and an untitled header takes 0
        // or 18. tileOnce shows no header of zero height, so a custom header view in a plain table
        // also needs a title or a delegate height.
        section.headerHeight = std::max(0.0, header.value_or(hasHeaderTitle ? sectionHeaderHeight_ : untitled));
        section.footerHeight = std::max(0.0, footer.value_or(hasFooterTitle ? sectionFooterHeight_ : 0));
        const int rows = std::max(0, source->numberOfRowsInSection(*this, s));
        for (int r = 0; r < rows; ++r) {
            const IndexPath path{s, r};
            // Estimates are tried from the most specific to the least: the delegate, the
            // table-wide estimate, then the default under the automatic dimension. With an
            // estimate in hand the delegate is not asked for the exact height now; measureRow does
            // that when the row first shows, which keeps long tables cheap to load.
            std::optional<double> estimate =
                delegate ? delegate->estimatedHeightForRowAtIndexPath(*this, path) : std::nullopt;
            if (!estimate && estimatedRowHeight_ > 0)
                estimate = estimatedRowHeight_;
            if (!estimate && rowHeight_ == kTableViewAutomaticDimension)
                estimate = kDefaultRowHeight;
            double height = 0;
            if (estimate) {
                height = *estimate;
            } else {
                std::optional<double> given = delegate ? delegate->heightForRowAtIndexPath(*this, path) : std::nullopt;
                height = given.value_or(rowHeight_);
            }
            section.rowHeights.push_back(std::max(0.0, height));
            // A height that came without an estimate is final. An estimated one stays unmeasured
            // until tileOnce has a cell for the row.
            section.rowMeasured.push_back(!estimate);
        }
        sections_.push_back(std::move(section));
    }
    stackSections();
}

void TableView::setSeparatorInset(const EdgeInsets& insets)
{
    separatorInset_ = insets;
    // Cells on screen are updated at once; the others pick up the current inset when tileOnce puts
    // them on screen.
    for (auto& [path, cell] : visible_)
        cell->setSeparatorInset(cellSeparatorInset());
}

// No value tells the cell to draw no separator, so the style and the inset travel to the cell as
// one setting.
std::optional<EdgeInsets> TableView::cellSeparatorInset() const
{
    return separatorStyle_ == TableViewCellSeparatorStyle::None ? std::nullopt : std::optional(separatorInset_);
}

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle style)
{
    separatorStyle_ = style;
    // Setting the same inset again is what pushes the new style to the cells on screen.
    setSeparatorInset(separatorInset_);
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) { replaceTableEndView(tableHeaderView_, std::move(view)); }

void TableView::setTableFooterView(std::shared_ptr<View> view) { replaceTableEndView(tableFooterView_, std::move(view)); }

// The slot is a reference to the member itself, so the old view has to leave its superview before
// the slot is overwritten. Passing null removes the view. The new view's height must be set
// beforehand, because stackSections keeps the height and overrides position and width.
void TableView::replaceTableEndView(std::shared_ptr<View>& slot, std::shared_ptr<View> view)
{
    if (view == slot)
        return;
    if (slot)
        slot->removeFromSuperview();
    slot = std::move(view);
    if (slot)
        addSubview(slot);
    stackSections();
    setNeedsLayout();
}

// Turns heights into running positions from the top of the content downwards. A plain section with
// a 22-point header, two 44-point rows and no footer gets row tops 22 and 66 and height 110, so
// the next section starts at 110. It must run after a change to row heights or row counts, and a
// tile must follow because cells are not moved here.
void TableView::stackSections()
{
    const double width = bounds().width();
    double y = 0;
    if (tableHeaderView_) {
        const double height = tableHeaderView_->frame().height();
        tableHeaderView_->setFrame(Rect(0, 0, width, height));
        y = height;
    }
    for (Section& section : sections_) {
        section.top = y;
        y += section.headerHeight;
        // Insertions, removals and moves touch only rowHeights and rowMeasured; the tops are
        // brought to the same length here.
        section.rowTops.resize(section.rowHeights.size());
        for (size_t r = 0; r < section.rowHeights.size(); ++r) {
            section.rowTops[r] = y;
            y += section.rowHeights[r];
        }
        y += section.footerHeight;
        section.height = y - section.top;
    }
    if (tableFooterView_) {
        const double height = tableFooterView_->frame().height();
        tableFooterView_->setFrame(Rect(0, y, width, height));
        y += height;
    }
    setContentSize({width, y});
}

// Gives the final height of a row that so far had only an estimate. The delegate's answer comes
// first, then the cell's own fitted height under the automatic dimension, then the fixed row
// height, which setRowHeight has already clamped.
double TableView::measureRow(IndexPath path, const TableViewCell& cell)
{
    std::shared_ptr<TableViewDelegate> delegate = delegate_.lock();
    if (std::optional<double> given = delegate ? delegate->heightForRowAtIndexPath(*this, path) : std::nullopt)
        return std::max(0.0, *given);
    if (rowHeight_ == kTableViewAutomaticDimension)
        return std::max(0.0, cell.sizeThatFits({bounds().width(), 0}).height);
    return rowHeight_;
}

void TableView::recycle(const std::shared_ptr<TableViewCell>& cell)
{
    cell->removeFromSuperview();
    // A cell without a reuse identifier could never be asked for again, so it is not pooled and
    // the table lets go of it.
    if (!cell->reuseIdentifier().empty())
        pool_[cell->reuseIdentifier()].push_back(cell);
}

// Empties the screen but keeps sections_, the selection and the pool. Header views are dropped
// rather than pooled, so makeHeaderView runs again for them.
void TableView::recycleAll()
{
    for (auto& [path, cell] : visible_)
        recycle(cell);
    visible_.clear();
    for (auto& [section, header] : headers_)
        header->removeFromSuperview();
    headers_.clear();
    showDeleteConfirmation(std::nullopt);
    // The rows a drag was moving among are gone.
    move_.reset();
}

// A view from the delegate takes precedence over the title. Null means the section has neither;
// tileOnce then stores nothing and asks again on its next pass while the header area is in view.
std::shared_ptr<View> TableView::makeHeaderView(int section)
{
    std::shared_ptr<TableViewDelegate> delegate = delegate_.lock();
    if (std::shared_ptr<View> custom = delegate ? delegate->viewForHeaderInSection(*this, section) : nullptr)
        return custom;
    std::shared_ptr<TableViewDataSource> source = dataSource_.lock();
    std::string title = source ? source->titleForHeaderInSection(*this, section) : std::string();
    if (title.empty())
        return nullptr;
    auto label = Label::make();
    label->setText(std::move(title));
    label->setFont(style_ == TableViewStyle::Plain ? Font::boldSystemFont(15) : Font::systemFont(13));
    label->setTextColor(style_ == TableViewStyle::Plain ? Color::black() : Color::fromWhite(0.43));
    label->setBackgroundColor(style_ == TableViewStyle::Plain ? std::optional(Color::fromWhite(0.97)) : std::nullopt);
    return label;
}

void TableView::tile()
{
    // Each pass that changes a height has measured a row for good, so this ends.
    while (tileOnce()) {
    }
}

// Performs one pass: drops cells out of view, places headers, then fetches and frames the rows in
// view. Returns true when a measured height differed from its estimate. Say row 0 was estimated at
// 44 and measures 60: row 1 was framed at 44 in this pass, stackSections moves its top to 60, and
// the next pass frames it there.
bool TableView::tileOnce()
{
    std::shared_ptr<TableViewDataSource> source = dataSource_.lock();
    const Rect visible = bounds();
    // Strict comparisons leave out rows that merely touch an edge of the visible area. The bounds
    // are compared directly with row tops, so both are in content coordinates.
    auto showing = [&](double top, double height) { return top < visible.maxY() && top + height > visible.minY(); };
    bool heightsChanged = false;

    for (auto it = visible_.begin(); it != visible_.end();) {
        const Rect row = rectForRowAtIndexPath(it->first);
        // The row under the finger keeps its cell even when its original place has scrolled out of
        // view. Recycling it would hand a cell that is still being dragged to another row.
        const bool dragged = move_ && move_->source == it->first;
        if (dragged || (!row.isEmpty() && showing(row.minY(), row.height()))) {
            ++it;
            continue;
        }
        recycle(it->second);
        it = visible_.erase(it);
    }
    for (int s = 0; s < numberOfSections(); ++s) {
        const Section& section = sections_[static_cast<size_t>(s)];
        const bool headerShows = section.headerHeight > 0 && showing(section.top, section.headerHeight);
        if (headerShows && !headers_.contains(s)) {
            if (std::shared_ptr<View> header = makeHeaderView(s)) {
                headers_[s] = header;
                addSubview(header);
            }
        } else if (!headerShows && headers_.contains(s)) {
            headers_[s]->removeFromSuperview();
            headers_.erase(s);
        }
        if (auto header = headers_.find(s); header != headers_.end()) {
            // The inset applies to labels in grouped tables, whether made here from a title or
            // supplied by the delegate. Other custom views span the full width.
            const bool isLabel = dynamic_cast<Label*>(header->second.get()) != nullptr;
            const double inset = isLabel && style_ == TableViewStyle::Grouped ? kHeaderInset : 0;
            header->second->setFrame(
                Rect(inset, displayedTopOfSection(s), visible.width() - inset, section.headerHeight));
        }
        // Skipping whole sections out of view avoids walking their rows, and without a data source
        // there is no one to ask for cells.
        if (!source || !showing(section.top, section.height))
            continue;
        for (size_t r = 0; r < section.rowTops.size(); ++r) {
            if (!showing(section.rowTops[r], section.rowHeights[r]))
                continue;
            const IndexPath path{s, static_cast<int>(r)};
            std::shared_ptr<TableViewCell>& cell = visible_[path];
            if (!cell) {
                cell = source->cellForRowAtIndexPath(*this, path);
                // Looking the path up has already added an empty entry to visible_. It must go
                // again, because other loops over visible_ use the cell without checking it.
                if (!cell) {
                    Log::error("TableView", strCat("The data source gave no cell for row ", toString(path)));
                    visible_.erase(path);
                    continue;
                }
                // A cell may come from the pool with the state of another row, so selection,
                // separator and editing are set before it is shown. The delegate is called last
                // and can therefore override them.
                cell->setSelected(selected_ == path);
                cell->setSeparatorInset(cellSeparatorInset());
                configureEditing(*cell, path);
                addSubview(cell);
                if (std::shared_ptr<TableViewDelegate> delegate = delegate_.lock())
                    delegate->willDisplayCell(*this, *cell, path);
            }
            if (!sections_[static_cast<size_t>(s)].rowMeasured[r]) {
                Section& measured = sections_[static_cast<size_t>(s)];
                // Marked before measuring and never cleared until the model is rebuilt, so a row
                // is measured at most once and the loop in tile comes to an end.
                measured.rowMeasured[r] = true;
                // The cell gets the table's width before measureRow runs, with the estimate
                // standing in for its height.
                cell->setFrame(Rect(0, measured.rowTops[r], visible.width(), measured.rowHeights[r]));
                const double height = measureRow(path, *cell);
                if (height != measured.rowHeights[r]) {
                    measured.rowHeights[r] = height;
                    heightsChanged = true;
                }
            }
            // The dragged cell follows the finger, so its frame belongs to continueMove.
            if (!(move_ && move_->source == path))
                cell->setFrame(displayedRectForRow(path));
        }
    }
    // Headers stay above the cells they introduce, and a row being dragged above everything.
    for (auto& [section, header] : headers_)
        bringSubviewToFront(*header);
    if (deleteButton_)
        bringSubviewToFront(*deleteButton_);
    if (move_)
        bringSubviewToFront(*move_->cell);
    // Stacking waits until the loops are done, so positions do not shift while rows are still
    // being tested for visibility.
    if (heightsChanged)
        stackSections();
    return heightsChanged;
}

// Used both for cells entering the screen and for those already there when editing mode changes.
// Outside editing mode the style is None whatever the delegate would say; in it, an editable row
// without a delegate gets Delete.
void TableView::configureEditing(TableViewCell& cell, IndexPath path)
{
    std::shared_ptr<TableViewDataSource> source = dataSource_.lock();
    std::shared_ptr<TableViewDelegate> delegate = delegate_.lock();
    TableViewCellEditingStyle style = TableViewCellEditingStyle::None;
    if (editing_ && source && source->canEditRowAtIndexPath(*this, path))
        style = delegate ? delegate->editingStyleForRowAtIndexPath(*this, path) : TableViewCellEditingStyle::Delete;
    cell.setEditingStyle(style);
    if (std::optional<bool> indents = delegate ? delegate->shouldIndentWhileEditingRowAtIndexPath(*this, path)
                                               : std::nullopt)
        cell.setShouldIndentWhileEditing(*indents);
    cell.setShowsReorderControl(editing_ && source && source->canMoveRowAtIndexPath(*this, path));
    cell.setEditing(editing_);
}

void TableView::layoutSubviews()
{
    ScrollView::layoutSubviews();
    // This is where the settings that only marked the model stale take effect. Unlike reloadData,
    // this path keeps the selection.
    if (needsReload_) {
        recycleAll();
        rebuildModel();
    } else {
        // The table header and footer follow the table's width.
        const double width = bounds().width();
        if ((tableHeaderView_ && tableHeaderView_->frame().width() != width) ||
            (tableFooterView_ && tableFooterView_->frame().width() != width))
            stackSections();
    }
    // Runs on every layout, not just after changes to the model, so rows that have come into view
    // get their cells.
    tile();
}

// Works at once instead of waiting for layout, so the counts and visible cells are current when it
// returns. rebuildModel also clears the stale mark, which saves the next layout from doing it all
// again.
void TableView::reloadData()
{
    // As on the platform, reloading everything drops the selection; screens select again.
    selected_.reset();
    recycleAll();
    rebuildModel();
    tile();
}

void TableView::reloadSections(const std::vector<int>& sections, TableViewRowAnimation /*animation*/)
{
    // Heights of the other sections may move too: lay everything out again, then give back the
    // reloaded sections' cells so the data source is asked for them afresh.
    rebuildModel();
    if (selected_ && std::find(sections.begin(), sections.end(), selected_->section) != sections.end())
        selected_.reset();
    // Cells of the other sections stay and are not requested again. Should one of their rows no
    // longer exist, its rectangle is empty and tile recycles the cell.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (std::find(sections.begin(), sections.end(), it->first.section) == sections.end()) {
            ++it;
            continue;
        }
        recycle(it->second);
        it = visible_.erase(it);
    }
    for (int section : sections) {
        if (auto header = headers_.find(section); header != headers_.end()) {
            header->second->removeFromSuperview();
            headers_.erase(header);
        }
    }
    // The selection outside the reloaded sections survives only if the new model still has that
    // row.
    if (selected_ && !hasRow(*selected_))
        selected_.reset();
    tile();
}

// The whole model is rebuilt even for one row, since its height may move the rows below. Only the
// listed rows give back their cells; a listed row that is off screen needs nothing, as it gets a
// fresh cell when it appears.
void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation /*animation*/)
{
    rebuildModel();
    if (selected_ && std::find(paths.begin(), paths.end(), *selected_) != paths.end())
        selected_.reset();
    for (const IndexPath& path : paths) {
        if (auto found = visible_.find(path); found != visible_.end()) {
            recycle(found->second);
            visible_.erase(found);
        }
    }
    tile();
}

// Calls may be nested. With two begins, the first end only lowers the depth to 1 and the second
// one applies what has been queued.
void TableView::beginUpdates() { ++updateDepth_; }

void TableView::endUpdates()
{
    // An end without a matching begin is ignored, which keeps the depth from going below zero.
    if (updateDepth_ == 0)
        return;
    if (--updateDepth_ == 0)
        applyUpdates();
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation /*animation*/)
{
    queueUpdate(pending_.insertedRows, paths);
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, TableViewRowAnimation /*animation*/)
{
    queueUpdate(pending_.deletedRows, paths);
}

void TableView::insertSections(const std::vector<int>& sections, TableViewRowAnimation /*animation*/)
{
    queueUpdate(pending_.insertedSections, sections);
}

void TableView::deleteSections(const std::vector<int>& sections, TableViewRowAnimation /*animation*/)
{
    queueUpdate(pending_.deletedSections, sections);
}

// Compares the queued changes with the old model and the new counts, and returns a message for the
// first mismatch. Deletions are read as positions before the update and insertions as positions
// after it. It must run while sections_ still holds the old rows.
std::optional<std::string> TableView::checkUpdates(const PendingUpdates& updates, const std::vector<int>& newCounts) const
{
    const int oldSections = numberOfSections();
    const int newSections = static_cast<int>(newCounts.size());
    // Sets drop repeated section numbers, and their ascending order matters when the inserted
    // sections are placed below.
    const std::set<int> deleted(updates.deletedSections.begin(), updates.deletedSections.end());
    const std::set<int> inserted(updates.insertedSections.begin(), updates.insertedSections.end());
    for (int s : deleted) {
        if (s < 0 || s >= oldSections)
            return strCat("Invalid update: attempt to delete section ", s, ", but there are only ", oldSections,
                          " sections before the update");
    }
    if (newSections != oldSections + static_cast<int>(inserted.size()) - static_cast<int>(deleted.size()))
        return strCat("Invalid update: invalid number of sections.  The number of sections contained in the table "
                      "view after the update (", newSections, ") must be equal to the number of sections contained "
                      "in the table view before the update (", oldSections, "), plus or minus the number of sections "
                      "inserted or deleted (", inserted.size(), " inserted, ", deleted.size(), " deleted).");
    // Which old section each new section continues (-1 for an inserted one).
    std::vector<int> origin;
    for (int s = 0; s < oldSections; ++s) {
        if (!deleted.contains(s))
            origin.push_back(s);
    }
    // Inserting in ascending order puts each section at its final index. With three old sections,
    // section 1 deleted and section 0 inserted, the list goes from 0, 2 to -1, 0, 2. The section
    // count checked above makes its length equal newSections, so the loop below can index it
    // directly.
    for (int s : inserted)
        origin.insert(origin.begin() + std::clamp(s, 0, static_cast<int>(origin.size())), -1);

    for (const IndexPath& path : updates.deletedRows) {
        if (!hasRow(path))
            return strCat("Invalid update: attempt to delete row ", path.row, " from section ", path.section,
                          " which only contains ", numberOfRowsInSection(path.section), " rows before the update");
    }
    for (int s = 0; s < newSections; ++s) {
        const int old = origin[static_cast<size_t>(s)];
        const int in = count(updates.insertedRows, s);
        for (const IndexPath& path : updates.insertedRows) {
            if (path.section == s && (path.row < 0 || path.row >= newCounts[static_cast<size_t>(s)]))
                return strCat("Invalid update: attempt to insert row ", path.row, " into section ", s,
                              ", but there are only ", newCounts[static_cast<size_t>(s)], " rows in section ", s,
                              " after the update");
        }
        // An inserted section has no earlier count to compare with, so only the range of its
        // inserted rows is checked.
        if (old < 0)
            continue;
        const int before = numberOfRowsInSection(old);
        const int out = count(updates.deletedRows, old);
        const int after = newCounts[static_cast<size_t>(s)];
        // For example, 5 rows with 2 inserted and 1 deleted must leave the data source reporting
        // 6.
        if (after != before + in - out)
            return strCat("Invalid update: invalid number of rows in section ", s, ".  The number of rows contained "
                          "in an existing section after the update (", after, ") must be equal to the number of rows "
                          "contained in that section before the update (", before, "), plus or minus the number of "
                          "rows inserted or deleted from that section (", in, " inserted, ", out, " deleted) and plus "
                          "or minus the number of rows moved into or out of that section (0 moved in, 0 moved out).");
    }
    return std::nullopt;
}

void TableView::applyUpdates()
{
    // The queue is emptied before the data source is called, so changes queued from within its
    // callbacks start a new batch.
    const PendingUpdates updates = std::exchange(pending_, {});
    std::vector<int> newCounts;
    if (std::shared_ptr<TableViewDataSource> source = dataSource_.lock()) {
        const int sectionCount = std::max(0, source->numberOfSections(*this));
        for (int s = 0; s < sectionCount; ++s)
            newCounts.push_back(std::max(0, source->numberOfRowsInSection(*this, s)));
    }
    if (std::optional<std::string> problem = checkUpdates(updates, newCounts))
        Log::error("TableView", *problem + " The table reloads from its data source instead.");
    // The table reloads whether or not the counts agree; the check decides only whether an error
    // is logged. As with other full reloads, the selection is dropped.
    reloadData();
}

// Changes the selection without calling the delegate's selection methods; tapRow does that for
// touches. An empty path, or one the table lacks, just clears the selection. The row may be off
// screen: the path is remembered and tileOnce marks the cell as selected when it appears.
void TableView::selectRowAtIndexPath(std::optional<IndexPath> path, bool animated, TableViewScrollPosition position)
{
    if (selected_)
        if (std::shared_ptr<TableViewCell> cell = cellForRowAtIndexPath(*selected_))
            cell->setSelected(false, animated);
    selected_ = path && hasRow(*path) ? path : std::nullopt;
    if (!selected_)
        return;
    if (std::shared_ptr<TableViewCell> cell = cellForRowAtIndexPath(*selected_))
        cell->setSelected(true, animated);
    if (position != TableViewScrollPosition::None)
        scrollToRowAtIndexPath(*selected_, position, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath path, bool animated)
{
    // Does nothing unless this very row is selected, so a late call for an older row cannot clear
    // a newer selection.
    if (selected_ != path)
        return;
    selected_.reset();
    if (std::shared_ptr<TableViewCell> cell = cellForRowAtIndexPath(path))
        cell->setSelected(false, animated);
}

// Rows not yet measured count at their estimate here, so the target is only as exact as those
// estimates. In a view 400 high, a 44-point row at 880 gives an offset of 880 for Top, 702 for
// Middle and 524 for Bottom, before clamping.
void TableView::scrollToRowAtIndexPath(IndexPath path, TableViewScrollPosition position, bool animated)
{
    if (!hasRow(path)) {
        Log::error("TableView", strCat("Cannot scroll to row ", toString(path), ": the table has no such row"));
        return;
    }
    const Rect row = rectForRowAtIndexPath(path);
    const double height = bounds().height();
    double y = contentOffset().y;
    switch (position) {
    case TableViewScrollPosition::None:
        scrollRectToVisible(row, animated);
        return;
    case TableViewScrollPosition::Top:
        y = row.minY();
        break;
    case TableViewScrollPosition::Middle:
        y = row.midY() - height / 2;
        break;
    case TableViewScrollPosition::Bottom:
        y = row.maxY() - height;
        break;
    }
    // Rows near either end cannot reach the requested position, so the offset stops at the limits
    // of the content.
    y = std::clamp(y, minimumContentOffset().y, maximumContentOffset().y);
    setContentOffset({contentOffset().x, y}, animated);
    layoutIfNeeded();
}

void TableView::setEditing(bool editing, bool)
{
    // Leaving editing mode in the middle of a drag puts the row back; the data source hears
    // nothing of the move.
    if (move_ && !editing)
        endMove(true);
    editing_ = editing;
    showDeleteConfirmation(std::nullopt);
    for (const auto& [path, cell] : visible_)
        configureEditing(*cell, path);
}

std::optional<IndexPath> TableView::rowBeingMoved() const
{
    return move_ ? std::optional(move_->source) : std::nullopt;
}

// Gives the place of a row as drawn during a drag, while the model stays untouched. With 44-point
// rows from 0 and row 1 moving to 3, row 2 goes from 88 to 44 and row 3 from 132 to 88. Row 4
// moves up and down again to stay at 176, which leaves the gap at 132.
Rect TableView::displayedRectForRow(IndexPath path) const
{
    Rect rect = rectForRowAtIndexPath(path);
    if (!move_ || path == move_->source)
        return rect;
    // The dragged row leaves a gap where it was and opens one where it would land.
    const double height = rectForRowAtIndexPath(move_->source).height();
    if (path > move_->source)
        rect.origin.y -= height;
    if (pathAfterMove(path, move_->source, move_->destination) > move_->destination)
        rect.origin.y += height;
    return rect;
}

// Headers follow the same rule as rows. When a row moves from section 0 to section 1, the header
// of section 1 rises by the row's height, while that of section 2 rises and falls by the same
// amount and stays.
double TableView::displayedTopOfSection(int section) const
{
    double top = sections_[static_cast<size_t>(section)].top;
    if (!move_)
        return top;
    const double height = rectForRowAtIndexPath(move_->source).height();
    if (section > move_->source.section)
        top -= height;
    if (section > move_->destination.section)
        top += height;
    return top;
}

// Takes the vertical centre of the dragged row. With 44-point rows from 0 and row 0 dragged to a
// centre of 100, the row itself is skipped, the middle at 66 counts and the one at 110 does not,
// so the result is row 1. A centre below all sections falls into the last one.
IndexPath TableView::proposedDestination(double y) const
{
    const int sections = numberOfSections();
    for (int s = 0; s < sections; ++s) {
        const Section& section = sections_[static_cast<size_t>(s)];
        if (y >= section.top + section.height && s < sections - 1)
            continue;
        // The row lands after every other row whose middle is above its centre.
        int row = 0;
        for (size_t r = 0; r < section.rowTops.size(); ++r) {
            const bool isSource = move_ && move_->source == IndexPath{s, static_cast<int>(r)};
            if (!isSource && section.rowTops[r] + section.rowHeights[r] / 2 < y)
                ++row;
        }
        return {s, row};
    }
    return move_ ? move_->source : IndexPath{};
}

bool TableView::isValidDestination(IndexPath path) const
{
    if (!move_ || path.section < 0 || path.section >= numberOfSections())
        return false;
    // Within its own section the moving row does not count, since destinations assume it has been
    // taken out. In a section of three rows it may land at 0 to 2; in another section of three it
    // may land at 0 to 3, where 3 appends it.
    const int rows = numberOfRowsInSection(path.section) - (path.section == move_->source.section ? 1 : 0);
    return path.row >= 0 && path.row <= rows;
}

void TableView::beginMove(IndexPath path, const std::shared_ptr<TableViewCell>& cell, Point location)
{
    showDeleteConfirmation(std::nullopt);
    // Source and destination start out equal, which endMove treats as no move. The last value is
    // the distance from the top of the cell to the finger, kept so that the cell does not jump to
    // the touch.
    move_ = Move{path, path, cell, location.y - cell->frame().minY()};
    bringSubviewToFront(*cell);
}

// Needs a move in progress. The cell follows the finger within the content, and its centre decides
// the proposed place, which the delegate may change.
void TableView::continueMove(Point location)
{
    const Rect row = rectForRowAtIndexPath(move_->source);
    const double top = std::clamp(location.y - move_->grab, 0.0, std::max(0.0, contentSize().height - row.height()));
    move_->cell->setFrame(Rect(0, top, bounds().width(), row.height()));
    const IndexPath proposed = proposedDestination(top + row.height() / 2);
    IndexPath target = proposed;
    if (std::shared_ptr<TableViewDelegate> delegate = delegate_.lock())
        target = delegate->targetIndexPathForMoveFromRowAtIndexPath(*this, move_->source, proposed);
    if (!isValidDestination(target)) {
        Log::error("TableView", strCat("The delegate's target ", toString(target), " for moving row ",
                                       toString(move_->source), " is not a place in the table; using ",
                                       toString(proposed)));
        target = proposed;
    }
    // The other rows shift only when the destination changes, so smaller movements skip the
    // tiling.
    if (target == move_->destination)
        return;
    move_->destination = target;
    tile();
}

void TableView::endMove(bool cancelled)
{
    // The move is taken out first, so that tile no longer treats the row as dragged and frames its
    // cell in the regular place. On a cancelled move this alone brings the row back.
    const Move move = std::move(*move_);
    move_.reset();
    if (cancelled || move.destination == move.source) {
        tile();
        return;
    }
    // The table follows the move first (cells, selection and row heights travel with their rows),
    // so a data source that reloads while handling it sees a table that already agrees.
    std::map<IndexPath, std::shared_ptr<TableViewCell>> renumbered;
    for (auto& [path, cell] : visible_)
        renumbered[pathAfterMove(path, move.source, move.destination)] = std::move(cell);
    visible_ = std::move(renumbered);
    if (selected_)
        selected_ = pathAfterMove(*selected_, move.source, move.destination);
    Section& from = sections_[static_cast<size_t>(move.source.section)];
    const auto fromRow = static_cast<size_t>(move.source.row);
    const double height = from.rowHeights[fromRow];
    const bool measured = from.rowMeasured[fromRow];
    // Removal comes before insertion because the destination index assumes the row is gone. The
    // order also matters when both references name the same section.
    from.rowHeights.erase(from.rowHeights.begin() + move.source.row);
    from.rowMeasured.erase(from.rowMeasured.begin() + move.source.row);
    Section& to = sections_[static_cast<size_t>(move.destination.section)];
    // The height travels with its measured mark, so a row that has already been measured is not
    // measured again in its new place.
    to.rowHeights.insert(to.rowHeights.begin() + move.destination.row, height);
    to.rowMeasured.insert(to.rowMeasured.begin() + move.destination.row, measured);
    stackSections();
    if (std::shared_ptr<TableViewDataSource> source = dataSource_.lock())
        source->moveRowAtIndexPath(*this, move.source, move.destination);
    tile();
}

// At most one Delete button exists: an earlier one is removed first, and an empty path does only
// that. The table must be owned by a shared pointer by the time a path is passed, because
// shared_from_this is used below.
void TableView::showDeleteConfirmation(std::optional<IndexPath> path)
{
    if (deleteButton_) {
        deleteButton_->removeFromSuperview();
        deleteButton_.reset();
    }
    swiped_ = path;
    if (!path)
        return;
    const Rect row = rectForRowAtIndexPath(*path);
    deleteButton_ = Button::make();
    deleteButton_->setTitle("Delete", ControlStateNormal);
    deleteButton_->setBackgroundColor(Color::fromRGB(0xFF3B30));
    // The button covers the right end of the row: in a table 320 wide it starts at 240.
    deleteButton_->setFrame(Rect(row.maxX() - kDeleteButtonWidth, row.minY(), kDeleteButtonWidth, row.height()));
    // The table owns the button and the button owns its action, so a strong reference in the
    // action would keep the table alive through a cycle.
    std::weak_ptr<TableView> weak = std::static_pointer_cast<TableView>(shared_from_this());
    const IndexPath target = *path;
    deleteButton_->addAction(
        [weak, target](Control&) {
            std::shared_ptr<TableView> table = weak.lock();
            if (!table)
                return;
            table->showDeleteConfirmation(std::nullopt);
            if (std::shared_ptr<TableViewDataSource> source = table->dataSource())
                source->commitEditingStyle(*table, TableViewCellEditingStyle::Delete, target);
        },
        ControlEventTouchUpInside);
    addSubview(deleteButton_);
}

// Handles a tap with the delegate's say. willSelectRowAtIndexPath can redirect the tap to another
// row or refuse it with an empty path. Tapping the selected row again reports another selection
// without a deselection.
void TableView::tapRow(IndexPath path)
{
    std::shared_ptr<TableViewDelegate> delegate = delegate_.lock();
    std::optional<IndexPath> chosen = delegate ? delegate->willSelectRowAtIndexPath(*this, path) : path;
    if (!chosen || !hasRow(*chosen))
        return;
    if (selected_ && *selected_ != *chosen) {
        // Copied because deselectRowAtIndexPath resets selected_, while the delegate still has to
        // be told which row it was.
        const IndexPath previous = *selected_;
        deselectRowAtIndexPath(previous);
        if (delegate)
            delegate->didDeselectRowAtIndexPath(*this, previous);
    }
    selectRowAtIndexPath(chosen);
    if (delegate)
        delegate->didSelectRowAtIndexPath(*this, *chosen);
}

void TableView::touchesBegan(const TouchSet& touches, const Event& event)
{
    if (touches.empty())
        return;
    if (editing_) {
        // A finger on a reorder control drags the row instead of scrolling.
        const Point location = touches.front()->locationInView(this);
        const std::optional<IndexPath> path = indexPathForRowAtPoint(location);
        const std::shared_ptr<TableViewCell> cell = path ? cellForRowAtIndexPath(*path) : nullptr;
        if (cell && cell->reorderControlRect().contains(cell->convertPointFromView(location, this))) {
            // The base class does not see this touch, so no scrolling starts alongside the drag.
            beginMove(*path, cell, location);
            return;
        }
    }
    ScrollView::touchesBegan(touches, event);
    // The start is not taken in the table's own coordinates, which shift as the table scrolls and
    // would distort the distance moved. The touched row does need them to be looked up.
    touchStart_ = touches.front()->locationInView(nullptr);
    touchedRow_ = indexPathForRowAtPoint(touches.front()->locationInView(this));
    if (swiped_) {
        // A touch anywhere but the Delete button (which takes its own touches) puts it away.
        showDeleteConfirmation(std::nullopt);
        // The touch that dismisses the button is used up: with no touched row, lifting the finger
        // neither selects nor swipes.
        touchedRow_.reset();
        return;
    }
    if (touchedRow_)
        if (std::shared_ptr<TableViewCell> cell = cellForRowAtIndexPath(*touchedRow_))
            cell->setHighlighted(true);
}

void TableView::touchesMoved(const TouchSet& touches, const Event& event)
{
    if (move_ && !touches.empty()) {
        continueMove(touches.front()->locationInView(this));
        return;
    }
    if (touches.empty() || !touchStart_)
        return;
    const Point now = touches.front()->locationInView(nullptr);
    const double dx = now.x - touchStart_->x, dy = now.y - touchStart_->y;
    // A mostly sideways movement is a swipe on the row, not a scroll.
    if (std::abs(dx) > 2 * std::abs(dy)) {
        // Moving by 12 sideways and 5 down counts as a swipe, since 12 is more than 10; with 7
        // down it is passed on as scrolling. The highlight goes once the swipe reaches 10 points,
        // but the touched row is kept because touchesEnded needs it to know what was swiped.
        if (std::abs(dx) >= 10 && touchedRow_)
            if (std::shared_ptr<TableViewCell> cell = cellForRowAtIndexPath(*touchedRow_))
                cell->setHighlighted(false);
        return;
    }
    ScrollView::touchesMoved(touches, event);
    if (isDragging() && touchedRow_) {
        if (std::shared_ptr<TableViewCell> cell = cellForRowAtIndexPath(*touchedRow_))
            cell->setHighlighted(false);
        // Once scrolling has begun, forgetting the row keeps the end of the touch from counting as
        // a tap.
        touchedRow_.reset();
    }
}

void TableView::touchesEnded(const TouchSet& touches, const Event& event)
{
    if (move_) {
        // The last position is applied before the drop, so the row lands where the finger was
        // lifted and not where it last reported a movement.
        if (!touches.empty())
            continueMove(touches.front()->locationInView(this));
        endMove(false);
        return;
    }
    // Read before the base class handles the end of the touch, as that may finish the drag and
    // lose the answer.
    const bool dragged = isDragging();
    ScrollView::touchesEnded(touches, event);
    // Both values are cleared while being read, so none of the early returns below leaves state
    // behind for the next touch.
    std::optional<IndexPath> row = std::exchange(touchedRow_, std::nullopt);
    const std::optional<Point> start = std::exchange(touchStart_, std::nullopt);
    if (!row || !start || touches.empty() || dragged)
        return;
    if (std::shared_ptr<TableViewCell> cell = cellForRowAtIndexPath(*row))
        cell->setHighlighted(false);
    const Point end = touches.front()->locationInView(nullptr);
    const double dx = end.x - start->x, dy = end.y - start->y;
    // Only leftward swipes count. Moving 50 left and 10 down qualifies, as 50 exceeds 20; 50 left
    // and 30 down does not, and goes on to the drag-distance check.
    if (dx <= -kSwipeDistance && std::abs(dx) > 2 * std::abs(dy)) {
        std::shared_ptr<TableViewDataSource> source = dataSource_.lock();
        std::shared_ptr<TableViewDelegate> delegate = delegate_.lock();
        // This works outside editing mode too. Without a delegate an editable row counts as
        // deletable, matching configureEditing.
        const bool deletable = source && source->canEditRowAtIndexPath(*this, *row) &&
                               (!delegate || delegate->editingStyleForRowAtIndexPath(*this, *row) ==
                                                 TableViewCellEditingStyle::Delete);
        if (deletable)
            showDeleteConfirmation(row);
        return;
    }
    if (isDragDistance(*start, end))
        return;
    if (editing_)
        if (std::shared_ptr<TableViewCell> cell = cellForRowAtIndexPath(*row)) {
            // The control's rectangle is in the cell's coordinates, so the touch is converted
            // before the comparison. A tap elsewhere in the row selects it even in editing mode.
            const Point inCell = cell->convertPointFromView(touches.front()->locationInView(this), this);
            if (cell->editingControlRect().contains(inCell)) {
                tapEditingControl(*row, cell->editingStyle());
                return;
            }
        }
    tapRow(*row);
}

// Delete only brings up the confirmation button, whose action commits the change; other styles are
// committed right away.
void TableView::tapEditingControl(IndexPath path, TableViewCellEditingStyle style)
{
    if (style == TableViewCellEditingStyle::Delete) {
        showDeleteConfirmation(path);
        return;
    }
    if (std::shared_ptr<TableViewDataSource> source = dataSource_.lock())
        source->commitEditingStyle(*this, style, path);
}

void TableView::touchesCancelled(const TouchSet& touches, const Event& event)
{
    if (move_) {
        // A cancelled touch returns the dragged row to its place and does not notify the data
        // source of a move.
        endMove(true);
        return;
    }
    ScrollView::touchesCancelled(touches, event);
    if (touchedRow_)
        if (std::shared_ptr<TableViewCell> cell = cellForRowAtIndexPath(*touchedRow_))
            cell->setHighlighted(false);
    touchedRow_.reset();
    touchStart_.reset();
}

std::vector<std::string> TableView::debugAttributes() const
{
    std::vector<std::string> attributes = ScrollView::debugAttributes();
    attributes.push_back(strCat("sections=", numberOfSections()));
    if (selected_)
        attributes.push_back("selected=" + toString(*selected_));
    return attributes;
}

} // namespace platform
