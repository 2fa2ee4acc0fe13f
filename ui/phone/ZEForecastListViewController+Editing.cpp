// ZEForecastListViewController's editing: removing a recently visited place (a swipe on a phone, the
// editing mode's delete control on a pad), moving one (editing mode), and the rows that come and go
// with the places.

#include "ui/phone/ZEForecastListViewController.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZEPlaceManager.h"
#include "platform/ui/controllers/NavigationController.h"

using namespace platform;

// Keeps the table's rows in step with ZEPlaceManager, which holds the places. Editing is confined
// to section 1: rows of section 0 get no delete control and cannot be moved, and a drop there is
// redirected. A delete takes the place out of the store first and then updates the table, the
// extremes and the selection. Row changes are animated only while neither this controller nor its
// navigation controller presents another screen; otherwise the whole table is reloaded.
bool ZEForecastListViewController::isShowingAnotherScreen() const
{
    return presentedViewController() != nullptr || (navigationController() && navigationController()->presentedViewController());
}

void ZEForecastListViewController::insertRowAtIndexPath(IndexPath path)
{
    if (isShowingAnotherScreen())
        tableView_->reloadData();
    else
        tableView_->insertRowsAtIndexPaths({path}, TableViewRowAnimation::Fade);
    reloadFooterView();
}

void ZEForecastListViewController::deleteRowAtIndexPath(IndexPath path)
{
    // A path the table has no row for cannot be deleted singly: with 2 rows in section 1, row 2
    // leads to a reload.
    if (isShowingAnotherScreen() || path.section >= tableView_->numberOfSections()
        || path.row >= tableView_->numberOfRowsInSection(path.section))
        tableView_->reloadData();
    else
        tableView_->deleteRowsAtIndexPaths({path}, TableViewRowAnimation::Fade);
    reloadFooterView();
}

bool ZEForecastListViewController::canEditRowAtIndexPath(TableView& table, IndexPath)
{
    // Holds for section 0 too; it is the None style given below that keeps its rows from being
    // deleted.
    return table.isEditing() || isPhone();
}

TableViewCellEditingStyle ZEForecastListViewController::editingStyleForRowAtIndexPath(TableView&, IndexPath path)
{
    return path.section == 1 ? TableViewCellEditingStyle::Delete : TableViewCellEditingStyle::None;
}

std::optional<bool> ZEForecastListViewController::shouldIndentWhileEditingRowAtIndexPath(TableView&, IndexPath path)
{
    return path.section == 1;
}

bool ZEForecastListViewController::canMoveRowAtIndexPath(TableView&, IndexPath path)
{
    return path.section == 1;
}

IndexPath ZEForecastListViewController::targetIndexPathForMoveFromRowAtIndexPath(TableView&, IndexPath, IndexPath proposed)
{
    return proposed.section == 0 ? kFirstRecentRow : proposed;
}

void ZEForecastListViewController::moveRowAtIndexPath(TableView&, IndexPath from, IndexPath to)
{
    ZEPlaceManager::moveLastVisitedPlaceFromIndexPath(from, to);
}

void ZEForecastListViewController::commitEditingStyle(TableView& table, TableViewCellEditingStyle style, IndexPath path)
{
    if (style != TableViewCellEditingStyle::Delete || path.section != 1)
        return;
    // Read before the removal, since updating the table can change the selection.
    const bool wasSelected = table.indexPathForSelectedRow() == path;
    ZEPlaceManager::removeLastVisitedPlaceForIndexPath(path);
    // With the last recent place gone the section's header goes too, which takes a full reload
    // rather than one row's deletion.
    if (ZEPlaceManager::isLastVisitedEmpty() && isPhone())
        table.reloadData();
    else
        deleteRowAtIndexPath(path);
    reloadExtremeForecast();
    if (wasSelected)
        selectForecastPlaceAtFirstIndexPath();
}
