// ZEForecastListViewController's table: its rows read from the place store, their cells, the header
// naming the days over the recently visited places, the footer, and what a tap on a row does.

#include "ui/phone/ZEForecastListViewController.h"

#include "Libraries/RoruDev/Device+ZE.h"
#include "app/ZEForecastConnection.h"
#include "app/ZELocalizationManager.h"
#include "app/ZELocationManager.h"
#include "app/ZEPlaceManager.h"
#include "app/ZESettingsManager.h"

using namespace platform;

namespace {

// The day columns of a place row, each under a day name of the section header.
constexpr std::size_t kDayColumns = 3;

} // namespace

void ZEForecastListViewController::reloadTableWithSelectedIndexPath(std::optional<IndexPath> path)
{
    tableView_->reloadData();
    if (path && path->section < tableView_->numberOfSections() && path->row < tableView_->numberOfRowsInSection(path->section))
        tableView_->selectRowAtIndexPath(path, false, TableViewScrollPosition::None);
}

void ZEForecastListViewController::reloadTableCellForPlace(const std::shared_ptr<ZEForecastPlace>&)
{
    reloadTableWithSelectedIndexPath(tableView_->indexPathForSelectedRow());
}

void ZEForecastListViewController::reloadTableCellForFavouritePlace()
{
    if (ZEPlaceManager::hasFavouritePlace())
        reloadTableCellForPlace(ZEPlaceManager::favouritePlace());
}

void ZEForecastListViewController::reloadSectionHeader()
{
    if (!sectionHeaderView_)
        return;
    // The header names the days over the rows' three day columns. A row's first column is the
    // summary's first step (the coming hours) and its day columns the steps after it, so the header
    // is given the steps after the first.
    std::vector<ZEForecastData> days;
    for (const auto& place : ZEPlaceManager::lastVisitedPlaces()) {
        const std::vector<ZEForecastData>& summary = place->forecastSummary();
        if (summary.size() >= 1 + kDayColumns) {
            days.assign(summary.begin() + 1, summary.end());
            break;
        }
    }
    sectionHeaderView_->setForecasts(days, tableView_->bounds().width());
}

void ZEForecastListViewController::reloadFooterView()
{
    if (!emptyFooterView_ || !defaultFooterView_)
        return;
    const bool empty = ZEPlaceManager::numberOfPlacesForSection(1) == 0 && !ZELocationManager::isLocationServicesAvailable();
    std::shared_ptr<View> footer = empty ? std::static_pointer_cast<View>(emptyFooterView_) : defaultFooterView_;
    if (tableView_->tableFooterView() != footer)
        tableView_->setTableFooterView(footer);
}

int ZEForecastListViewController::numberOfSections(TableView&)
{
    return 2;
}

int ZEForecastListViewController::numberOfRowsInSection(TableView&, int section)
{
    return ZEPlaceManager::numberOfPlacesForSection(section);
}

unsigned ZEForecastListViewController::typeForLargeLayoutForRowAtIndexPath(IndexPath path) const
{
    if (isPad())
        return path.section == 0 ? 1 : 0;
    return ZESettingsManager::shared()->isLocationForecastEnabled() ? 1 : 2;
}

std::shared_ptr<ZEForecastPlaceCell> ZEForecastListViewController::placeCellWithLargeLayoutForRowAtIndexPath(IndexPath path)
{
    auto cell = std::dynamic_pointer_cast<ZEForecastPlaceCell>(tableView_->dequeueReusableCell(ZEForecastPlaceCell::kLargeIdentifier));
    if (!cell)
        cell = ZEForecastPlaceCell::make(true, tableView_->bounds().width());
    cell->setForecastPlace(ZEPlaceManager::forecastPlaceForIndexPath(path));
    cell->setForecastPlaceType(typeForLargeLayoutForRowAtIndexPath(path));
    return cell;
}

std::shared_ptr<ZEForecastPlaceCell> ZEForecastListViewController::placeCellWithSmallLayoutForRowAtIndexPath(IndexPath path)
{
    auto cell = std::dynamic_pointer_cast<ZEForecastPlaceCell>(tableView_->dequeueReusableCell(ZEForecastPlaceCell::kSmallIdentifier));
    if (!cell)
        cell = ZEForecastPlaceCell::make(false, tableView_->bounds().width());
    cell->setForecastPlace(ZEPlaceManager::forecastPlaceForIndexPath(path));
    cell->setForecastPlaceType(0);
    return cell;
}

std::shared_ptr<TableViewCell> ZEForecastListViewController::cellForRowAtIndexPath(TableView&, IndexPath path)
{
    if (isPhone() && path.section == 1)
        return placeCellWithSmallLayoutForRowAtIndexPath(path);
    return placeCellWithLargeLayoutForRowAtIndexPath(path);
}

std::optional<double> ZEForecastListViewController::heightForRowAtIndexPath(TableView&, IndexPath path)
{
    if (isPhone() && path.section == 1)
        return kRecentRowHeight;
    // The large row's layout is of fixed height (its status line above the name), so no prototype
    // needs measuring; the extra point is the separator's.
    return ZEForecastPlaceCell::kLargeHeight + 1.0;
}

std::optional<double> ZEForecastListViewController::heightForHeaderInSection(TableView&, int section)
{
    return section == 1 && isPhone() && !ZEPlaceManager::isLastVisitedEmpty() ? kHeaderHeight : 0.0;
}

std::shared_ptr<View> ZEForecastListViewController::viewForHeaderInSection(TableView&, int section)
{
    if (section != 1 || !isPhone() || ZEPlaceManager::isLastVisitedEmpty())
        return nullptr;
    if (!sectionHeaderView_)
        sectionHeaderView_ = ZESectionHeaderView::sectionHeaderViewWithTitle(
            ZELocalizationManager::localizedStringForKey("ZEForecastListViewControllerLastVisited"));
    reloadSectionHeader();
    return sectionHeaderView_;
}

void ZEForecastListViewController::willDisplayCell(TableView&, TableViewCell& cell, IndexPath)
{
    cell.setBackgroundColor(Color::white());
}

void ZEForecastListViewController::didSelectRowAtIndexPath(TableView& table, IndexPath path)
{
    searchSelectedPlace_.reset();
    auto place = ZEPlaceManager::forecastPlaceForIndexPath(path);
    if (!place)
        return;
    switch (place->forecastState()) {
    case ZEForecastState::Loaded:
        selectForecastPlaceAtIndexPath(path);
        break;
    case ZEForecastState::PositionFailed:
    case ZEForecastState::Failed:
        retryForecastPlaceAtIndexPath(path);
        table.deselectRowAtIndexPath(path, true);
        break;
    default:
        table.deselectRowAtIndexPath(path, true);
        break;
    }
}

void ZEForecastListViewController::retryForecastPlaceAtIndexPath(IndexPath path)
{
    auto place = ZEPlaceManager::forecastPlaceForIndexPath(path);
    if (!place)
        return;
    switch (place->forecastState()) {
    case ZEForecastState::PositionFailed:
        if (ZELocationManager::isLocationServicesDenied()) {
            showAlertForLocationServicesDenied();
            return;
        }
        place->setForecastState(ZEForecastState::PositionPending);
        // A search that was stopped is gone: a new one is started, so the row does not wait for ever.
        if (forecastLocation_) {
            forecastLocation_->stopLocationSearch();
            forecastLocation_->startLocationSearch();
        } else {
            startLocationSearch();
        }
        tableView_->reloadData();
        favouriteDidChange();
        return;
    case ZEForecastState::Failed:
        ZEForecastConnection::sharedInstance()->startLoadingForecastForPlace(place);
        tableView_->reloadData();
        return;
    default:
        return;
    }
}
